/*
 * Answers each request with success inside the call itself, on the caller's thread and whether or
 * not connect came first; as it keeps no state, nothing is pending when disconnect runs.
 */
#pragma once
// A transport that carries nothing; the scripted transport builds on it.
#include "mediatransport.h"

namespace rtcimp {

class NullMediaTransport : public MediaTransport {
 public:
  void connect(const MediaTransportParams& params, StateReport report) override;
  void disconnect() override {}
  void setReceiver(Receiver*) override {}
  void publish(uint32_t stream, int, int, const std::string&, ResultReport done) override { done(0, stream); }
  void unpublish(uint32_t stream, ResultReport done) override { done(0, stream); }
  void subscribe(int, int, int, const std::string&, ResultReport done) override { done(0, 0); }
  void unsubscribe(int, int, int, const std::string&, ResultReport done) override { done(0, 0); }
  // True although the data goes nowhere: the caller sees a queued frame, while stats still counts
  // zero.
  bool sendMedia(uint32_t, bool, uint32_t, int64_t, const uint8_t*, size_t) override { return true; }
  void requestKeyFrame(int, uint32_t) override {}
  MediaTransportStats stats() const override { return MediaTransportStats(); }
};

}  // namespace rtcimp
