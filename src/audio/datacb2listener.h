#pragma once
// Stands between a PCM tap of the stream session and the application's
// IAudioRender. Unbuffered it passes every packet on as it came; buffered it
// cuts the stream into frames of 1024 samples and stamps them on a steady
// clock that advances one frame duration per frame and jumps to the
// session's time when the two drift more than 200 ms apart.
//
// onAudioData runs on the stream session's audio thread without a lock; the
// ring buffer, the frame and the clock are touched only there. The owner
// ends the session's taps (which waits for a call under way on another
// thread), then end()s the adapter, and destroys it once inCall() is false:
// a render that replaced itself from inside the adapter's call is still in
// that call, and the adapter goes only after it has returned.
#include <atomic>
#include <cstdint>
#include <memory>

#include "zmtbase/streamsession.h"
#include "zmtcommon/ringbuffer.h"

namespace qorin {
namespace zmt {
class IAudioRender;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class DataCb2Listener : public IAudioDataListener {
 public:
  static constexpr uint32_t kRingBytes = 4096;
  static constexpr uint32_t kFrameBytes = 2048;  // 1024 samples of 16 bits
  static constexpr int64_t kResetNs = 200000000;

  // render may be null (nothing is delivered); sampleRate is the rate of the
  // data the tap delivers, announced to the render with one channel.
  DataCb2Listener(qorin::zmt::IAudioRender* render, bool buffered, int sampleRate);
  ~DataCb2Listener() override;
  DataCb2Listener(const DataCb2Listener&) = delete;
  DataCb2Listener& operator=(const DataCb2Listener&) = delete;

  // The leading value is not used.
  void onAudioData(int32_t value, int64_t timestampNs, const void* data, unsigned length) override;

  // The render is replaced: a call under way passes nothing more to it.
  void end() { m_ended.store(true); }
  // A call is running (on the tap's thread). False once the taps are ended
  // and their calls have returned: no call begins after that.
  bool inCall() const { return m_inCall.load(std::memory_order_acquire) != 0; }

  qorin::zmt::IAudioRender* render() const { return m_render; }
  bool buffered() const { return m_buffered; }
  int sampleRate() const { return m_sampleRate; }
  int64_t frameDurationNs() const { return m_frameDurationNs; }

 private:
  qorin::zmt::IAudioRender* const m_render;
  const bool m_buffered;
  const int m_sampleRate;
  std::unique_ptr<RingBuffer> m_ringBuffer;  // buffered only
  std::unique_ptr<uint8_t[]> m_frame;        // buffered only
  int64_t m_nextTimestampNs = 0;             // 0 until the first data
  const int64_t m_frameDurationNs;
  std::atomic<bool> m_ended{false};
  std::atomic<int> m_inCall{0};
};

}  // namespace rtcimp
