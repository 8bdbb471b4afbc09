#pragma once
// Publishes one broadcast to one RTMP URL over librtmp.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "livecast/bitratelistener.h"
#include "livecast/rtmpqueue.h"
#include "zmtbase/rtthread.h"

struct RTMP;

namespace rtcimp {

class IRtmpPusher {
 public:
  class Listener {
   public:
    // A queued packet could not be sent; result is the send's code.
    virtual void onDisconnect(int result) = 0;
    virtual ~Listener() = default;
  };

  static IRtmpPusher* Create(Listener* listener);

  // Connects and starts the push thread: 0, or 1001 when the connection,
  // its handshake or the publish command fails, or all of them together do
  // not finish within the connect deadline, or a disconnect from another
  // thread cuts the attempt short.
  virtual int connectUrl(const std::string strRtmpUrl) = 0;
  // Ends the connection (and a connect under way on another thread); the
  // socket is unblocked before the push thread is joined, so a stalled server
  // does not hold the caller.
  virtual int disconnect() = 0;
  // disconnect, and every later connectUrl answers 1001 at once: for the
  // owner's last stop, which a reconnection on another thread must not
  // outrun.
  virtual int close() { return disconnect(); }
  virtual int send264spspps(int64_t timestamp, const uint8_t* sps, int spsLen, const uint8_t* pps,
                            int ppsLen) = 0;
  virtual int send264Frame(int64_t timestamp, const uint8_t* data, int length, bool keyFrame) = 0;
  virtual int sendAacFrame(int64_t timestamp, const uint8_t* data, int length) = 0;
  virtual int sendAacRawFrame(int64_t timestamp, const uint8_t* data, int length) = 0;
  virtual int setBitrateListener(IBitrateListener* listener) = 0;
  virtual ~IRtmpPusher() = default;
};

// A byte buffer of fixed capacity.
class TBuffer {
 public:
  virtual ~TBuffer() = default;
  virtual int write(const uint8_t* data, int count) = 0;
  virtual int read(uint8_t** data, int count) = 0;
  virtual void setLength(int length) = 0;
  virtual void resize(int capacity) = 0;
  virtual int length() const = 0;
  virtual int capacity() const = 0;
  virtual void reset() = 0;
};

class Buffer : public TBuffer {
 public:
  explicit Buffer(int capacity) { resize(capacity); }
  ~Buffer() override { delete[] m_data; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  int write(const uint8_t* data, int count) override;
  int read(uint8_t** data, int count) override;
  void setLength(int length) override { m_length = length < 0 ? 0 : (length > m_capacity ? m_capacity : length); }
  void resize(int capacity) override;
  int length() const override { return m_length; }
  int capacity() const override { return m_capacity; }
  void reset() override { m_length = 0; }
  uint8_t* data() { return m_data; }

 private:
  uint8_t* m_data = nullptr;
  int m_capacity = 0;
  int m_length = 0;
};

// FLV tag bodies carried by the RTMP messages.
namespace flv {

// The AVC sequence header for one SPS and one PPS (NAL units without start codes);
// empty when either is missing or the body would exceed 1024 bytes.
std::vector<uint8_t> AvcSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen);

// The AVC NALU body of an Annex B access unit: every NAL unit gets a 4-byte
// big-endian length instead of its start code. False without a leading 00 00 00 01.
bool AvcNaluBody(const uint8_t* accessUnit, size_t length, bool keyFrame, std::vector<uint8_t>* body);

// The length of the ADTS header at data (7, or 9 with CRC), or 0 when data holds none.
size_t AdtsHeaderLength(const uint8_t* data, size_t length);

// The 2-byte AudioSpecificConfig described by an ADTS header.
bool AudioSpecificConfigFromAdts(const uint8_t* adts, size_t length, uint8_t config[2]);

// "scheme://host[:port]/app": the URL without its stream name, query or options.
std::string RedactRtmpUrl(const std::string& url);

}  // namespace flv

class RtmpPusher : public IRtmpPusher, public rtcbase::RtRunnable {
 public:
  explicit RtmpPusher(Listener* listener);
  ~RtmpPusher() override;

  // The overall limit of one connect (TCP, handshake, connect and publish
  // commands); tests shorten it.
  static constexpr int kConnectDeadlineMs = 10000;

