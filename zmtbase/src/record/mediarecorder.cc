/*
 * Records one video and one audio input, either into a file or as packets to a sink. The input
 * methods copy their data into a bounded queue, and one worker thread takes it from there, so
 * encoding and writing never run on the caller's thread. Video is passed through as it came or
 * decoded and encoded again; sound is encoded to AAC. The recording begins at a key frame, or with
 * sound alone when none comes in time, and that moment is zero for both streams. stop() lets the
 * worker drain the queue and close the recording, then returns its result.
 */
#include "zmtbase/recorder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "../codec/h264decoder.h"
#include "../runtime/threadstarter.h"
#include "avfilewriter.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/aacencoder.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/clock.h"
#include "zmtbase/videoencoder.h"
#include "zmtbase/videoframe.h"

namespace rtcbase {

namespace {

constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 1;
constexpr int kAacFrame = 1024;
constexpr size_t kAdtsHeader = 7;
// Counts video and audio items together.
constexpr size_t kMaxQueued = 400;
constexpr int kKeyAskIntervalMs = 500;

// SPS and PPS of an access unit, each after a 4-byte start code.
std::vector<uint8_t> parameterSets(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  size_t i = 0;
  auto startAt = [&](size_t k) { return k + 3 <= n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; };
  while (i + 3 <= n && !startAt(i)) ++i;
  // Each round takes one NAL unit, from behind its start code to the next start code or the end of
  // the data.
  while (i + 3 <= n) {
    size_t begin = i + 3;
    size_t end = begin;
    while (end + 3 <= n && !startAt(end)) ++end;
    if (end + 3 > n) end = n;
    // A NAL unit does not end in a zero byte, so cutting zeros loses nothing. In 00 00 00 01 67 ..
    // 00 00 00 01 68 the search stops at the second of the three later zeros, and the first is cut
    // here.
    size_t stop = end;
    while (stop > begin && p[stop - 1] == 0) --stop;  // the zero of a following 4-byte start code
    if (stop > begin) {
      // The low five bits are the unit type: 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS), while 0x65
      // gives 5, a key picture's slice, and is left out.
      const int type = p[begin] & 0x1F;
      if (type == 7 || type == 8) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), p + begin, p + stop);
      }
    }
    i = end;
  }
  return out;
}

int64_t nsToMs(int64_t ns) { return ns / 1000000; }

}  // namespace

// Held by shared_ptr from both the MediaRecorder and the worker's closure, so it outlives
// whichever ends first. Exactly one of file and sink is set, before the worker starts.
struct MediaRecorder::Impl : public EncodedImageCallback {
  struct Item {
    bool video = false;
    // Set when video was dropped just before this item, so what follows may refer to pictures that
    // are gone.
    bool gapBefore = false;
    std::string source;
    std::vector<uint8_t> data;
    std::vector<int16_t> pcm;
    int64_t ns = 0;
    bool key = false;
    int width = 0;
    int height = 0;
  };

  Impl(const std::string& recorderId, const RecorderOptions& options) : id(recorderId), opt(options) {}
  ~Impl() override {
    if (sws) sws_freeContext(sws);
    if (aac) AACCodecFactory::DestroyeEncoder(aac);
  }

  // ---- any thread ----

  void push(Item&& item) {
    std::lock_guard<std::mutex> g(mutex);
    if (stopping) return;
    // When full, the new item is dropped and the queued ones stay. For video, the gap is marked on
    // the next picture that gets in, and the worker then waits for a key frame.
    if (queue.size() >= kMaxQueued) {
      if (item.video) {
        ++stats.videoDropped;
        gap = true;
      } else {
        ++stats.audioDropped;
      }
      return;
    }
    if (item.video) {
      item.gapBefore = gap;
      gap = false;
    }
    queue.push_back(std::move(item));
    cv.notify_one();
  }

