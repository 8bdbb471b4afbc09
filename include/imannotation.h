#pragma once
// Drawing annotations over a shared screen. Nothing is offered so far; an
// annotation module belongs to whoever created it.
#include "imodule.h"

namespace qorin {
namespace zmt {

class IMAnnotation : public IModule {
 public:
  ~IMAnnotation() override = default;
};

}  // namespace zmt
}  // namespace qorin
