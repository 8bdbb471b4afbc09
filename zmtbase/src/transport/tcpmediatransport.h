#pragma once
// The media connection over TCP to the room server that the signalling
// session is connected to, framed as zmtbase/mediaframe.h says. Each
// connection runs on a thread of its own; nothing it does blocks a caller.
// That thread is started by the base library's thread starter
// (runtime/threadstarter.h), so connect never waits for a thread's start
// (which waits while a library loads): the connection begins once it runs.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mediatransport.h"

namespace rtcimp {

// Where the media connection goes, read from the signalling session's info
// ("roomId=R,state=S,server=HOST:PORT[,...]"; an IPv6 host in brackets).
struct MediaServerAddress {
  std::string roomId;
  std::string host;
  int port = 0;
};

// False when the info names no room or no server with a port 1..65535.
bool parseSignalInfo(const std::string& info, MediaServerAddress* out);

struct TcpMediaTransportOptions {
  int connectTimeoutMs = 5000;  // resolving and connecting
  int welcomeTimeoutMs = 5000;  // from the connection to the server's Welcome
  size_t sendQueueBytes = 8 * 1024 * 1024;  // media beyond is dropped
  // For tests: runs on the connection's thread once the socket is connected
  // (and the Hello queued), before that thread waits for anything.
  std::function<void()> afterConnect;
};

class MediaLink;
struct ReceiverSlot;

// Reports 2 once the server welcomed the connection; 4 when the info is bad,
// the connection cannot be made in time, the server refuses it or sends
// malformed bytes, or it is lost later (once; there is no reconnect).
// disconnect waits for a report, result or receiver call in flight on the
// connection's thread, unless it is called on that thread; a connection
// whose thread has not begun never begins, and its start is not waited for.
class TcpMediaTransport : public MediaTransport {
 public:
  explicit TcpMediaTransport(TcpMediaTransportOptions options = TcpMediaTransportOptions());
  ~TcpMediaTransport() override;

  void connect(const MediaTransportParams& params, StateReport report) override;
  void disconnect() override;
  void setReceiver(Receiver* receiver) override;
  void publish(uint32_t stream, int kind, int streamType, const std::string& deviceId, ResultReport done) override;
  void unpublish(uint32_t stream, ResultReport done) override;
  void subscribe(int node, int kind, int streamType, const std::string& deviceId, ResultReport done) override;
  void unsubscribe(int node, int kind, int streamType, const std::string& deviceId, ResultReport done) override;
  bool sendMedia(uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                 size_t size) override;
  void requestKeyFrame(int node, uint32_t stream) override;
  MediaTransportStats stats() const override;
  bool marksCatchUpEnds() const override;
  void expectEnd() override;

 private:
  std::shared_ptr<MediaLink> link() const;
  // A Subscribe or Unsubscribe request.
  void subscription(uint8_t type, int node, int kind, int streamType, const std::string& deviceId,
                    ResultReport done);

  const TcpMediaTransportOptions options_;
  const std::shared_ptr<ReceiverSlot> slot_;
  mutable std::mutex mu_;
  std::shared_ptr<MediaLink> link_;  // the current connection, also once it ended
};

}  // namespace rtcimp
