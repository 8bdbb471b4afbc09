#pragma once
// The audio playout of a stream session: a jitter buffer and an Opus decoder
// per received stream, and every 20 ms of the base layer's clock one step that
// mixes the streams to the speaker and hands PCM to the taps and, every
// 200 ms, levels to the level listener.
//
// Mixes (48 kHz, mono, 960 samples a step):
//   remote  the sum of the received streams (muted ones silent); the speaker
//           gets it, silent while the speaker is muted
//   mixed   remote plus the own microphone (pushLocal)
// A tap takes one of: mixed, remote ("all but me"), one received stream, or the
// own microphone, as L16 at 16000, 44100 or 48000 Hz (AudioResampler).
//
// Threads: every call may come from any thread. The speaker, the taps and
// the level listener are called on the mixer's thread, one step at a time.
// Once a setter or removeTap has replaced or removed one of them and
// returned, no new call to it begins. With wait (the default), off the
// mixer's thread, it also waits for a call to that one output in flight (not
// for the others of the step; inside a callback it does not need to).
// Without wait it returns at once, and the call in flight may still run:
// keep, given with the output, is held until then, so an output it owns
// stays valid. Teardown removes that way. The destructor waits for the
// mixer's thread to end (the step under way) unless it runs on that thread
// or inside a render call: there the thread ends after its step, elsewhere.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "jitterbuffer.h"
#include "zmtbase/mediaid.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcbase {

// Receives mono 16-bit PCM in host order.
class PcmSink {
 public:
  // timestampNs: the base clock's time of the playout step the block belongs to.
  virtual void onPcm(int64_t timestampNs, const int16_t* samples, size_t count, int sampleRate) = 0;

 protected:
  ~PcmSink() = default;
};

struct AudioLevels {
  int local = 0;  // 0-7, the own microphone
  // Per received stream: the level 0-7 in bits 0-2, bit 3 set while it carries voice.
  std::vector<std::pair<rtcimp::MediaId, int>> streams;
};

class AudioLevelListener {
 public:
  virtual void onAudioLevels(const AudioLevels& levels) = 0;

 protected:
  ~AudioLevelListener() = default;
};

// The level 0-7 of a block: one step per 6 dB of RMS above -54 dBFS.
int AudioLevelOf(const int16_t* samples, size_t count);
// The level of a mean square (of full-scale 16-bit samples).
int AudioLevelOfMeanSquare(double meanSquare);
constexpr int kAudioVoiceFlag = 8;
constexpr int kAudioVoiceLevel = 3;  // levels from here on carry the voice flag

class PlayoutMixer {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kStepSamples = 960;
  static constexpr int kStepMs = 20;
  static constexpr int kLevelSteps = 10;  // levels every 200 ms

  enum TapKind { kTapMixed, kTapRemote, kTapStream, kTapLocal };

  // Hands the start of the mixer's thread to the thread starter
  // (runtime/threadstarter.h); the first step comes 20 ms later, or once the
  // thread runs.
  PlayoutMixer();
  // No step begins after it returns; off the mixer's thread and outside
  // render calls none runs either (the thread has ended).
  ~PlayoutMixer();
  // No step begins after it returns, and, off the mixer's thread and outside
  // render calls, none runs and the thread has ended (or never starts): its
  // owner's end returns with no playout thread left. The mixer still answers
  // its calls (nothing is called any more); the destructor does the rest.
  void end();
  PlayoutMixer(const PlayoutMixer&) = delete;
  PlayoutMixer& operator=(const PlayoutMixer&) = delete;

  // ---- received streams ----
  // 1015 when the stream is there already, 1001 without an Opus decoder.
  int addStream(const rtcimp::MediaId& stream);
  // 1011 when unknown. Its taps stay but are not called any more.
  int removeStream(const rtcimp::MediaId& stream);
  bool hasStream(const rtcimp::MediaId& stream) const;
  // The largest packet a stream takes: no 20 ms Opus packet is longer.
  static constexpr size_t kMaxPacketBytes = 1500;
  // One Opus packet of the stream; 1011 when the stream is unknown; 1008
  // (dropped, and counted as oversized) for one longer than kMaxPacketBytes.
  int pushPacket(const rtcimp::MediaId& stream, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                 size_t size);
  // A muted stream plays silence; 1011 when unknown.
  int muteStream(const rtcimp::MediaId& stream, bool mute);
  JitterBuffer::Stats streamStats(const rtcimp::MediaId& stream) const;
  // The jitter buffer of the stream a mixer of this process stepped last:
  // the packets it held after that step and its target. A measuring aid
  // (benchmarks read the delay it adds beside the latency they measure).
  struct BufferLevel {
    size_t packets = 0;
    size_t target = 0;
  };
  static BufferLevel LastBufferLevel();

  // ---- the own microphone (48 kHz mono, blocks of any size) ----
  // Keeps at most 200 ms; the oldest goes beyond that. Played in whole steps
  // (a part waits for the rest); local taps are called only for steps it filled.
  void pushLocal(const int16_t* samples, size_t count);

  // ---- outputs ----
  // The remote mix at 48 kHz (null: none).
  void setSpeaker(PcmSink* speaker, std::shared_ptr<void> keep = nullptr, bool wait = true);
  void setSpeakerMute(bool mute);
  // A tap on sink (one tap per sink; a second call changes it). stream only
  // for kTapStream. 1008: null sink or a rate other than 16000, 44100 or
  // 48000; 1011: kTapStream of an unknown stream.
  int addTap(PcmSink* sink, TapKind kind, int sampleRate, const rtcimp::MediaId& stream = rtcimp::MediaId(),
             std::shared_ptr<void> keep = nullptr);
  // 1011 when the sink has no tap.
  int removeTap(PcmSink* sink, bool wait = true);
  // null: no level reports.
  void setLevelListener(AudioLevelListener* listener, std::shared_ptr<void> keep = nullptr, bool wait = true);

  // Playout steps done so far.
  uint64_t steps() const;

 private:
  struct Core;
  const std::shared_ptr<Core> core_;
};

}  // namespace rtcbase
