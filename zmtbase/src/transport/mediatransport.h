#pragma once
// The stream session's media connection, behind one internal interface. The
// session asks for a connection, learns its state through it, asks the server
// to publish and subscribe streams, sends the media of its own streams and
// receives the media of its subscriptions. Frames and their fields are those
// of zmtbase/mediaframe.h.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rtcimp {

class StreamSessionTestHooks;

// What the session knows when it connects (from init and setSignalInfo).
struct MediaTransportParams {
  int nodeId = 0;
  std::string roomToken;  // never logged
  // The signalling session's info: "roomId=R,state=S,server=HOST:PORT[,...]".
  std::string signalInfo;
  std::string transport;  // the name init was given
};

// One received Media frame. data is valid during the call only.
struct MediaPacket {
  int node = 0;          // the publisher
  uint32_t stream = 0;   // the publisher's stream number
  bool keyFrame = false;
  uint32_t sequence = 0;
  int64_t captureNs = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Counters of one connection (the current one; zero before connect).
struct MediaTransportStats {
  uint64_t framesSent = 0;
  uint64_t bytesSent = 0;
  uint64_t framesReceived = 0;
  uint64_t bytesReceived = 0;
  uint64_t mediaDropped = 0;  // own media not sent: not connected, or the send queue full
};

class MediaTransport {
 public:
  // Takes StreamState values: 2 connected; 4 refused, failed or lost. It may
  // run on any thread, also inside connect, and never after disconnect has
  // returned.
  using StateReport = std::function<void(int state)>;
  // The server's answer to a request: 0, or its result code (1011: no such
  // publication); stream is the stream the request concerns. Called once, on
  // any thread (also inside the request), never after disconnect returned;
  // a request without connection, or whose connection ends first, gets 1016.
  using ResultReport = std::function<void(int result, uint32_t stream)>;

  // What arrives for the session. Calls come on the transport's thread, one
  // at a time.
  class Receiver {
   public:
    // Media of a subscribed stream.
    virtual void onMedia(const MediaPacket& packet) = 0;
    // A subscriber of an own stream needs a key frame.
    virtual void onKeyRequest(uint32_t stream) = 0;
    // A subscribed stream ended (its publisher unpublished or left).
    virtual void onStreamEnded(int node, uint32_t stream) = 0;
    // The media of a new video subscription that the server kept and sent
    // right after its answer (its latest key frame and those after it) end
    // here: what follows is live. Only where marksCatchUpEnds().
    virtual void onCatchUpEnd(int node, uint32_t stream) {}

   protected:
    ~Receiver() = default;
  };

  virtual ~MediaTransport() = default;
  // Opens the connection, dropping an earlier one (whose reports stop).
  virtual void connect(const MediaTransportParams& params, StateReport report) = 0;
  // Drops the connection; harmless when there is none. Requests still pending
  // are answered 1016 before it returns, and no report, answer or receiver
  // call follows its return. Off the transport's thread it waits for such a
  // call in flight; inside one, nothing follows that call.
  virtual void disconnect() = 0;

  // null: nothing is delivered. Once it returns, the former receiver is not
  // called again (off the transport's thread it waits for a call in flight).
  virtual void setReceiver(Receiver* receiver) = 0;

  // Own streams: the session numbers them (unique per session, never 0).
  // kind 1 audio, 2 camera, 3 screen; streamType 0 main, 1 assist1, 2 assist2.
  virtual void publish(uint32_t stream, int kind, int streamType, const std::string& deviceId, ResultReport done) = 0;
  virtual void unpublish(uint32_t stream, ResultReport done) = 0;
  // Another node's stream, named as that node announced it.
  virtual void subscribe(int node, int kind, int streamType, const std::string& deviceId, ResultReport done) = 0;
  virtual void unsubscribe(int node, int kind, int streamType, const std::string& deviceId, ResultReport done) = 0;

  // Media of an own published stream; false when it was not queued
  // (not connected, or the connection's send queue is full).
  virtual bool sendMedia(uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                         size_t size) = 0;
  // Asks the publisher of a subscribed stream for a key frame.
  virtual void requestKeyFrame(int node, uint32_t stream) = 0;

  virtual MediaTransportStats stats() const = 0;

  // The current connection's server ends what each new video subscription
  // gets at once (kept frames, older than the live picture) with
  // onCatchUpEnd; known before any answer to a subscribe arrives.
  virtual bool marksCatchUpEnds() const { return false; }

  // The server is about to end the current connection (the member leaves the
  // room): that end is no fault and is logged as what it is.
  virtual void expectEnd() {}
};

class MediaTransportFactory {
 public:
  virtual ~MediaTransportFactory() = default;
  // The transport of one new session.
  virtual std::unique_ptr<MediaTransport> create() = 0;
};

// Carries no media: every connect succeeds at once, every request is answered
// 0 at once (stream: the one asked, or 0 for a subscription), media goes nowhere.
std::shared_ptr<MediaTransportFactory> NullMediaTransportFactory();
// The media connection over TCP to the signalling session's server
// (tcpmediatransport.h).
std::shared_ptr<MediaTransportFactory> TcpMediaTransportFactory();
// As the null transport, but each connect ends as the hooks' connect mode says at that moment.
std::shared_ptr<MediaTransportFactory> ScriptedMediaTransportFactory(std::shared_ptr<StreamSessionTestHooks> hooks);

}  // namespace rtcimp
