#pragma once
// The room's microphones and speakers. Nothing is offered so far.

namespace qorin {
namespace zmt {

class IAudioDevice {
 protected:
  virtual ~IAudioDevice() = default;
};

}  // namespace zmt
}  // namespace qorin
