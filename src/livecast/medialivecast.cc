/*
 * Encodes a room's mixed sound and newest picture and sends the result to an RTMP server. The
 * input methods put PCM into a ring and a copied picture into a single slot under m_lock. Run, on
 * its own thread, takes them out and feeds the encoder, whose callbacks stamp the output and pass
 * it to the pusher. m_status ties the threads together: 0 ends the loop, 1 drops output while a
 * connection is made, 3 lets it through. init builds encoder, connection, buffers and thread in
 * that order; uninit stops the thread before freeing what it uses.
 */
#include "livecast/medialivecast.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/ringbuffer.h"

#define CAST_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::MediaLivecast")

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

constexpr const char* kThreadName = "LivecastEncodePush Thread";
constexpr int kMsgVideoStep = 1;
constexpr int kMsgAudioStep = 2;
constexpr int kIdleSleepMs = 10;
constexpr int kAacFrameSamples = 1024;

// Holds a reference, so it is meant for use within one log statement while the parameters are
// still alive.
struct ParamsPrinter {
  const MediaEncParams& p;
};
std::ostream& operator<<(std::ostream& os, const ParamsPrinter& pr) {
  const qorin::zmt::CameraCapability& c = pr.p.video;
  const MediaEncAudioParams& a = pr.p.audio;
  return os << "cap:[" << "width = " << c.width << ",height = " << c.height << ",maxFPS = " << c.maxFPS
            << ",rotation = " << c.rotation << "]," << "audioParams:[" << "channel=" << a.channel
            << ",sampleRate=" << a.sampleRate << ",bitrate=" << a.bitrate << "],";
}

// The rates at which a room gives its mixed sound.
bool RoomAudioRate(int rate) { return rate == 16000 || rate == 44100 || rate == 48000; }

// Width goes in the high half, height in the low: 1280x720 gives 1280 << 32 | 720. Height passes
// through uint32_t first, so that a sign extension cannot spill into the width.
uint64_t packSize(int width, int height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

}  // namespace

MediaLivecast::MediaLivecast(Owner* owner, Factories factories)
    : m_owner(owner), m_factories(std::move(factories)) {
  ZMT_LOG_FOR(LS_INFO, "rtcimp::MediaLivecast::MediaLivecast") << " this=" << this;
}

MediaLivecast::~MediaLivecast() {
  ZMT_LOG_FOR(LS_INFO, "rtcimp::MediaLivecast::~MediaLivecast") << " this=" << this;
  uninit();
  std::lock_guard<std::mutex> run(m_runMutex);
  releaseAll();
}

int64_t MediaLivecast::nowUs() const { return CRtTimeValue::TimeMicros(); }

void MediaLivecast::setReconnectPolicy(const LivecastReconnectPolicy& policy) {
  // reconnectStep reads m_policy on the encode thread without this lock, which orders the change
  // against init and uninit alone. Call it while no encode thread runs.
  std::lock_guard<std::mutex> run(m_runMutex);
  m_policy = policy;
}

void MediaLivecast::setFactories(Factories factories) {
  std::lock_guard<std::mutex> run(m_runMutex);
  m_factories = std::move(factories);
}

bool MediaLivecast::setAudioMute(bool mute) {
  // Read once per incoming block, so a change leaves the PCM already waiting in the ring as it is.
  m_muteAudio.store(mute);
  return true;
}

// ------------------------------------------------------------------- start, stop

