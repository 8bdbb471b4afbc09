#pragma once
// MediaLivecast: the broadcast's encode-and-push pipeline. It takes the mixed
// PCM of a room (IAudioRender) and the pictures to show (IVideoRender), keeps
// the newest picture and a bounded ring of PCM, and runs one encode thread,
// "LivecastEncodePush Thread", that feeds MediaEncImp and hands the encoded
// output, stamped in milliseconds since the start, to the RTMP pusher.
//
// Threads:
//   - init and uninit: the broadcaster's caller (serialised here);
//   - onAudioData: the room's audio thread; SetSize and RenderFrame: render
//     threads. Both only hand data over under the pipeline lock;
//   - the encode thread encodes, stamps, sends, keeps the statistics, applies
//     size changes and reconnects the pusher;
//   - onDisconnect: the pusher's push thread; it only marks the connection
//     lost, the encode thread reconnects.
// The owner's calls come from the encode thread; the owner must not wait there
// for anything that waits for this pipeline's uninit.
//
// Reconnection: a failed send drops the output (uncounted) and makes the encode
// thread reconnect at once, then after the policy's delays (0.5, 1, 2, 4 and
// 8 s). The first failed attempt is reported as onPipelineError(1001); a
// success asks the encoder for a key frame and, when an error was reported,
// calls onPipelineRecovered; when the last attempt fails (or a size change
// cannot re-open the encoder) the pipeline stops itself and calls
// onPipelineEnded(1001). uninit then only reaps what is left.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iaudiorender.h"
#include "ivideorender.h"
#include "livecast/mediaencimp.h"
#include "livecast/rtmppusher.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

class RingBuffer;

// When the encode thread tries to reconnect after a failed send: attempt 0 at
// once, attempt n delayMs(n) after attempt n-1 failed. Pure; tests shorten it.
struct LivecastReconnectPolicy {
  std::vector<int> delaysMs{0, 500, 1000, 2000, 4000, 8000};

  int attempts() const { return static_cast<int>(delaysMs.size()); }
  // The wait before attempt n (0-based); -1 past the last.
  int delayMs(int attempt) const {
    return attempt >= 0 && attempt < attempts() ? delaysMs[static_cast<size_t>(attempt)] : -1;
  }
};

