#pragma once
// A sink of PCM audio implemented by the application. Its calls are render
// calls (zmtcallbacks.h).
#include <cstdint>

namespace qorin {
namespace zmt {

class IAudioRender {
 public:
  virtual void onAudioParam(int sampleRate, int channels) = 0;
  // timestamp in nanoseconds.
  virtual void onAudioData(int64_t timestamp, const void* data, unsigned int length) = 0;
  virtual ~IAudioRender() {}
};

}  // namespace zmt
}  // namespace qorin