int MediaLivecast::init(const std::string& pushUrl, const MediaEncParams& params, bool hwPriority) {
  // Read before waiting for m_runMutex, so that a cutConnect made while this call is still queued
  // also makes the start give up.
  const uint64_t cuts = m_cuts.load();
  rtcbase::RtThread* running = m_castThread.load();
  // A report on the encode thread cannot restart the thread it runs on.
  ZMT_FAIL_IF(running && running->isCurrent(), kWrongState);
  std::lock_guard<std::mutex> run(m_runMutex);
  // A second start keeps the running publication: the new URL and parameters are ignored and the
  // call still answers 0.
  if (m_status.load() > 0) {
    CAST_LOG(LS_INFO) << "MediaLivecast has init. m_status=" << m_status.load() << " this=" << this;
    return 0;
  }
  ZMT_RETURN_IF_FAILED(InputStringArgValid(pushUrl));
  if (!RoomAudioRate(params.audio.sampleRate) || (params.audio.channel != 1 && params.audio.channel != 2)) {
    CAST_LOG(LS_ERROR) << "unsupported audio. " << ParamsPrinter{params} << " this=" << this;
    return kIllegalArgument;
  }
  CAST_LOG(LS_INFO) << "begin... pushUrl=" << flv::RedactRtmpUrl(pushUrl) << ",hw_priority=" << hwPriority << " "
                    << ParamsPrinter{params} << " this=" << this;
  // What an earlier publication that ended by itself left.
  releaseAll();
  // From here cutConnect treats the start as under way, while onAudioData still turns blocks away
  // because m_castThread is null.
  m_status.store(1);

  auto* enc = new MediaEncImp(this, m_factories.videoEncoder);
  const int encRv = enc->Init(params, hwPriority);
  // The PCM frame size is checked too, because the ring and m_pcmFrame are sized from it and
  // encodeAudio reads nothing when it is not positive. The encoder is not yet in m_mediaEnc, so it
  // is deleted directly here.
  if (encRv != 0 || !enc->hasVideoEncoder() || enc->pcmFrameBytes() <= 0) {
    CAST_LOG(LS_WARNING) << "MediaEncImp Init failed, ret=" << encRv << " this=" << this;
    delete enc;
    m_status.store(0);
    return kWrongState;
  }
  m_mediaEnc.store(enc);

  m_pushUrl = pushUrl;
  m_sampleRate = params.audio.sampleRate;
  m_channels = params.audio.channel;
  m_statsFrames = 0;
  m_statsBytes = 0;
  m_statsStart = static_cast<uint64_t>(CRtTimeValue::Time());
  // Zero point of the audio and video stamps. It is taken before the connect, so the time spent
  // connecting is part of the first stamps.
  m_pts_begin = nowUs();
  m_audioStarted = false;
  m_audioBaseUs = 0;
  m_audioSamples = 0;
  m_audioPts = 0;
  m_prePts = 0;
  m_reconnecting = false;
  m_attempt = 0;
  m_errorReported = false;
  // Forgets a size asked for earlier, which would otherwise re-open the new encoder. The first
  // picture brings its own size in any case.
  m_pendingSize.store(0);

  IRtmpPusher* pusher = m_factories.pusher ? m_factories.pusher(this) : IRtmpPusher::Create(this);
  bool cut = false;
  {
    // Storing the pusher and comparing m_cuts under one lock leaves no gap for cutConnect: it
    // either ran before and changed the count, or runs after and finds the pusher to close.
    std::lock_guard<std::mutex> g(m_pusherMutex);
    m_rtmppusher.store(pusher);
    cut = m_cuts.load() != cuts;
  }
  const int rv = pusher && !cut ? pusher->connectUrl(pushUrl) : kFailed;
  if (rv != 0) {
    CAST_LOG(LS_WARNING) << "m_rtmppusher connectUrl failed, ret=" << rv << " this=" << this;
    // Nothing of this start is kept, so the next one begins afresh.
    releaseAll();
    m_status.store(0);
    return kWrongState;
  }
  // Done after a successful connect, as reconnectStep does again for a new connection.
  pusher->setBitrateListener(enc->bitrateListener());

  const int frameBytes = enc->pcmFrameBytes();
  {
    CritScope cs(&m_lock);
    // Room for 20 encoder frames of PCM. onAudioData drops a block that does not fit, so this
    // bounds how far the sound can lag behind.
    m_buff_pcm = new RingBuffer(static_cast<uint32_t>(kRingFrames * frameBytes));
    m_inpt_len = frameBytes;
    m_pcmFrame = new uint8_t[frameBytes];
  }
  m_dropAudioCount.store(0);
  m_outputFrames.store(0);
  m_outputBytes.store(0);
  // Set before the thread starts: Run would leave its loop at 0 and begin a reconnection at 1.
  m_status.store(3);

  auto* thread = new rtcbase::RtThread();
  thread->SetName(kThreadName, this);
  // Stored before Start, so that isEncodeThread and the checks in init and uninit recognise the
  // thread from its first report on.
  m_castThread.store(thread);
  thread->Start(this);
  CAST_LOG(LS_INFO) << "end. m_buff_pcm=" << kRingFrames * frameBytes << ",m_pts_begin=" << m_pts_begin
                    << " this=" << this;
  return 0;
}