class MediaLivecast : public qorin::zmt::IAudioRender,
                      public qorin::zmt::IVideoRender,
                      public IMediaEncListener,
                      public IRtmpPusher::Listener,
                      public rtcbase::RtMessageHandler,
                      public rtcbase::RtRunnable {
 public:
  // What the pipeline tells the broadcaster, on the encode thread.
  class Owner {
   public:
    // About every three seconds while publishing.
    virtual void onPipelineStats(int fps, int kbps) = 0;
    // The first reconnection attempt after a failed send failed.
    virtual void onPipelineError(int code) = 0;
    // A reconnection succeeded after onPipelineError.
    virtual void onPipelineRecovered() = 0;
    // The pipeline stopped itself (reconnection given up, or the encoder could
    // not follow a size change); uninit reaps it.
    virtual void onPipelineEnded(int code) = 0;

   protected:
    virtual ~Owner() = default;
  };

  // Makers of the encoder's video encoder and of the pusher; null members
  // give the real ones.
  struct Factories {
    MediaEncImp::VideoEncoderFactory videoEncoder;
    std::function<IRtmpPusher*(IRtmpPusher::Listener*)> pusher;
  };

  // Stamps of the audio clock: samples of 1024 per AAC frame at the audio
  // parameters' rate, realigned to the video clock past this distance.
  static constexpr int64_t kAudioRealignUs = 0x30000;
  static constexpr int kRingFrames = 20;
  static constexpr int kDropLogEvery = 51;
  static constexpr uint64_t kStatsWindowMs = 3072;

  explicit MediaLivecast(Owner* owner, Factories factories = Factories());
  ~MediaLivecast() override;
  MediaLivecast(const MediaLivecast&) = delete;
  MediaLivecast& operator=(const MediaLivecast&) = delete;

  // Starts encoder, pusher (connected to pushUrl) and the encode thread. 0 when
  // running (also when it already was); 1008 for an empty URL or sound the
  // room cannot give (rate not 16000, 44100 or 48000; channels not 1 or 2);
  // 1015 when the encoder or the connection fails (nothing is left running).
  int init(const std::string& pushUrl, const MediaEncParams& params, bool hwPriority);
  // Stops and frees everything; waits for a reconnection attempt under way.
  // From the encode thread itself (an owner's report) it only stops the
  // thread's loop; the next init, uninit or the destructor reaps it.
  void uninit();
  // Cuts a start or a reconnection under way on another thread (its connect
  // to the server answers at once) so that the caller's stop does not wait
  // behind it; a running connection is left alone. Any thread.
  void cutConnect();
  bool isRunning() const { return m_status.load() > 0; }
  // The caller runs on the encode thread (an owner's report, a listener inside it).
  bool isEncodeThread() const {
    rtcbase::RtThread* thread = m_castThread.load();
    return thread && thread->isCurrent();
  }
  // 0 stopped, 1 starting or reconnecting, 3 running.
  int status() const { return m_status.load(); }
  bool setAudioMute(bool mute);
  bool isAudioMuted() const { return m_muteAudio.load(); }
  // Before init (tests): the reconnection schedule, and the makers of the
  // video encoder and the pusher.
  void setReconnectPolicy(const LivecastReconnectPolicy& policy);
  void setFactories(Factories factories);

  // IAudioRender: mono 16-bit PCM of the room at the parameters' rate.
  void onAudioParam(int sampleRate, int channels) override {}
  void onAudioData(int64_t timestamp, const void* data, unsigned int length) override;
  // IVideoRender
  int SetSize(int width, int height) override;
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override;
  // IMediaEncListener (encode thread)
  void onEncodedSpsPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) override;
  void onEncodedVideo(const uint8_t* data, int length, bool keyFrame) override;
  void onEncodedAudio(const uint8_t* data, int length) override;
  // IRtmpPusher::Listener (push thread)
  void onDisconnect(int result) override;
  // RtMessageHandler: id 1 runs one video step, 2 one audio step.
  void OnMessage(rtcbase::RtMessage* msg) override;
  // RtRunnable: the encode thread.
  void Run(rtcbase::RtThread* thread) override;

  // For tests and benchmarks: blocks dropped because the ring was full, and
  // the encoder and pusher while running (null otherwise).
  int64_t droppedAudioBlocks() const { return m_dropAudioCount.load(); }
  // Pictures (parameter sets included) and bytes handed to the pusher since init.
  uint64_t outputFrames() const { return m_outputFrames.load(); }
  uint64_t outputBytes() const { return m_outputBytes.load(); }
  IRtmpPusher* pusher() const { return m_rtmppusher.load(); }
  MediaEncImp* encoder() const { return m_mediaEnc.load(); }

 private:
  bool encodeAudio();
  bool encodeVideo();
  // Applies a size asked for by SetSize or carried by the next frame; false
  // when the encoder could not be re-opened.
  bool applyVideoSize(int width, int height);
  void updatePublishStats(int bytes, bool countFrame);
  // The encode thread's reconnection steps.
  void reconnectStep();
  // Ends the publication from the encode thread.
  void endItself(int code);
  // Deletes encoder, pusher, buffers and a finished encode thread. Caller holds
  // m_runMutex and no encode thread runs.
  void releaseAll();
  int64_t nowUs() const;

  Owner* m_owner;
  Factories m_factories;
  // Serialises init and uninit; never taken by the encode thread.
  std::mutex m_runMutex;
  // Held while the pusher is stored, taken away, or cut from another thread;
  // m_cuts counts cutConnect calls (a start gives up on one made after it
  // began).
  std::mutex m_pusherMutex;
  std::atomic<uint64_t> m_cuts{0};
  // The pipeline lock: ring buffer, newest frame, silence and stereo buffers.
  CriticalSection m_lock;
  std::atomic<int> m_status{0};
  std::string m_pushUrl;
  int m_sampleRate = 44100;
  int m_channels = 1;
  RingBuffer* m_buff_pcm = nullptr;
  uint8_t* m_pcmFrame = nullptr;
  int m_inpt_len = 0;
  qorin::zmt::IVideoFrame* m_videoFrame = nullptr;
  std::atomic<bool> m_hasNewFrame{false};
  int64_t m_prePts = 0;
  std::atomic<int64_t> m_dropAudioCount{0};
  std::atomic<uint64_t> m_outputFrames{0};
  std::atomic<uint64_t> m_outputBytes{0};
  std::atomic<bool> m_muteAudio{false};
  std::vector<uint8_t> m_silence;
  std::vector<uint8_t> m_stereo;
  std::atomic<rtcbase::RtThread*> m_castThread{nullptr};
  std::atomic<MediaEncImp*> m_mediaEnc{nullptr};
  std::atomic<IRtmpPusher*> m_rtmppusher{nullptr};
  // A size asked for by SetSize and not applied yet: width << 32 | height.
  std::atomic<uint64_t> m_pendingSize{0};

  // Encode thread only from here on.
  int64_t m_pts_begin = 0;
  bool m_audioStarted = false;
  int64_t m_audioBaseUs = 0;
  int64_t m_audioSamples = 0;
  int64_t m_audioPts = 0;
  uint64_t m_statsStart = 0;
  int m_statsFrames = 0;
  int64_t m_statsBytes = 0;
  LivecastReconnectPolicy m_policy;
  bool m_reconnecting = false;
  int m_attempt = 0;
  int64_t m_nextAttemptMs = 0;
  bool m_errorReported = false;
};

}  // namespace rtcimp
