#pragma once
// Listens on a signalling channel for a stream session.
#include <functional>
#include <memory>
#include <mutex>

#include "zmtbase/signalsession.h"

namespace rtcimp {

// The channel may call a listener for a while after removeListener, so the
// tap outlives its session: it is kept by the channel (or, for a channel of
// another library, for good; see keep) and only forgets the session when that
// detaches it.
class ChannelTap : public SignalChannel::Listener {
 public:
  using FrameHandler = std::function<void(const char* data, int length)>;

  explicit ChannelTap(FrameHandler handler) : handler_(std::move(handler)) {}

  // Keeps tap alive while channel may report to it.
  static void keep(SignalChannel* channel, const std::shared_ptr<ChannelTap>& tap);
  // No frame reaches the handler once this returns; waits for one being
  // handed over right now.
  void detach();

  void OnStateChange(SignalChannel*, int) override {}
  void OnReceive(SignalChannel* channel, const char* data, int length) override;

 private:
  std::mutex mu_;
  FrameHandler handler_;
};

}  // namespace rtcimp