void MediaLivecast::uninit() {
  rtcbase::RtThread* thread = m_castThread.load();
  if (thread && thread->isCurrent()) {
    // Called from a report on the encode thread: its loop ends when the report
    // returns; the connection goes now, the rest when the thread is reaped.
    CAST_LOG(LS_INFO) << "stop from the encode thread. m_status=" << m_status.load() << " this=" << this;
    m_status.store(0);
    if (IRtmpPusher* pusher = m_rtmppusher.load()) pusher->disconnect();
    return;
  }
  // A start on another thread holds the run lock through its connect.
  cutConnect();
  std::lock_guard<std::mutex> run(m_runMutex);
  // Status 0 alone does not mean there is nothing to do: after endItself the thread, encoder and
  // pusher still exist and have to be freed here.
  if (m_status.load() == 0 && !m_castThread.load() && !m_mediaEnc.load() && !m_rtmppusher.load()) {
    CAST_LOG(LS_INFO) << "livecast has stopPublish." << " this=" << this;
    return;
  }
  CAST_LOG(LS_INFO) << "begin... m_status=" << m_status.load() << " this=" << this;
  // The order matters. Run leaves its loop once the status is 0, and closing the pusher ends a
  // connect that would hold the thread up. The encoder is released after the thread has stopped,
  // since the encode thread uses it without a lock.
  m_status.store(0);
  // A reconnection under way on the encode thread ends at once, and none
  // starts after this.
  if (IRtmpPusher* pusher = m_rtmppusher.load()) pusher->close();
  if (thread) thread->Stop();
  CAST_LOG(LS_INFO) << "m_castThread has stop." << " this=" << this;
  if (MediaEncImp* enc = m_mediaEnc.load()) enc->Release();
  if (IRtmpPusher* pusher = m_rtmppusher.load()) pusher->disconnect();
  CAST_LOG(LS_INFO) << "m_rtmppusher has stop." << " this=" << this;
  releaseAll();
  CAST_LOG(LS_INFO) << "end." << " this=" << this;
}

void MediaLivecast::cutConnect() {
  std::lock_guard<std::mutex> g(m_pusherMutex);
  // Counted even when there is no pusher yet, so that a start which has not stored one notices the
  // cut when it does.
  m_cuts.fetch_add(1);
  IRtmpPusher* pusher = m_rtmppusher.load();
  // Status 1: starting or reconnecting. The pusher connects no more; the
  // stop that follows ends the pipeline.
  if (pusher && m_status.load() == 1) {
    CAST_LOG(LS_INFO) << "connect under way cut." << " this=" << this;
    pusher->close();
  }
}

void MediaLivecast::releaseAll() {
  // Each pointer is swapped for null before its object is deleted, so a repeated call finds
  // nothing left to free. The thread goes first because it uses all the rest.
  rtcbase::RtThread* thread = m_castThread.exchange(nullptr);
  if (thread) {
    thread->Stop();
    delete thread;
  }
  // The push thread ends inside the pusher's destructor; it calls onDisconnect
  // without any lock of ours.
  IRtmpPusher* pusher = nullptr;
  {
    std::lock_guard<std::mutex> g(m_pusherMutex);
    pusher = m_rtmppusher.exchange(nullptr);
  }
  delete pusher;
  RingBuffer* ring = nullptr;
  uint8_t* pcm = nullptr;
  qorin::zmt::IVideoFrame* frame = nullptr;
  {
    // The pointers are detached under the lock and freed after it, so that the audio and render
    // threads see null and do not wait for the deletions.
    CritScope cs(&m_lock);
    ring = m_buff_pcm;
    m_buff_pcm = nullptr;
    pcm = m_pcmFrame;
    m_pcmFrame = nullptr;
    m_inpt_len = 0;
    frame = m_videoFrame;
    m_videoFrame = nullptr;
    m_hasNewFrame.store(false);
    m_silence.clear();
    m_silence.shrink_to_fit();
    m_stereo.clear();
    m_stereo.shrink_to_fit();
  }
  delete ring;
  delete[] pcm;
  delete frame;
  // Deleted after the pusher, which was given this encoder's bitrate listener.
  delete m_mediaEnc.exchange(nullptr);
}

