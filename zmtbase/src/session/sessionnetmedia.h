#pragma once
// The media of a stream session that travels the media connection: the own
// streams encoded and sent (VideoSender, AudioSender), the subscribed ones
// received (VideoReceiver into the stream's tee; audio into the playout), the
// audio playout with its speaker, taps and levels, per-stream counters, and
// the recorders' feed.
//
// Own streams are numbered by the session; a subscription is known by the
// publisher's node and stream number the server answered. Media, key-frame
// requests and stream ends arrive on the transport's thread; received video
// is decoded and rendered on the session's decoding thread (DecodeQueue), and
// received audio played on the playout's thread; everything else may come
// from any thread. mu_ guards the maps only; senders and receivers are
// attached and detached outside it. Ending a subscription never waits for the
// decoding thread; stopping waits for a PCM tap's call under way, and
// destroying for the decoding step under way (decoded units go to the
// recorders through this object). Neither is done inside a render call.
//
// What arrives of a subscription the server has accepted but the session
// thread has not registered yet (it has still to take the answer) is kept,
// bounded, and handed to its receiver once it is: the server sends the
// stream's key frame right after its answer.
//
// A subscribed video stream's decoded pictures pass a PictureGate on their
// way to the camera's tee (picturegate.h): the run the server kept for a new
// subscription is decoded but not shown, and no picture older than one shown
// of that camera in this session is shown, across subscriptions too.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/playoutmixer.h"
#include "netstreamstats.h"
#include "recorderfeed.h"
#include "sessionmedia.h"
#include "transport/mediatransport.h"
#include "zmtbase/mediaid.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

class AudioSender;
class DecodeQueue;
class FakeVideoCapturer;
class PictureGate;
class ShownPictures;
class VideoReceiver;
class VideoSender;

class SessionNetMedia final : public MediaTransport::Receiver, public RecorderFeed, private rtcbase::AudioLevelListener {
 public:
  struct Handlers {
    // A subscribed stream ended at the server (transport's thread).
    std::function<void(const MediaId& media)> streamEnded;
    // Levels every 200 ms while enabled (the playout's thread).
    std::function<void(const rtcbase::AudioLevels& levels)> levels;
  };

  // Counters of one stream, or of several summed.
  struct Totals {
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t packetsLost = 0;        // both directions
    uint64_t packetsLostSent = 0;    // own packets not sent (queue full, no connection)
    uint64_t packetsLostReceived = 0;  // sequence gaps of received streams
    int bitrate = 0;
    int frameRate = 0;
    int width = 0;
    int height = 0;
    bool found = false;
  };

  SessionNetMedia(SessionMedia* media, MediaTransport* transport, Handlers handlers);
  ~SessionNetMedia();
  SessionNetMedia(const SessionNetMedia&) = delete;
  SessionNetMedia& operator=(const SessionNetMedia&) = delete;

  // ---- own streams ----
  // Starts sending an own video stream (its tee's pictures at capability, or
  // the capturer's H.264 as it came) or the own microphone (kind 1). A
  // capturer marked gone (capturerGone) is not touched.
  void startSending(const MediaId& media, uint32_t stream, int streamType, const qorin::zmt::CameraCapability& capability,
                    int kbps, FakeVideoCapturer* capturer, const std::atomic<bool>* capturerGone = nullptr);
  void stopSending(uint32_t stream);
  // switchMedia: the streams of from now carry to (same numbers); a key frame follows.
  void renameOwn(const MediaId& from, const MediaId& to);
  // The rate of media's video streams (kbit/s, 0: the default per size).
  void setBitrate(const MediaId& media, int kbps);
  // The source under media ended: nothing is taken from it any more.
  void onSourceEnded(const MediaId& media);

  // ---- subscriptions ----
  // The most kept of one accepted subscription before it is registered;
  // beyond, packets are dropped (its receiver sees the gap).
  static constexpr size_t kHeldPackets = 48;
  static constexpr size_t kHeldBytes = 4 * 1024 * 1024;
  // The server accepted media's subscription as the publisher's stream: what
  // arrives of it is kept until addSubscription registers it (and hands it
  // over) or removeSubscription, a failed addSubscription or stopAll ends it.
  // On the transport's thread, inside the answer's call, so that nothing of
  // the stream arrives before it.
  void expectSubscription(const MediaId& media, uint32_t stream);
  // 0; 1001 when audio cannot be decoded here. What was kept for the stream
  // goes to its receiver first, on the calling thread.
  int addSubscription(const MediaId& media, uint32_t stream);
  void removeSubscription(const MediaId& media);
  // A subscribed audio stream plays silence.
  void muteStream(const MediaId& media, bool mute);

  // ---- audio playout ----
  void setSpeakerMute(bool mute);
  void enableLevels(bool enable);
  // Taps as L16 at rate (16000, 44100, 48000) for one key (a second one of
  // the key replaces the first). Remote: one subscribed stream, or all but
  // the own with an invalid media. 0; 1008 null or bad rate; 1011 unknown
  // stream; 1015 once the session closed (detachHandlers).
  int addRemoteTap(const std::string& key, const MediaId& media, IAudioDataListener* listener, int rate);
  int addMixedTap(const std::string& key, IAudioDataListener* listener, int rate);
  // The own microphone (started for the tap; 1011 without one).
  int addLocalTap(const std::string& key, const MediaId& media, IAudioDataListener* listener, int rate);
  // 1011 when the key has no tap; no call reaches its listener afterwards.
  int removeTap(const std::string& key);

  // ---- statistics ----
  Totals totalsOf(const MediaId& media) const;
  Totals totals() const;

