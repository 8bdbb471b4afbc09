#pragma once
// The room's local-recording module. Only the getter is offered so far.
#include "imodule.h"

namespace qorin {
namespace zmt {

class IRoom;

class IMLocalRecord : public IModule {
 public:
  // The room's local-recording module, created on first use; null for a null room.
  static IMLocalRecord* getRecord(IRoom* room);

 protected:
  ~IMLocalRecord() override = default;
};

}  // namespace zmt
}  // namespace qorin
