#pragma once
// The stream session's media connection, behind one internal interface. The
// session asks for a connection and learns its state through it; the
// transports that carry media add what travels over it.
#include <functional>
#include <memory>
#include <string>

namespace rtcimp {

class StreamSessionTestHooks;

// What the session knows when it connects (from init and setSignalInfo).
struct MediaTransportParams {
  int nodeId = 0;
  std::string roomToken;  // never logged
  std::string signalInfo;
  std::string transport;  // the name init was given
};

class MediaTransport {
 public:
  // Takes StreamState values: 2 connected; 4 refused, failed or lost. It may
  // run on any thread, also inside connect, and never after disconnect has
  // returned.
  using StateReport = std::function<void(int state)>;

  virtual ~MediaTransport() = default;
  // Opens the connection, dropping an earlier one (whose reports stop).
  virtual void connect(const MediaTransportParams& params, StateReport report) = 0;
  // Drops the connection; harmless when there is none.
  virtual void disconnect() = 0;
};

class MediaTransportFactory {
 public:
  virtual ~MediaTransportFactory() = default;
  // The transport of one new session.
  virtual std::unique_ptr<MediaTransport> create() = 0;
};

// Carries no media: every connect succeeds at once.
std::shared_ptr<MediaTransportFactory> NullMediaTransportFactory();
// Ends each connect as the hooks' connect mode says at that moment.
std::shared_ptr<MediaTransportFactory> ScriptedMediaTransportFactory(std::shared_ptr<StreamSessionTestHooks> hooks);

}  // namespace rtcimp
