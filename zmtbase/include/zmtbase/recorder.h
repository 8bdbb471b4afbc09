#pragma once
// For applications: the receiver of a local recording's packets
// (imlocalrecord.h includes it); the recorder itself is the engine's own.
//
// Local recording: H.264 video and AAC audio into an MP4 or FLV file, or
// packet by packet to the application's receiver.
//
// A recorder is fed by its stream session: the encoded pictures of the
// selected video stream and the PCM of the selected audio (already mixed, as
// the playout mixer gives it). Everything is written on the recorder's own
// thread. The recording starts at a key frame of the selected video; audio
// that comes earlier waits for it, up to RecorderOptions::videoWaitMs, after
// which the recording holds audio only. Times in packets and files are
// milliseconds from the recording's first packet.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rtcbase {

// Codec numbers of recorded packets.
enum RecordCodec : int {
  kRecordCodecH264 = 1,  // Annex B; SPS and PPS before each key frame (the SDK's VideoCodec h264)
  kRecordCodecAac = 2,   // AAC-LC, each packet with its 7-byte ADTS header
};

// The application's receiver of a recorder's packets (behind the SDK's
// IMLocalRecord::StreamOut). Called on the recorder's thread, one call at a
// time, each stream's packets in the order of their times; never after the
// recorder's stop has returned. data is valid during the call only. Each
// call is a render call (zmtbase/apprendercall.h): the stop waits for it, so
// nothing called from inside it waits for another SDK thread.
class RecordPacketSink {
 public:
  virtual void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs,
                             int codec, bool keyFrame, int width, int height) = 0;
  virtual void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs,
                             int codec, int sampleRate, int channels) = 0;
  // The recorder's last call, on its thread, after its last packet: its stop
  // (from whichever thread or owner) has ended it. A sink that more than one
  // party drops may go from here on.
  virtual void onRecorderEnded(const std::string& recorderId) { (void)recorderId; }

 protected:
  ~RecordPacketSink() = default;
};

struct RecorderOptions {
  // Decode the selected video and encode it again at one size, so a change
  // of the selected stream (or of its size) keeps one video stream. Without
  // it the pictures pass as they are; a file then keeps only pictures of the
  // size it started with.
  bool continueDecode = false;
  // continueDecode: the recorded size (even numbers; 0: the first picture's),
  // frame rate and bitrate (0: by size).
  int width = 0;
  int height = 0;
  int fps = 25;
  int videoKbps = 0;
  int audioBitrate = 64000;
  // How long audio waits for a first key frame before the recording becomes audio-only.
  int videoWaitMs = 2000;
  // Called on the recorder's thread (at most every 500 ms) while the
  // recorder waits for a key frame of the selected video.
  std::function<void()> keyFrameNeeded;
};

class MediaRecorder {
 public:
  struct Stats {
    uint64_t videoPackets = 0;  // written or handed on
    uint64_t audioPackets = 0;
    uint64_t videoDropped = 0;  // waiting for a key frame, of another size, or a full queue
    uint64_t audioDropped = 0;
  };

  // A file recorder. path ends in ".mp4" or ".flv" (any case); it is opened
  // as a local file only (no other protocol, never a shell). 1008 for another
  // extension, 1001 for a file that cannot be created; no file is left then.
  static int Create(const std::string& path, const std::string& id, const RecorderOptions& options,
                    std::unique_ptr<MediaRecorder>* out);
  // A recorder handing its packets to sink (1008 when null).
  static int Create(RecordPacketSink* sink, const std::string& id, const RecorderOptions& options,
                    std::unique_ptr<MediaRecorder>* out);

  // Stops (see stop).
  ~MediaRecorder();
  MediaRecorder(const MediaRecorder&) = delete;
  MediaRecorder& operator=(const MediaRecorder&) = delete;

  const std::string& id() const;

  // One access unit (Annex B) of the selected video. source names the stream:
  // when it changes, the recorder waits for a key frame of the new one.
  void inputVideo(const std::string& source, const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame,
                  int width, int height);
  // PCM of the audio selection: 48 kHz, mono.
  void inputAudio(int64_t captureNs, const int16_t* samples, size_t count);

  // Writes what was fed, finishes the file and returns after the last packet
  // was handed on; nothing follows. Inside a RecordPacketSink call it returns
  // at once, and no further packet is handed on. A recording that received
  // nothing leaves no file. 0, or 1001 when the file could not be finished.
  int stop();

  Stats stats() const;

  struct Impl;

 private:
  explicit MediaRecorder(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace rtcbase
