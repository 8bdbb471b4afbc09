/*
 * Hands received frames to the handler under mu_, so detach waits for a call under way and later
 * frames are dropped. The handler must not call detach itself: mu_ is not recursive.
 */
#include "channeltap.h"

#include <vector>

#include "sessioninternal.h"

namespace rtcimp {

void ChannelTap::keep(SignalChannel* channel, const std::shared_ptr<ChannelTap>& tap) {
  if (RetainForReports(channel, tap)) return;
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<ChannelTap>>();  // outlives static destructors
  std::lock_guard<std::mutex> g(mu);
  kept->push_back(tap);
}

void ChannelTap::detach() {
  std::lock_guard<std::mutex> g(mu_);
  handler_ = nullptr;
}

void ChannelTap::OnReceive(SignalChannel*, const char* data, int length) {
  std::lock_guard<std::mutex> g(mu_);
  if (handler_) handler_(data, length);
}

}  // namespace rtcimp