  int stop() {
    {
      std::lock_guard<std::mutex> g(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (std::this_thread::get_id() == workerId.load()) {
      // Inside a delivery: nothing more is handed on; the thread ends by itself.
      silenced = true;
      return kOk;
    }
    // The thread's last work is encoding, writing and packet calls (render
    // calls, which never wait for an SDK thread), so it ends by itself.
    MayWaitForOtherThread("a recorder's last packets", WaitFor::kCallUnderWay);
    // Several threads may stop at once: the first joins while the others wait here, then find
    // nothing to join. Each reads result only after the worker has ended.
    std::lock_guard<std::mutex> g(joinMutex);
    if (worker.joinable()) worker.join();
    return result;
  }

  // ---- the recorder's thread ----

  void run() {
    workerId = std::this_thread::get_id();
    while (true) {
      Item item;
      {
        std::unique_lock<std::mutex> lk(mutex);
        cv.wait(lk, [&] { return stopping || !queue.empty(); });
        // The wait ends with an empty queue only when stopping, so whatever was queued before
        // stop() is still worked off.
        if (queue.empty()) break;
        item = std::move(queue.front());
        queue.pop_front();
      }
      // Items are still taken out, unprocessed, so the queue empties and the loop can end.
      if (failed || silenced) continue;
      if (item.video)
        video(item);
      else
        audio(item);
    }
    finish();
    // Nothing of the recorder calls the sink after this.
    if (sink) sink->onRecorderEnded(id);
  }

  // Takes the mutex because stats() reads the counters from other threads; the caller must not
  // hold it already.
  void count(uint64_t Stats::*field) {
    std::lock_guard<std::mutex> g(mutex);
    ++(stats.*field);
  }

  // Asks at most once in 500 ms, however many pictures are dropped meanwhile. keyAsked lets the
  // first request through whatever the clock says.
  void askKeyFrame() {
    if (!opt.keyFrameNeeded) return;
    const int64_t now = GetClock().NowMs();
    if (keyAsked && now - lastKeyAskMs < kKeyAskIntervalMs) return;
    keyAsked = true;
    lastKeyAskMs = now;
    opt.keyFrameNeeded();
  }

  void video(Item& it) {
    if (audioOnly) {
      count(&Stats::videoDropped);
      return;
    }
    if (it.gapBefore) waitingKey = true;
    // Pictures of another source cannot build on those of the last one, so both the wait for a key
    // frame and the decoder start afresh.
    if (it.source != source) {
      source = it.source;
      waitingKey = true;
      decoder.reset();
    }
    // From here on the decoder itself tells when it needs a key frame, so the checks below are for
    // passing through only.
    if (opt.continueDecode) {
      reencode(it);
      return;
    }
    if (waitingKey && !it.key) {
      count(&Stats::videoDropped);
      askKeyFrame();
      return;
    }
    // Only a file is bound to one size; a sink is told the size with each packet.
    if (file && started && (it.width != videoWidth || it.height != videoHeight)) {
      // A file keeps the size it started with.
      if (!sizeWarned) {
        ZMT_LOG(LS_WARNING) << "recorder " << id << ": pictures of " << it.width << "x" << it.height
                            << " dropped, the file is " << videoWidth << "x" << videoHeight;
      }
      sizeWarned = true;
      // Later pictures may refer to the one dropped here, so even a return to the right size has
      // to begin with a key frame.
      waitingKey = true;
      count(&Stats::videoDropped);
      return;
    }
    waitingKey = false;
    picture(it.data.data(), it.data.size(), it.ns, it.key, it.width, it.height);
  }

  // Decodes one access unit, scales it if needed and encodes it; the result comes back through
  // Encoded() and goes on to picture(), like a passed-through one.
  void reencode(const Item& it) {
    std::shared_ptr<const I420Buffer> decoded;
    H264Decoder::Result r = decoder.decode(it.data.data(), it.data.size(), it.ns, &decoded);
    if (r == H264Decoder::kWaitingForKeyFrame || r == H264Decoder::kError) {
      count(&Stats::videoDropped);
      askKeyFrame();
      return;
    }
    if (r != H264Decoder::kDecoded || !decoded) return;
    // Opened at the first decoded picture. The size is then fixed, and pictures of other sizes are
    // scaled to it.
    if (!encoder && !openEncoder(static_cast<int>(decoded->GetWidth()), static_cast<int>(decoded->GetHeight()))) {
      failed = true;
      result = kFailed;
      return;
    }
    const I420Buffer* in = decoded.get();
    I420Buffer scaled(encWidth, encHeight);
    if (static_cast<int>(in->GetWidth()) != encWidth || static_cast<int>(in->GetHeight()) != encHeight) {
      // Returns the same context while the sizes stay the same and replaces it when the input size
      // changes.
      sws = sws_getCachedContext(sws, static_cast<int>(in->GetWidth()), static_cast<int>(in->GetHeight()),
                                 AV_PIX_FMT_YUV420P, encWidth, encHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
      if (!sws) return;
      const uint8_t* src[3] = {in->GetYPlane(), in->GetUPlane(), in->GetVPlane()};
      const int srcPitch[3] = {static_cast<int>(in->GetYPitch()), static_cast<int>(in->GetUPitch()),
                               static_cast<int>(in->GetVPitch())};
      uint8_t* dst[3] = {scaled.MutableYPlane(), scaled.MutableUPlane(), scaled.MutableVPlane()};
      const int dstPitch[3] = {static_cast<int>(scaled.GetYPitch()), static_cast<int>(scaled.GetUPitch()),
                               static_cast<int>(scaled.GetVPitch())};
      sws_scale(sws, src, srcPitch, 0, static_cast<int>(in->GetHeight()), dst, dstPitch);
      // The scaled copy needs the capture time too, since picture() reckons its pts from the time
      // that comes with the encoded image.
      scaled.SetTimeStamp(in->GetTimeStamp());
      in = &scaled;
    }
    encoder->Encode(*in, false);
  }

  bool openEncoder(int width, int height) {
    // 4:2:0 needs even sides. A picture's odd side is rounded up (641 gives 642), an odd one from
    // the options down (641 gives 640).
    encWidth = (opt.width > 0 ? opt.width : width + 1) & ~1;
    encHeight = (opt.height > 0 ? opt.height : height + 1) & ~1;
    const int fps = opt.fps > 0 ? opt.fps : 25;
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    codec.width = encWidth;
    codec.height = encHeight;
    codec.maxFramerate = static_cast<unsigned>(fps);
    // Without a set rate it grows with the pixels per second: 1280x720 at 25 gives 2304 kbit/s,
    // while 320x180 would give 144 and is raised to 150.
    codec.startBitrate = static_cast<unsigned>(
        opt.videoKbps > 0 ? opt.videoKbps : std::max<int64_t>(150, int64_t(encWidth) * encHeight * fps / 10000));
    // Counted in frames, so a key frame comes about every two seconds.
    codec.H264.keyFrameInterval = 2 * fps;
    encoder.reset(Base_CreateVideoEncoder(kVideoCodecH264, false));
    if (!encoder || encoder->RegisterEncodeCompleteCallback(this) != 0 || encoder->InitEncode(&codec, 1, 0) != 0) {
      ZMT_LOG(LS_ERROR) << "recorder " << id << ": cannot encode " << encWidth << "x" << encHeight;
      encoder.reset();
      return false;
    }
    return true;
  }

  // The re-encoded pictures, inside encoder->Encode.
  int Encoded(const EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) override {
    picture(image.buffer, image.length, image.timestampNs, image.frameType == kKeyFrame, image.width, image.height);
    return 0;
  }

  // Both video paths end here. The first key frame starts the recording, and pictures before it
  // are passed over.
  void picture(const uint8_t* data, size_t size, int64_t ns, bool key, int width, int height) {
    if (!started) {
      if (!key) return;
      if (!start(data, size, ns, width, height)) return;
    }
    int64_t pts = nsToMs(ns - baseNs);
    // Times must rise strictly: a picture at 40 ms after one at 40 ms goes out as 41. One from
    // before the start is moved up in the same way.
    if (pts <= lastVideoPts) pts = lastVideoPts + 1;
    // The time to the next picture is not known yet, so the distance from the last one is written
    // as the duration.
    if (lastVideoPts >= 0) videoIntervalMs = pts - lastVideoPts;
    lastVideoPts = pts;
    if (file) {
      if (!file->writeVideo(data, size, pts, videoIntervalMs, key)) fail();
    } else if (!silenced) {
      rtcimp::CallAppRender(
          [&] { sink->onVideoPacket(id, data, static_cast<int64_t>(size), pts, kRecordCodecH264, key, width, height); });
    }
    count(&Stats::videoPackets);
  }

  void audio(Item& it) {
    if (started) {
      if (cutToStart(it)) encodeAudio(it);
      return;
    }
    // Until the recording starts, sound is kept, because it may belong to the time after a key
    // frame still on its way.
    pending.push_back(std::move(it));
    // The wait is measured in capture time between the oldest and newest kept block, not by a
    // clock. With videoWaitMs at 0 the first block starts the recording at once.
    if (pending.back().ns - pending.front().ns >= static_cast<int64_t>(opt.videoWaitMs) * 1000000) startAudioOnly();
  }

  void startAudioOnly() {
    if (pending.empty()) return;
    ZMT_LOG(LS_INFO) << "recorder " << id << ": no key frame came, recording audio only";
    // Final: from now on video() drops every picture, even a key frame, as the header is written
    // without a video stream.
    audioOnly = true;
    start(nullptr, 0, pending.front().ns, 0, 0);
  }

  // Opens the recording at a key frame (data) or, without one, for audio only.
  bool start(const uint8_t* key, size_t keySize, int64_t ns, int width, int height) {
    // The encoder comes first because the file header needs its AudioSpecificConfig. It is made
    // even if no sound has come yet, and a file always gets an audio stream.
    aac = AACCodecFactory::CreateEncoder(kAudioRate, kAudioChannels, opt.audioBitrate);
    if (!aac) {
      fail();
      return false;
    }
    if (file) {
      AvFileWriter::Audio a;
      a.sampleRate = kAudioRate;
      a.channels = kAudioChannels;
      a.config.resize(2);
      aac->GetAudioSpecificConfig(a.config.data(), 2);
      AvFileWriter::Video v;
      if (key) {
        v.width = width;
        v.height = height;
        v.parameterSets = parameterSets(key, keySize);
      }
      if (!file->begin(key ? &v : nullptr, &a)) {
        fail();
        return false;
      }
    }
    started = true;
    // Has to be set before the kept sound is gone through, as cutToStart() and encodeAudio()
    // measure from it.
    baseNs = ns;
    videoWidth = width;
    videoHeight = height;
    // Audio from the start of the recording on.
    std::deque<Item> early;
    early.swap(pending);
    for (Item& it : early) {
      if (cutToStart(it)) encodeAudio(it);
    }
    return true;
  }

  // Cuts what a block holds from before the recording's start, whether it
  // came before the start or after it (sound later than the pictures); false
  // when nothing is left.
  bool cutToStart(Item& it) const {
    const int64_t blockEnd = it.ns + static_cast<int64_t>(it.pcm.size()) * 1000000000 / kAudioRate;
    if (blockEnd <= baseNs) return false;
    if (it.ns < baseNs) {
      // A block of 480 samples (10 ms) that begins 4 ms before the start loses 192 samples and
      // keeps 288. The rest then counts as beginning exactly at the start.
      const size_t skip = static_cast<size_t>((baseNs - it.ns) * kAudioRate / 1000000000);
      it.pcm.erase(it.pcm.begin(), it.pcm.begin() + static_cast<std::ptrdiff_t>(std::min(skip, it.pcm.size())));
      it.ns = baseNs;
    }
    return !it.pcm.empty();
  }

  // Gathers samples of any block size into frames of 1024 and keeps the rest in partial. With
  // blocks of 480 the third makes 1440: one frame goes out and 416 samples stay.
  void encodeAudio(const Item& it) {
    if (!aac || it.pcm.empty()) return;
    if (!audioStarted) {
      audioStarted = true;
      // Only the first block's capture time enters the audio times; audioPacket() counts frames
      // from there.
      audioStartMs = std::max<int64_t>(0, nsToMs(it.ns - baseNs));
    }
    partial.insert(partial.end(), it.pcm.begin(), it.pcm.end());
    size_t used = 0;
    std::vector<uint8_t> out(static_cast<size_t>(aac->GetMaxEncodedBytes()));
    while (partial.size() - used >= static_cast<size_t>(kAacFrame)) {
      const int n = aac->Encode(0, reinterpret_cast<const uint8_t*>(partial.data() + used), kAacFrame,
                                static_cast<int>(out.size()), out.data());
      used += kAacFrame;
      if (n < 0) {
        count(&Stats::audioDropped);
        continue;
      }
      // Nothing is handed on unless there is data behind the 7-byte header, as when the encoder is
      // still holding back its first input.
      if (n > static_cast<int>(kAdtsHeader)) audioPacket(out.data(), static_cast<size_t>(n));
    }
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(used));
  }

  void audioPacket(const uint8_t* adts, size_t size) {
    // Reckoned from the frame count each time, so rounding does not add up. With a start at 20 ms,
    // the frame after three others is at 960 + 3072 = 4032 samples, or 84 ms.
    const int64_t samples = audioStartMs * kAudioRate / 1000 + audioFramesOut * kAacFrame;
    const int64_t pts = samples * 1000 / kAudioRate;
    ++audioFramesOut;
    if (file) {
      // The file takes the bare AAC frame with its time in samples; the sink gets the ADTS header
      // as well and the time in milliseconds.
      if (!file->writeAudio(adts + kAdtsHeader, size - kAdtsHeader, samples)) fail();
    } else if (!silenced) {
      rtcimp::CallAppRender([&] {
        sink->onAudioPacket(id, adts, static_cast<int64_t>(size), pts, kRecordCodecAac, kAudioRate, kAudioChannels);
      });
    }
    count(&Stats::audioPackets);
  }

  // Makes run() discard what is still queued and stop() return kFailed. The worker itself goes on
  // until it is stopped.
  void fail() {
    failed = true;
    result = kFailed;
  }

  void finish() {
    if (!failed && !silenced) {
      // A recording stopped before the wait for video was over still keeps its sound.
      if (!started && !pending.empty()) startAudioOnly();
      if (started && aac && audioStarted && !failed) {
        // Pads the last frame, then one silent frame pushes it out of the encoder.
        Item pad;
        // With 300 samples left this is 724 + 1024 zeros, which makes two frames; with none left
        // it is 1024, just the silent one.
        pad.pcm.assign((kAacFrame - partial.size() % kAacFrame) % kAacFrame + kAacFrame, 0);
        pad.ns = baseNs;
        encodeAudio(pad);
      }
    }
    if (file) {
      // No header was written, so the file holds nothing playable and is removed.
      if (!started) {
        file->abandon();
        ZMT_LOG(LS_INFO) << "recorder " << id << ": nothing was recorded, no file left";
      } else if (!file->finish()) {
        result = kFailed;
      }
    }
    ZMT_LOG(LS_INFO) << "recorder " << id << ": stopped, " << stats.videoPackets << " video and "
                     << stats.audioPackets << " audio packets";
  }

  const std::string id;
  const RecorderOptions opt;
  RecordPacketSink* sink = nullptr;
  std::unique_ptr<AvFileWriter> file;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> queue;
  bool stopping = false;
  bool gap = false;
  Stats stats;
  std::mutex joinMutex;
  std::thread worker;
  std::atomic<std::thread::id> workerId{};
  // Set when stop() is called on the worker itself: from then on no packet reaches the sink,
  // though onRecorderEnded() still comes.
  std::atomic<bool> silenced{false};
  int result = kOk;  // read after the join

  // The recorder's thread only.
  bool failed = false;
  bool started = false;
  bool audioOnly = false;
  int64_t baseNs = 0;
  std::string source;
  // True from the start, so a passed-through recording can only begin with a key frame.
  bool waitingKey = true;
  bool keyAsked = false;
  int64_t lastKeyAskMs = 0;
  int videoWidth = 0;
  int videoHeight = 0;
  bool sizeWarned = false;
  // -1 lets the first picture have time 0.
  int64_t lastVideoPts = -1;
  int64_t videoIntervalMs = 40;  // until two pictures tell
  H264Decoder decoder;
  std::unique_ptr<VideoEncoder> encoder;
  SwsContext* sws = nullptr;
  int encWidth = 0;
  int encHeight = 0;
  AudioEncoder* aac = nullptr;
  // Sound that came before the recording started; start() empties it.
  std::deque<Item> pending;
  std::vector<int16_t> partial;
  bool audioStarted = false;
  int64_t audioStartMs = 0;
  int64_t audioFramesOut = 0;
};

MediaRecorder::MediaRecorder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  std::shared_ptr<Impl> self = impl_;
  // The closure's own reference keeps the Impl alive even when the MediaRecorder is destroyed
  // inside a delivery.
  impl_->worker = rtcbase::MakeNamedThread("zmt recorder", [self] { self->run(); });
}

MediaRecorder::~MediaRecorder() {
  impl_->stop();
  std::lock_guard<std::mutex> g(impl_->joinMutex);
  // Destroyed inside a delivery: the thread ends on its own and keeps its state alive.
  if (impl_->worker.joinable()) impl_->worker.detach();
}

int MediaRecorder::Create(const std::string& path, const std::string& id, const RecorderOptions& options,
                          std::unique_ptr<MediaRecorder>* out) {
  if (!out) return kIllegalArgument;
  out->reset();
  if (path.empty() || AvFileWriter::FormatOf(path).empty()) {
    ZMT_LOG(LS_ERROR) << "recorder " << id << ": not an .mp4 or .flv path";
    return kIllegalArgument;
  }
  // The file is created before the thread, so a bad path fails here, in the caller's hands, and
  // not later in stop().
  auto file = std::make_unique<AvFileWriter>();
  if (!file->open(path)) {
    ZMT_LOG(LS_ERROR) << "recorder " << id << ": cannot create the file";
    return kFailed;
  }
  auto impl = std::make_shared<Impl>(id, options);
  impl->file = std::move(file);
  out->reset(new MediaRecorder(std::move(impl)));
  return kOk;
}

int MediaRecorder::Create(RecordPacketSink* sink, const std::string& id, const RecorderOptions& options,
                          std::unique_ptr<MediaRecorder>* out) {
  if (!out) return kIllegalArgument;
  out->reset();
  if (!sink) return kIllegalArgument;
  auto impl = std::make_shared<Impl>(id, options);
  impl->sink = sink;
  out->reset(new MediaRecorder(std::move(impl)));
  return kOk;
}

const std::string& MediaRecorder::id() const { return impl_->id; }

void MediaRecorder::inputVideo(const std::string& source, const uint8_t* data, size_t size, int64_t captureNs,
                               bool keyFrame, int width, int height) {
  if (!data || size == 0 || width <= 0 || height <= 0) return;
  Impl::Item it;
  it.video = true;
  it.source = source;
  // Copied, so the caller may reuse its buffer as soon as this returns.
  it.data.assign(data, data + size);
  it.ns = captureNs;
  it.key = keyFrame;
  it.width = width;
  it.height = height;
  impl_->push(std::move(it));
}

// Samples are taken as 48000 Hz mono, with captureNs the time of the first one; nothing here
// converts them.
void MediaRecorder::inputAudio(int64_t captureNs, const int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  Impl::Item it;
  it.pcm.assign(samples, samples + count);
  it.ns = captureNs;
  impl_->push(std::move(it));
}

int MediaRecorder::stop() { return impl_->stop(); }

MediaRecorder::Stats MediaRecorder::stats() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->stats;
}

}  // namespace rtcbase