// ------------------------------------------------------------------------ input

void MediaLivecast::onAudioData(int64_t, const void* data, unsigned int length) {
  if (!isRunning() || !m_castThread.load() || !data || length == 0) return;
  const bool mute = m_muteAudio.load();
  CritScope cs(&m_lock);
  if (!m_buff_pcm) {
    ZMT_LOG_FAILED("NULL == m_buff_pcm");
    return;
  }
  const uint8_t* block = static_cast<const uint8_t*>(data);
  // An odd trailing byte is cut off: 961 bytes become 960.
  uint32_t len = length & ~1u;  // whole 16-bit samples
  // Muted blocks are replaced by zeros instead of skipped, so the encoder keeps getting sound at
  // the same pace and the sample-counted audio stamps go on.
  if (mute) {
    // As long as the longest block muted so far.
    if (m_silence.size() < len) m_silence.assign(len, 0);
    block = m_silence.data();
  }
  if (m_channels == 2) {
    // The room's sound is mono: each sample goes to both channels.
    m_stereo.resize(static_cast<size_t>(len) * 2);
    // i counts bytes, two per sample. Samples A B (4 bytes) become A A B B (8 bytes): A is written
    // at 0 and 2, B at 4 and 6.
    for (uint32_t i = 0; i < len; i += 2) {
      std::memcpy(&m_stereo[i * 2], block + i, 2);
      std::memcpy(&m_stereo[i * 2 + 2], block + i, 2);
    }
    block = m_stereo.data();
    len *= 2;
  }
  // Checked with the stereo length, since that is what goes into the ring. A block that does not
  // fit is dropped whole, which keeps samples and channels aligned; one drop in 51 is logged.
  if (m_buff_pcm->freeSpace() < len) {
    const int64_t dropped = m_dropAudioCount.fetch_add(1) + 1;
    if (dropped % kDropLogEvery == 0) {
      CAST_LOG(LS_WARNING) << "buffer full, drop audio sample: " << dropped << " this=" << this;
    }
    return;
  }
  const uint32_t written = m_buff_pcm->write(block, len);
  if (written < len) {
    CAST_LOG(LS_WARNING) << "len=" << len << ",ret=" << written << " this=" << this;
  }
}

// A later request replaces one not yet applied. Sizes that are not positive are ignored, which
// leaves 0 free to mean that nothing is pending in m_pendingSize.
int MediaLivecast::SetSize(int width, int height) {
  CAST_LOG(LS_INFO) << "width=" << width << ",height=" << height << " this=" << this;
  // The encode thread applies it before its next picture.
  if (width > 0 && height > 0) m_pendingSize.store(packSize(width, height));
  return 0;
}

void MediaLivecast::RenderFrame(const qorin::zmt::IVideoFrame* frame) {
  if (!isRunning() || !frame) return;
  const int64_t pts = frame->GetTimeStamp();
  {
    CritScope cs(&m_lock);
    // These comparisons choose a log line and reject no picture. The stamps sent out come from
    // nowUs, not from this timestamp.
    if (pts - m_prePts > 1000000000LL) {
      CAST_LOG(LS_INFO) << "mixer onVideoData 1s pts=" << pts << ",pre_pts=" << m_prePts << " this=" << this;
    } else if (pts == m_prePts) {
      CAST_LOG(LS_INFO) << "mixer onVideoData =p pts=" << pts << " this=" << this;
    } else if (pts < m_prePts) {
      CAST_LOG(LS_INFO) << "mixer onVideoData <p pts=" << pts << ",pre_pts=" << m_prePts << " this=" << this;
    }
    m_prePts = pts;
  }
  if (!m_castThread.load()) return;
  // The caller keeps its frame; the pipeline owns the copy. With a single slot, a picture the
  // encoder did not get to is replaced by the newer one. Copying and deleting happen outside the
  // lock to keep it short.
  qorin::zmt::IVideoFrame* copy = frame->Copy();
  qorin::zmt::IVideoFrame* old = nullptr;
  {
    CritScope cs(&m_lock);
    old = m_videoFrame;
    m_videoFrame = copy;
    m_hasNewFrame.store(true);
  }
  delete old;
}

