#pragma once
// The room's video module (cameras). Only the getters are offered so far.
#include "imodule.h"

namespace qorin {
namespace zmt {

class IRoom;
class ICameraDevice;

class IMVideo : public IModule {
 public:
  // The room's video module, created on first use; null for a null room.
  static IMVideo* getVideo(IRoom* room);

  // The room's camera device module; null when it has none.
  virtual ICameraDevice* getCameraDevice() = 0;

 protected:
  ~IMVideo() override = default;
};

}  // namespace zmt
}  // namespace qorin
