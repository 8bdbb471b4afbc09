#pragma once
// The room's audio module (microphones and speakers). Only the getters are
// offered so far.
#include "imodule.h"

namespace qorin {
namespace zmt {

class IRoom;
class IAudioDevice;

class IMAudio : public IModule {
 public:
  // The room's audio module, created on first use; null for a null room.
  static IMAudio* getAudio(IRoom* room);

  // The room's audio device module; null when it has none.
  virtual IAudioDevice* getAudioDevice() = 0;

 protected:
  ~IMAudio() override = default;
};

}  // namespace zmt
}  // namespace qorin