// ------------------------------------------------------------------ encode thread

void MediaLivecast::Run(rtcbase::RtThread* thread) {
  const std::string name = thread->name();
  CAST_LOG(LS_INFO) << "livecast thread begin. name:" << name << " this=" << this;
  while (isRunning()) {
    // Encoding goes on below during a reconnection, with the output dropped in the onEncoded
    // callbacks. The ring therefore keeps draining and no old sound piles up for the new
    // connection.
    if (m_status.load() == 1) reconnectStep();
    if (!isRunning()) break;
    const bool audio = encodeAudio();
    if (!isRunning()) break;
    const bool video = encodeVideo();
    // Sleeps when neither step did any work; while input keeps coming the loop runs on at once.
    if (!audio && !video) rtcbase::RtThread::sleepMs(kIdleSleepMs);
  }
  CAST_LOG(LS_INFO) << "livecast thread end. name:" << name << " this=" << this;
}

void MediaLivecast::OnMessage(rtcbase::RtMessage* msg) {
  if (!msg) return;
  if (msg->message_id == kMsgVideoStep) encodeVideo();
  if (msg->message_id == kMsgAudioStep) encodeAudio();
}

// Drains every whole frame waiting in the ring and leaves a shorter remainder for the next call.
// Returns whether at least one frame was encoded, which tells Run not to sleep.
bool MediaLivecast::encodeAudio() {
  MediaEncImp* enc = m_mediaEnc.load();
  if (!enc) return false;
  bool encoded = false;
  for (;;) {
    int len = 0;
    {
      CritScope cs(&m_lock);
      if (!m_buff_pcm || m_buff_pcm->size() < static_cast<uint32_t>(m_inpt_len) || m_inpt_len <= 0) break;
      const uint32_t got = m_buff_pcm->read(m_pcmFrame, static_cast<uint32_t>(m_inpt_len));
      if (got < static_cast<uint32_t>(m_inpt_len)) {
        CAST_LOG(LS_WARNING) << "m_buff_pcm get_data, m_inpt_len=" << m_inpt_len << ",ret=" << got << " this=" << this;
        break;
      }
      len = m_inpt_len;
    }
    // m_pcmFrame is written only here and under the lock above.
    enc->EncodePcm(m_pcmFrame, len);
    encoded = true;
    // Checked after each frame, so that a stop does not wait for a full ring to be encoded.
    if (!isRunning()) break;
  }
  return encoded;
}

bool MediaLivecast::encodeVideo() {
  MediaEncImp* enc = m_mediaEnc.load();
  if (!enc) return false;
  // Taking and clearing in one step means a SetSize that arrives during the change stays pending
  // for the next pass.
  const uint64_t pending = m_pendingSize.exchange(0);
  if (pending != 0 && !applyVideoSize(static_cast<int>(pending >> 32), static_cast<int>(pending & 0xFFFFFFFFu))) {
    return false;
  }
  if (!m_hasNewFrame.load()) return false;
  qorin::zmt::IVideoFrame* frame = nullptr;
  {
    CritScope cs(&m_lock);
    if (!m_videoFrame) return false;
    frame = m_videoFrame->Copy();
    // Cleared under the lock RenderFrame sets it in, so a picture stored just afterwards raises it
    // again. The picture itself stays in the slot but is not encoded twice.
    m_hasNewFrame.store(false);
  }
  // The picture's own size has the last word: after SetSize(1280, 720), a 640x360 picture moves
  // the encoder on to 640x360.
  bool ok = applyVideoSize(static_cast<int>(frame->GetWidth()), static_cast<int>(frame->GetHeight()));
  if (ok) enc->encodeVideoFrame(frame);
  delete frame;
  return ok;
}

bool MediaLivecast::applyVideoSize(int width, int height) {
  MediaEncImp* enc = m_mediaEnc.load();
  // An unchanged size returns here, which spares the encoder a re-open for each picture.
  if (!enc || (enc->videoWidth() == width && enc->videoHeight() == height)) return true;
  CAST_LOG(LS_INFO) << "video size " << enc->videoWidth() << "x" << enc->videoHeight() << " -> " << width << "x"
                    << height << " this=" << this;
  enc->setVideoSize(width, height);
  if (enc->hasVideoEncoder()) return true;
  CAST_LOG(LS_ERROR) << "the encoder cannot be re-opened at " << width << "x" << height << " this=" << this;
  // By the time false is returned the status is 0 and the owner has been told, so callers just
  // back out.
  endItself(kFailed);
  return false;
}