  // Every stream, subscription and tap ends.
  void stopAll();
  // No handler is called once this returns (the session closes), and no
  // tap is added any more (1015); the taps added since the last stopAll end.
  void detachHandlers();
  // The session's end: the playout's and the decoding thread end here, so
  // that none of the session's threads outlives its close, whoever lets this
  // object go later and wherever. Both are waited for off their own threads
  // and outside render calls. Afterwards the playout still answers (nothing
  // is played) and neither thread is made again.
  void endThreads();

  // ---- MediaTransport::Receiver ----
  void onMedia(const MediaPacket& packet) override;
  void onKeyRequest(uint32_t stream) override;
  void onStreamEnded(int node, uint32_t stream) override;
  void onCatchUpEnd(int node, uint32_t stream) override;

  // The publication of media is new, changed or gone: its pictures' capture
  // times may start anew, so what was shown of it no longer orders them.
  void publicationChanged(const MediaId& media);

  // ---- RecorderFeed ----
  int addVideoObserver(const MediaId& media, EncodedVideoObserver* observer) override;
  void removeVideoObserver(EncodedVideoObserver* observer) override;
  void requestKeyFrame(const MediaId& media) override;
  rtcbase::PlayoutMixer& playout() override { return mixer(); }

 private:
  class ListenerTap;
  class SpeakerFeed;
  class LocalFeed;
  struct Own {
    MediaId media;
    int streamType = 0;
    std::shared_ptr<rtcbase::VideoTee> tee;
    FakeVideoCapturer* passThrough = nullptr;  // H.264 capturer fed straight
    std::shared_ptr<VideoSender> video;
    std::shared_ptr<rtcbase::AudioTee> audioTee;
    std::shared_ptr<AudioSender> audio;
  };
  struct Sub {
    MediaId media;
    std::shared_ptr<VideoReceiver> video;  // null for audio
    std::shared_ptr<PictureGate> gate;      // video: between its receiver and the camera's tee
    std::shared_ptr<NetStreamStats> audio;  // audio's counters
  };
  using SubKey = std::pair<int, uint32_t>;  // publisher node, stream
  // One packet kept: its fields, and its data copied (packet.data unset).
  struct HeldPacket {
    MediaPacket packet;
    std::vector<uint8_t> bytes;
  };
  // What arrived of an accepted subscription before its registration, or
  // while what came before is handed over; and whether its end came too.
  struct Held {
    MediaId media;
    std::deque<HeldPacket> packets;
    size_t bytes = 0;
    bool ended = false;
    // Video: the server marks the end of the run it kept (told at the answer).
    bool holdCatchUp = false;
    // What arrived last (of every packet, kept or not), and the run's end
    // when it came before the hand-over ended.
    bool arrivedAny = false;
    int64_t arrivedNs = 0;
    bool catchUpEnded = false;
    bool catchUpAny = false;
    int64_t catchUpNs = 0;
  };
  struct TapEntry {
    std::shared_ptr<ListenerTap> sink;
    MediaId local;  // an own-microphone tap's stream
  };

  void onAudioLevels(const rtcbase::AudioLevels& levels) override;
  // A packet of a registered subscription to its receiver or the playout.
  void deliver(const Sub& sub, const MediaPacket& packet);
  // Hands what was kept for a subscription just registered to it, in order,
  // while what arrives meanwhile queues behind.
  void handOver(const SubKey& key, const Sub& sub);
  // Under mu_: the kept packets of media go.
  void dropHeldLocked(const MediaId& media);
  void detach(const Own& own);
  void encodedFrom(uint32_t stream, const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame, int width,
                   int height);
  // Feeds the own microphone into the playout while it is published or tapped.
  void refreshLocalFeed(const MediaId& media);
  // Speaker on while any audio is subscribed.
  void refreshSpeaker();
  // The decoding thread of the received video, made with the first subscription.
  std::shared_ptr<DecodeQueue> decodeQueue();
  int putTap(const std::string& key, const std::shared_ptr<ListenerTap>& tap, rtcbase::PlayoutMixer::TapKind kind,
             int rate, const MediaId& stream, const MediaId& local);

  SessionMedia* const media_;
  MediaTransport* const transport_;
  const Handlers handlers_;
  // The playout starts (with its 20 ms clock) on first use.
  rtcbase::PlayoutMixer& mixer();
  rtcbase::PlayoutMixer* existingMixer() { return playoutPtr_.load(); }
  std::mutex playoutMu_;
  std::unique_ptr<rtcbase::PlayoutMixer> playout_;
  std::atomic<rtcbase::PlayoutMixer*> playoutPtr_{nullptr};

  mutable std::mutex mu_;
  std::map<uint32_t, Own> own_;
  std::map<SubKey, Sub> subs_;
  std::map<SubKey, Held> held_;
  // Per camera: the newest picture shown, across its subscriptions.
  std::map<MediaId, std::shared_ptr<ShownPictures>> shown_;
  std::map<std::string, TapEntry> taps_;
  bool closed_ = false;  // detachHandlers: no tap is added any more
  std::map<MediaId, std::shared_ptr<LocalFeed>> localFeeds_;
  std::unique_ptr<SpeakerFeed> speaker_;
  bool levels_ = false;
  rtcbase::DeliveryList<EncodedVideoObserver, MediaId> observers_;
  std::shared_ptr<DecodeQueue> decodeQueue_;
  // endThreads has run: the playout (under playoutMu_) and the decoding
  // queue (under mu_) made afterwards never start a thread.
  bool threadsEnded_ = false;
  bool decodeEnded_ = false;
};

}  // namespace rtcimp
