#pragma once
// A media transport that hands each sent frame straight to a linked peer, as
// the room server would forward it to a subscriber: for tests of the
// session's media without a server. Requests are answered 0 at once.
#include <mutex>
#include <vector>

#include "recorder.h"
#include "transport/mediatransport.h"

namespace nettest {

struct Sent {
  uint32_t stream = 0;
  bool keyFrame = false;
  uint32_t sequence = 0;
  int64_t captureNs = 0;
  size_t size = 0;
  std::vector<uint8_t> data;  // the access unit as sent
};

class LoopTransport : public rtcimp::MediaTransport {
 public:
  explicit LoopTransport(int node) : node_(node) {}
  void link(LoopTransport* peer) { peer_ = peer; }

  void connect(const rtcimp::MediaTransportParams&, StateReport report) override { report(2); }
  void disconnect() override {}
  void setReceiver(Receiver* receiver) override {
    std::lock_guard<std::mutex> g(rx_);
    receiver_ = receiver;
  }
  void publish(uint32_t stream, int, int, const std::string&, ResultReport done) override { done(0, stream); }
  void unpublish(uint32_t stream, ResultReport done) override { done(0, stream); }
  void subscribe(int, int, int, const std::string&, ResultReport done) override { done(0, 0); }
  void unsubscribe(int, int, int, const std::string&, ResultReport done) override { done(0, 0); }

  bool sendMedia(uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                 size_t size) override {
    sent.add({stream, keyFrame, sequence, captureNs, size, std::vector<uint8_t>(data, data + size)});
    if (!peer_) return true;
    rtcimp::MediaPacket p;
    p.node = node_;
    p.stream = stream;
    p.keyFrame = keyFrame;
    p.sequence = sequence;
    p.captureNs = captureNs;
    p.data = data;
    p.size = size;
    peer_->deliver(p);
    return true;
  }
  void requestKeyFrame(int, uint32_t stream) override {
    keyRequests.add(stream);
    if (peer_) peer_->deliverKeyRequest(stream);
  }
  rtcimp::MediaTransportStats stats() const override { return {}; }

  // What the server would say of a subscribed stream.
  void endStream(int node, uint32_t stream) {
    std::lock_guard<std::mutex> g(rx_);
    if (receiver_) receiver_->onStreamEnded(node, stream);
  }

  zmttest::Recorder<Sent> sent;
  zmttest::Recorder<uint32_t> keyRequests;

 private:
  void deliver(const rtcimp::MediaPacket& p) {
    std::lock_guard<std::mutex> g(rx_);
    if (receiver_) receiver_->onMedia(p);
  }
  void deliverKeyRequest(uint32_t stream) {
    std::lock_guard<std::mutex> g(rx_);
    if (receiver_) receiver_->onKeyRequest(stream);
  }

  const int node_;
  LoopTransport* peer_ = nullptr;
  std::mutex rx_;
  Receiver* receiver_ = nullptr;
};

}  // namespace nettest