void MediaLivecast::onEncodedSpsPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) {
  // Output made while the status is 1 or 0 is dropped before it is stamped or counted.
  if (m_status.load() != 3) return;
  IRtmpPusher* pusher = m_rtmppusher.load();
  if (!pusher) return;
  pusher->send264spspps((nowUs() - m_pts_begin) / 1000, sps, spsLen, pps, ppsLen);
  updatePublishStats(spsLen + ppsLen, true);
}

void MediaLivecast::onEncodedVideo(const uint8_t* data, int length, bool keyFrame) {
  if (m_status.load() != 3 || !data || length <= 0) return;
  IRtmpPusher* pusher = m_rtmppusher.load();
  if (!pusher) return;
  const int64_t videoUs = nowUs() - m_pts_begin;
  // The distance as the 32-bit value the stamps are sent as.
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(videoUs - m_audioPts));
  // The limit is 196608 us. With video at 5000000 and audio at 4700000 the gap is 300000, so the
  // audio clock restarts at 5000000 and the next AAC frame at 48000 Hz gets 5021333. Without sound
  // m_audioPts stands still and is pulled forward whenever the gap passes the limit again.
  if (std::abs(static_cast<int64_t>(diff)) > kAudioRealignUs) {
    CAST_LOG(LS_INFO) << "reset audio pts. pts: begin=" << m_pts_begin << ",pts_audio=" << m_audioPts
                      << ",pts_video=" << videoUs << ", diff=" << diff << " this=" << this;
    m_audioStarted = true;
    m_audioBaseUs = videoUs;
    m_audioSamples = 0;
    m_audioPts = videoUs;
  }
  pusher->send264Frame(videoUs / 1000, data, length, keyFrame);
  updatePublishStats(length, true);
}

void MediaLivecast::onEncodedAudio(const uint8_t* data, int length) {
  if (m_status.load() != 3 || !data || length <= 0) return;
  IRtmpPusher* pusher = m_rtmppusher.load();
  if (!pusher) return;
  // The first frame takes the current time as its base, later ones add 1024 samples. At 44100 Hz
  // with base 0 the stamps are 0, 23219 and 46439 us, sent as 0, 23 and 46 ms. Dividing the
  // running total keeps rounding errors from adding up.
  if (m_audioStarted) {
    m_audioSamples += kAacFrameSamples;
  } else {
    m_audioStarted = true;
    m_audioBaseUs = nowUs() - m_pts_begin;
    m_audioSamples = 0;
  }
  // Counted in samples, so the stamps never drift from the rate.
  m_audioPts = m_audioBaseUs + m_audioSamples * 1000000 / m_sampleRate;
  pusher->sendAacFrame(m_audioPts / 1000, data, length);
  updatePublishStats(length, false);
}

void MediaLivecast::updatePublishStats(int bytes, bool countFrame) {
  // Relaxed order is enough: these totals are plain counters that no other data depends on.
  m_outputBytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
  if (countFrame) m_outputFrames.fetch_add(1, std::memory_order_relaxed);
  if (countFrame) ++m_statsFrames;
  m_statsBytes += bytes;
  const uint64_t now = static_cast<uint64_t>(CRtTimeValue::Time());
  const uint64_t spanMs = now - m_statsStart;
  if (spanMs > kStatsWindowMs) {
    // The window closes with the first output after it, which a busy encode
    // thread gives late: the rates are over the window's own length, not a
    // nominal one (more pictures than the mixer makes would be reported).
    const int64_t span = static_cast<int64_t>(spanMs);
    // Adding span / 2 rounds to the nearest whole number. 46 pictures in 3100 ms give (46000 +
    // 1550) / 3100 = 15; 200000 bytes give (1600000 + 1550) / 3100 = 516, bits per millisecond
    // being kbit/s.
    const int fps = static_cast<int>((static_cast<int64_t>(m_statsFrames) * 1000 + span / 2) / span);
    const int kbps = static_cast<int>((m_statsBytes * 8 + span / 2) / span);
    if (m_owner) m_owner->onPipelineStats(fps, kbps);
    m_statsStart = now;
    m_statsFrames = 0;
    m_statsBytes = 0;
  }
}

