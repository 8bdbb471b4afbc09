#pragma once
// One subscribed video stream: its access units go from the transport's
// thread to the session's decoding thread (DecodeQueue), where libavcodec
// decodes each into an I420 picture stamped with its capture time, handed to
// the stream's tee (renders and the mixer hang off it). A sequence gap (a
// unit lost on the way, or one the stream had no room to keep) counts as a
// decoding error: the decoder refers to nothing it did not get, so pictures
// wait for a key frame and one is asked for (at most once per 500 ms), as
// after a unit that does not decode or a first unit that is no key frame.
//
// What arrives is looked at on the transport's thread already: a first unit
// that is no key frame, a gap on the way, or a unit the stream had no room
// for mean the stream waits for a key frame from there on. Where the decoder
// exists the request goes out at once (decoding may be seconds behind), again
// with each unit that arrives while it waits once 500 ms have passed, and
// the units before the key frame are left out instead of kept: they could
// not decode.
//
// Each stream keeps the units it has not decoded yet itself, within bounds
// of its own (Bounds: kMaxKeptUnits, kMaxKeptBytes), and queues a decoding
// step on the shared decoding thread for each, which decodes the stream's
// oldest unit kept. So no stream, catch-up run (the room server sends a new
// subscription up to 32 kept frames at once) or library loading fills a
// bound another stream needs: a stream loses a unit only when it is itself
// that far behind.
//
// The decoder is made on the decoding thread, which waits there for
// libavcodec while a process opens it (codec/avlibraries.h); the transport's
// thread and the application's calls never wait for that. Until the decoder
// exists the stream keeps what it will need: the units from its latest key
// frame on (a newer key frame lets the older units go), and asks the
// publisher for nothing; a key frame needed meanwhile (after a gap, or a
// first unit that is no key frame) is asked for once the decoder exists,
// unless one arrived before. Then it decodes what it kept, in order. A
// receiver whose decoder cannot exist (libavcodec cannot be opened, or has
// no H.264 decoder) asks for no key frame either: it says so in one line,
// and leaves out what it kept and what arrives.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/mediapipe.h"
#include "codec/h264decoder.h"
#include "netstreamstats.h"

namespace rtcimp {

class DecodeQueue;
struct MediaPacket;

class VideoReceiver : public std::enable_shared_from_this<VideoReceiver> {
 public:
  using KeyRequest = std::function<void()>;
  // Each access unit that decoded (so the recorders get a stream without
  // holes), with the size of its pictures; on the decoding thread.
  using UnitListener =
      std::function<void(const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame, int width, int height)>;
  static constexpr int64_t kKeyRequestGapMs = 500;
  // The most a stream keeps undecoded: beyond, a unit that arrives is lost
  // (counted so) and the stream waits for a key frame. About a key-frame
  // interval (10 s) of a camera at 30 pictures a second, or of a busy
  // 1920x1080 screen share, so that a stream keeps from its key frame on for
  // as long as a library's loading may take; a session's total is this per
  // subscribed video stream.
  static constexpr size_t kMaxKeptUnits = 512;
  static constexpr size_t kMaxKeptBytes = 8 * 1024 * 1024;
  struct Bounds {
    size_t units;
    size_t bytes;
  };

  // queue: where decoding runs; null decodes on the caller's thread (and
  // keeps nothing). Bounds: the stream's, kMaxKeptUnits and kMaxKeptBytes
  // where not given.
  VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey, std::shared_ptr<DecodeQueue> queue,
                UnitListener units = nullptr);
  VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey, std::shared_ptr<DecodeQueue> queue,
                UnitListener units, Bounds bounds);

  // On the transport's thread.
  void onPacket(const MediaPacket& packet);
  // Nothing more reaches the tee, also of units queued already; a decoding
  // step that waits for libavcodec's opening ends.
  void stop();
  NetStreamStats::Snapshot stats() const { return stats_.snapshot(); }
  uint64_t decodeErrors() const;

 private:
  struct Unit {
    uint32_t sequence = 0;
    int64_t captureNs = 0;
    int node = 0;
    uint32_t stream = 0;
    bool keyFrame = false;
    std::vector<uint8_t> data;
  };
  // On the decoding thread: one step of the stream, which makes the decoder
  // where none is yet and decodes the oldest unit kept.
  void step();
  // On the decoding thread (or the caller's, without a queue).
  void decode(const Unit& unit);
  // Keeps a unit that arrived for decoding (on the transport's thread);
  // false when the stream has no room for it.
  bool keep(std::shared_ptr<Unit> unit);
  // The stream needs a key frame: asked for now when the decoder exists,
  // else once it does (unless a key frame arrives before). On either thread.
  void needKeyFrame();
  // On either thread; at most once per kKeyRequestGapMs, and never when the
  // decoder cannot exist.
  void askKeyFrame();
  // Makes the decoder where none is yet; may wait for libavcodec's opening,
  // so never under mu_, and only where decoding runs.
  void makeDecoder();
  // Known already: no decoder can be made.
  bool cannotDecode() const;
  // Once per receiver: the stream cannot be decoded, and why.
  void reportNoDecoder(int node, uint32_t stream);

  enum Decoding { kDecodingUnknown, kDecodingYes, kDecodingNo };

  const std::shared_ptr<rtcbase::VideoTee> tee_;
  const KeyRequest askKey_;
  const std::shared_ptr<DecodeQueue> queue_;
  const UnitListener units_;
  const Bounds bounds_;
  std::atomic<bool> active_{true};
  std::mutex arrival_mu_;  // the transport's side, and the units kept
  bool arrived_ = false;
  uint32_t nextArrival_ = 0;
  bool waitingKey_ = true;
  std::deque<std::shared_ptr<Unit>> kept_;  // arrived, not decoded yet, in order
  size_t keptBytes_ = 0;
  size_t stepsQueued_ = 0;  // steps on the decoding thread's queue: never fewer than the units kept
  // A key frame was needed while no decoder existed: asked for once it does.
  std::atomic<bool> keyOwed_{false};
  std::mutex key_mu_;
  int64_t lastKeyRequestMs_ = INT64_MIN / 2;
  std::atomic<int> decoding_{kDecodingUnknown};
  std::string noDecoderWhy_;  // set before decoding_ turns kDecodingNo
  std::atomic<bool> noDecoderReported_{false};
  mutable std::mutex mu_;  // the decoding path
  std::unique_ptr<rtcbase::H264Decoder> decoder_;
  bool started_ = false;
  uint32_t nextSequence_ = 0;
  int width_ = 0;
  int height_ = 0;
  NetStreamStats stats_;
};

}  // namespace rtcimp