  int connectUrl(const std::string strRtmpUrl) override;
  int disconnect() override;
  int close() override;
  void setConnectDeadlineMs(int ms) { m_connectDeadlineMs.store(ms); }
  int send264spspps(int64_t timestamp, const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) override;
  int send264Frame(int64_t timestamp, const uint8_t* data, int length, bool keyFrame) override;
  int sendAacFrame(int64_t timestamp, const uint8_t* data, int length) override;
  int sendAacRawFrame(int64_t timestamp, const uint8_t* data, int length) override;
  int setBitrateListener(IBitrateListener* listener) override;

  void Run(rtcbase::RtThread* thread) override;

  bool isRunning() const { return m_running.load(); }
  // Packets waiting in the queue, and packets taken off it and sent (or failed).
  size_t queueLength() const;
  uint64_t sentPackets() const { return m_sentPackets.load(); }
  uint64_t failedPackets() const { return m_failedPackets.load(); }
  uint64_t sentBytes() const { return m_sentBytes.load(); }
  RtmpQueue* queue() const { return m_queue.load(); }

 private:
  int queuePacket(int type, int64_t timestamp, const uint8_t* data, int length, bool isKey);
  int sendQueued(RTMP* rtmp, const RtmpPacket& packet);
  int send264FrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length, bool key);
  int send264spsppsEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length);
  int sendAacFrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length);
  int sendAacRawFrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length);
  int sendAacSequenceHeader(RTMP* rtmp, int timestamp, const uint8_t* config, size_t length);
  int sendPacket(RTMP* rtmp, int type, const uint8_t* header, size_t headerLen, const uint8_t* data,
                 size_t dataLen, int timestamp);
  int disconnectInternal();
  // A disconnect from a thread other than the push thread: counted, and a
  // connect under way is cut.
  void requestStop(bool forGood);
  // The connect under way: registered unless a stop came after stopsSeen;
  // its socket is cut by a stop or once the deadline passes.
  bool beginConnect(uint64_t stopsSeen);
  void watchConnect(std::chrono::steady_clock::time_point deadline);
  void setConnectSocket(int fd);
  // Ends the watch; true when the attempt was cut (stopped or out of time).
  bool endConnect(bool* timedOut);
  bool connectCut();
  void reapRetiredThreads();
  void forgetSequenceHeaders();

  // One connection: the librtmp handle and the URL text it points into.
  struct RtmpLink {
    RTMP* rtmp = nullptr;
    std::vector<char> url;
  };
  // Frees the link; its socket is closed without the goodbye commands (which
  // a stalled server would hold) when it was shut down.
  static void closeLink(RtmpLink* link, bool goodbye = true);
  // The TCP connection (within the deadline, cut by a stop), the handshake,
  // and the connect and publish commands.
  bool connectLink(RtmpLink* link);

  std::atomic<RtmpLink*> m_pstRtmp{nullptr};
  std::atomic<bool> m_hasSpsPps{false};
  std::atomic<bool> m_hasAacConfig{false};
  std::string m_sps;
  std::string m_pps;
  std::string m_aacConfig;  // push thread only
  std::atomic<rtcbase::RtThread*> m_thread{nullptr};
  std::atomic<bool> m_running{false};
  std::atomic<RtmpQueue*> m_queue{nullptr};
  Listener* m_listener;

  // Serialises connect and disconnect; never held while joining the push thread.
  std::mutex m_connMutex;
  // Guards m_sps and m_pps (encode thread and disconnect).
  std::mutex m_seqMutex;
  // Push threads that ended a connection from inside themselves; joined later.
  std::vector<rtcbase::RtThread*> m_retired;
  // Counts disconnect calls from threads other than a push thread.
  std::atomic<uint64_t> m_stopRequests{0};
  std::atomic<int> m_connectDeadlineMs{kConnectDeadlineMs};
  // The connect under way (m_watchMutex): its socket once it has one, and
  // whether a stop or the deadline cut it. A closed pusher connects no more.
  std::mutex m_watchMutex;
  std::condition_variable m_watchCv;
  bool m_connecting = false;
  bool m_connectCut = false;
  bool m_connectTimedOut = false;
  int m_connectFd = -1;
  bool m_closed = false;
  std::atomic<uint64_t> m_sentPackets{0};
  std::atomic<uint64_t> m_failedPackets{0};
  std::atomic<uint64_t> m_sentBytes{0};
};

}  // namespace rtcimp