// ------------------------------------------------------------------ reconnection

void MediaLivecast::onDisconnect(int result) {
  // Only a running pipeline moves to reconnecting. A plain store could bring a stopped one back to
  // life. When the exchange fails, expected holds the status found, which the check below uses.
  int expected = 3;
  if (m_status.compare_exchange_strong(expected, 1)) {
    // Output is dropped from now on; the encode thread reconnects.
    CAST_LOG(LS_INFO) << "disconnect result:" << result << " this=" << this;
    return;
  }
  if (expected == 0) {
    CAST_LOG(LS_WARNING) << "live cast status is uninit,while rtmp onDisconnect function callback, disconnect result:"
                         << result << " this=" << this;
  }
}

void MediaLivecast::reconnectStep() {
  const int64_t nowMs = CRtTimeValue::Time();
  // First pass after a lost connection. The default policy's delay 0 is 0 ms, so the first attempt
  // follows in this same call.
  if (!m_reconnecting) {
    m_reconnecting = true;
    m_attempt = 0;
    m_nextAttemptMs = nowMs + m_policy.delayMs(0);
  }
  // Returns instead of sleeping, so that the encode thread goes on draining input between
  // attempts.
  if (nowMs < m_nextAttemptMs) return;
  IRtmpPusher* pusher = m_rtmppusher.load();
  MediaEncImp* enc = m_mediaEnc.load();
  if (!pusher || !enc) return;
  const int rv = pusher->connectUrl(m_pushUrl);
  if (m_status.load() != 1) return;  // stopped meanwhile
  if (rv == 0) {
    pusher->setBitrateListener(enc->bitrateListener());
    // A player joining the new connection needs a picture it can start from.
    enc->requestKeyFrame();
    m_reconnecting = false;
    // Exchanged rather than stored, so that a stop arriving just now keeps its 0.
    int expected = 1;
    m_status.compare_exchange_strong(expected, 3);
    CAST_LOG(LS_INFO) << "reconnect rtmp server success. m_status:" << m_status.load() << ",attempt=" << m_attempt
                      << " this=" << this;
    // Recovery is reported only as the counterpart of an error; a first attempt that succeeds
    // stays silent. Clearing the flag readies it for the next loss.
    if (m_errorReported) {
      m_errorReported = false;
      if (m_owner) m_owner->onPipelineRecovered();
    }
    return;
  }
  CAST_LOG(LS_WARNING) << "reconnect rtmp server failed. ret:" << rv << ",attempt=" << m_attempt << " this=" << this;
  ++m_attempt;
  // One report per lost connection, however many attempts follow. The owner may call uninit from
  // inside it, hence the status check right after.
  if (m_attempt == 1) {
    m_errorReported = true;
    if (m_owner) m_owner->onPipelineError(kFailed);
    if (m_status.load() != 1) return;
  }
  const int delay = m_policy.delayMs(m_attempt);
  // With the default six delays, failures 1 to 5 wait 500, 1000, 2000, 4000 and 8000 ms; after the
  // sixth, delayMs(6) answers -1 and the publication ends.
  if (delay < 0) {
    CAST_LOG(LS_WARNING) << "reconnect given up after " << m_attempt << " attempts." << " this=" << this;
    endItself(kFailed);
    return;
  }
  // Counted from the end of the failed attempt, which may have taken its
  // connection time-out.
  m_nextAttemptMs = CRtTimeValue::Time() + delay;
}

void MediaLivecast::endItself(int code) {
  // The status goes first, so that Run leaves its loop and further output is dropped. The owner is
  // told last, when connection and encoder are already shut down. The objects stay allocated,
  // because this runs on the thread that releaseAll has to stop.
  m_status.store(0);
  if (IRtmpPusher* pusher = m_rtmppusher.load()) pusher->disconnect();
  if (MediaEncImp* enc = m_mediaEnc.load()) enc->Release();
  if (m_owner) m_owner->onPipelineEnded(code);
}

}  // namespace rtcimp
