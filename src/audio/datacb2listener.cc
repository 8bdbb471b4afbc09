#include "audio/datacb2listener.h"

#include "iaudiorender.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"

namespace rtcimp {

DataCb2Listener::DataCb2Listener(qorin::zmt::IAudioRender* render, bool buffered, int sampleRate)
    : m_render(render),
      m_buffered(buffered),
      m_sampleRate(sampleRate),
      // The quotient is cut before it is multiplied: 22675 ns per sample at 44100 Hz.
      m_frameDurationNs(sampleRate > 0 ? (1000000000LL / sampleRate) * (kFrameBytes / 2) : 0) {
  if (buffered) {
    m_ringBuffer = std::make_unique<RingBuffer>(kRingBytes);
    m_frame = std::make_unique<uint8_t[]>(kFrameBytes);
  }
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DataCb2Listener::DataCb2Listener: buffered=" << buffered
                            << ",cb=" << static_cast<const void*>(render) << " this=" << this;
}

DataCb2Listener::~DataCb2Listener() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DataCb2Listener::~DataCb2Listener this=" << this;
}

namespace {

// Counts the call for inCall(); leaving it is the call's last touch of the adapter.
class InCall {
 public:
  explicit InCall(std::atomic<int>* count) : count_(count) { count_->fetch_add(1, std::memory_order_relaxed); }
  ~InCall() { count_->fetch_sub(1, std::memory_order_release); }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;

 private:
  std::atomic<int>* const count_;
};

}  // namespace

void DataCb2Listener::onAudioData(int32_t, int64_t timestampNs, const void* data, unsigned length) {
  InCall call(&m_inCall);
  if (!m_render || m_ended.load()) return;
  if (m_nextTimestampNs == 0) {
    m_nextTimestampNs = CRtTimeValue::TimeNanos();
    CallAppRender([&] { m_render->onAudioParam(m_sampleRate, 1); });
    // Replaced from inside that call: nothing more for it.
    if (m_ended.load()) return;
  }
  if (!m_buffered) {
    CallAppRender([&] { m_render->onAudioData(timestampNs, data, length); });
    return;
  }
  if (!data || length > m_ringBuffer->freeSpace()) return;
  m_ringBuffer->write(data, length);
  // A frame goes out only once more than one is stored, one per packet.
  if (m_ringBuffer->size() <= kFrameBytes) return;
  m_ringBuffer->read(m_frame.get(), kFrameBytes);
  const int64_t diff = m_nextTimestampNs > timestampNs ? m_nextTimestampNs - timestampNs : timestampNs - m_nextTimestampNs;
  if (diff > kResetNs) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DataCb2Listener::onAudioData: reset audio timestamp_ns, diff=" << diff
                              << ",timestamp_ns=" << timestampNs << " this=" << this;
    m_nextTimestampNs = timestampNs;
  } else {
    m_nextTimestampNs += m_frameDurationNs;
  }
  CallAppRender([&] { m_render->onAudioData(m_nextTimestampNs, m_frame.get(), kFrameBytes); });
}

}  // namespace rtcimp
