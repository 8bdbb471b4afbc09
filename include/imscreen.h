#pragma once
// The room's screen-sharing module. Only the getter is offered so far.
#include "imodule.h"

namespace qorin {
namespace zmt {

class IRoom;

class IMScreen : public IModule {
 public:
  // The room's screen module, created on first use; null for a null room.
  static IMScreen* getScreen(IRoom* room);

 protected:
  ~IMScreen() override = default;
};

}  // namespace zmt
}  // namespace qorin
