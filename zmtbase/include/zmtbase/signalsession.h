#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The signalling connection to the room server: TCP, one serialised Packet per
// frame. A frame is a 4-byte big-endian length followed by that many bytes.
#include <string>

#include "zmtbase/refcount.h"

namespace rtcimp {

// The largest frame body either side accepts; a bigger one ends the connection.
constexpr int kSignalMaxFrameBytes = 1024 * 1024;
// The most bytes (frames with their headers) that send keeps waiting to be
// written, so a peer that stops reading cannot grow the memory without bound.
constexpr int kSignalMaxQueuedBytes = 8 * 1024 * 1024;

// States of a signalling channel, as OnStateChange reports them.
enum SignalState : int {
  signal_init = 0,          // not connected (also after close)
  signal_connecting = 1,    // attempts under way
  signal_connected = 2,     // frames flow
  signal_reconnecting = 3,  // not reported by this implementation
  signal_failed = 4,        // every attempt failed, or the connection was lost
};

class SignalChannel : public rtcbase::RefCountInterface {
 public:
  // Reports run on the session's own thread, one at a time, never inside a
  // call on the channel and never under a lock of the session. A report may
  // block, and may call close, removeListener or anything else on the channel.
  // The channel a report is handed stays alive until the report returns, even
  // when the last reference to it goes meanwhile (from the report itself or
  // from a thread the report waits for).
  class Listener {
   public:
    // state: SignalState. 1 when attempts start, then 2 or 4.
    virtual void OnStateChange(SignalChannel* channel, int state) = 0;
    // Exactly one frame body (one serialised Packet) per call.
    virtual void OnReceive(SignalChannel* channel, const char* data, int length) = 0;

   protected:
    virtual ~Listener() = default;
  };

  // Reports start with the next one after addListener. After removeListener (or
  // close) returns, no report begins for that listener; a report that the
  // session thread had already begun (possible only when removing from another
  // thread) still runs to its end. Neither call waits for the session thread
  // (a report may be waiting for the caller); waitClosed does, after close.
  virtual void addListener(Listener* listener) = 0;
  virtual void removeListener(Listener* listener) = 0;

  // Queues one frame; thread-safe. 0 when queued on a connected socket; 1016
  // when not connected, or when the frame would take the bytes waiting to be
  // written over kSignalMaxQueuedBytes (the frame is dropped and logged; the
  // connection stays); 1015 after close; 1008 for null data or a length
  // outside 1..1 MiB.
  virtual int send(const char* data, int length) = 0;
  // Stops the reports at once, writes what send had queued, then closes the
  // socket. Never waits for the network; the session is spent afterwards.
  virtual int close() = 0;
  // After close: waits until the session's thread has ended, so that no report
  // can run any more (a listener may then be destroyed). Never call it from a
  // report, nor from a thread that a report may be waiting for. True when the
  // thread ended within timeoutMs.
  virtual bool waitClosed(int timeoutMs) = 0;
  // Drops the connection (without reporting 4) and starts new attempts to the
  // last address: reports 1, then 2 or 4. 1015 before connect or after close.
  virtual int reconnect() = 0;
  // SignalState.
  virtual int state() const = 0;
  // A description of the connection for the stream session: room id,
  // addresses and state (never the access token): "roomId=R,state=S,
  // server=HOST:PORT", the server as zmtbase/hostport.h writes it.
  virtual std::string sessionInfo() const = 0;
  // The flag given to Create.
  virtual bool sessionFlag() const = 0;

 protected:
  ~SignalChannel() override = default;
};

class SignalSession : public virtual SignalChannel {
 public:
  // Null when roomId is empty.
  static rtcbase::scoped_refptr<SignalSession> Create(const std::string& roomId, const std::string& accessToken,
                                                      const std::string& clientInfo, bool flag);

  // Attempts per connect (default 3, at least 1) and the time each attempt
  // may take in ms (default 5000, at least 1). Both apply to a session that is
  // already connecting: the running attempt is re-timed at once.
  virtual void setMaxConnectCount(int count) = 0;
  virtual void setConnectTimeout(int timeoutMs) = 0;
  virtual int maxConnectCount() const = 0;
  virtual int connectTimeout() const = 0;

  // Starts connecting to host:port (a name, an IPv4 or an IPv6 address, the
  // latter without brackets); the outcome arrives through OnStateChange.
  // 0 when started; 1008 for an empty host or a port outside 1..65535; 1015
  // while connecting or connected, or after close.
  virtual int connect(const std::string& host, int port) = 0;

  const std::string& roomId() const { return m_roomId; }
  const std::string& clientInfo() const { return m_clientInfo; }

 protected:
  SignalSession(const std::string& roomId, const std::string& clientInfo) : m_roomId(roomId), m_clientInfo(clientInfo) {}
  ~SignalSession() override = default;

 private:
  std::string m_roomId;
  std::string m_clientInfo;
};

}  // namespace rtcimp
