/*
 * Reads an RTSP stream over TCP on a thread of its own and hands video and audio, encoded or
 * decoded, to listeners, a render and capturers. start launches the thread and waits for the
 * result of open; the thread then reads packets, and video and audio pass each one out through
 * deliver, decoding when an output wants it. A setter swaps its output under mutex_ and then waits
 * on delivery_, so off the client's thread the old output is no longer in use when it returns.
 * stop and destroy raise stop_, which also breaks off blocking network calls, and then join.
 */
#include "zmtbase/rtspclient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "../capture/mediapipe.h"
#include "../codec/h264decoder.h"
#include "../runtime/threadstarter.h"
#include "ivideorender.h"
#include "rtspurl.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

using Clock = std::chrono::steady_clock;

// Covers the whole of open, probing included: the deadline is set once at its start and not
// renewed.
constexpr int kOpenTimeoutMs = 5000;
// A server silent this long is gone.
constexpr int kReadTimeoutMs = 5000;

// Codecs outside this list are still handed on encoded, marked rtsp_codec_unknown.
int rtspCodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return rtsp_codec_h264;
    case AV_CODEC_ID_OPUS: return rtsp_codec_opus;
    case AV_CODEC_ID_PCM_MULAW: return rtsp_codec_pcmu;
    case AV_CODEC_ID_PCM_ALAW: return rtsp_codec_pcma;
    case AV_CODEC_ID_AAC: return rtsp_codec_aac;
    default: return rtsp_codec_unknown;
  }
}

// Looks for the Annex B start code 00 00 01 and compares the low five bits of the byte after it:
// 0x67 & 0x1F is 7, a sequence parameter set. The bound i + 3 < n keeps that byte inside the
// buffer. A four-byte start code is found at its second zero.
bool hasNalType(const uint8_t* p, size_t n, int type) {
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if ((p[i + 3] & 0x1F) == type) return true;
      // Together with the loop's ++i this goes on at the NAL header byte.
      i += 2;
    }
  }
  return false;
}

// For example, 90000 ticks of 1/90000 s become 1000 ms.
int64_t toMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

// The reader thread alone uses the FFmpeg state, from open to close. Outputs may call back into
// the client while being served, so stop, destroy and the setters ask onOwnThread and do not wait
// there: they would be waiting for themselves.
class RtspClientImp : public RtspClient, private qorin::zmt::DestroyNotify::IListener {
 public:
  RtspClientImp() = default;
  ~RtspClientImp() override {
    // The thread must be done before the members it uses are destroyed. When run deletes the
    // client itself, the thread is already detached and nothing is joined.
    stopReading();
    if (render_) render_->RemoveDestroyNotify(this);
  }

  // ---- control ----

  int start(const std::string& url, const std::string& user, const std::string& password) override {
    if (!IsRtspUrl(url)) return rtcbase::kIllegalArgument;
    // From inside a callback, start would wait for an open result that only this same thread could
    // deliver.
    if (onOwnThread()) return rtcbase::kWrongState;
    // Held until open has answered, so that two callers cannot both launch a thread.
    std::unique_lock<std::mutex> joinLock(joinMutex_);
    if (running_) return rtcbase::kWrongState;
    if (thread_.joinable()) thread_.join();  // a run that ended by itself
    logUrl_ = RtspUrlForLog(url);
    stop_ = false;
    silenced_ = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Without this reset the wait below would return at once with the previous run's result.
      openResult_ = kOpening;
    }
    running_ = true;
    // The thread gets its own copy of the URL with the credentials; log lines use logUrl_.
    const std::string full = RtspUrlWithCredentials(url, user, password);
    thread_ = rtcbase::MakeNamedThread("zmt rtsp reader", [this, full] { run(full); });
    int result;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      // The thread keeps its own 5 s deadline; this only guards against a hang.
      if (!openCv_.wait_for(lk, std::chrono::milliseconds(kOpenTimeoutMs + 3000),
                            [&] { return openResult_ != kOpening; })) {
        openResult_ = rtcbase::kTimeout;
      }
      // Copied under the lock, so a late answer from the thread cannot change what start returns
      // after a timeout.
      result = openResult_;
    }
    if (result != rtcbase::kOk) {
      // A failed open leaves no thread behind: stop_ breaks off an open that is still hanging, and
      // the join lets a later start begin afresh.
      stop_ = true;
      thread_.join();
      running_ = false;
    }
    return result;
  }

  int stop() override {
    stop_ = true;
    // A callback cannot join its own thread. silenced_ makes deliver drop what is left of the
    // packet, and the read loop ends at its next check of stop_.
    if (onOwnThread()) {
      silenced_ = true;
      return rtcbase::kOk;
    }
    stopReading();
    return rtcbase::kOk;
  }

  bool isRunning() const override { return running_; }

  void destroy() {
    if (onOwnThread()) {
      // The thread frees the client once the current call has returned.
      stop_ = true;
      silenced_ = true;
      destroyRequested_ = true;
      return;
    }
    // Once this has joined, no code of the reader thread runs in the object being deleted.
    stopReading();
    delete this;
  }

  // ---- outputs ----

  int setVideoListener(IVideoListener* listener) override {
    set([&] { videoListener_ = listener; });
    return rtcbase::kOk;
  }
  int setAudioListener(IAudioListener* listener) override {
    set([&] { audioListener_ = listener; });
    return rtcbase::kOk;
  }
  int setRender(qorin::zmt::IVideoRender* render) override {
    qorin::zmt::IVideoRender* old = nullptr;
    set([&] {
      old = render_;
      render_ = render;
    });
    // The render's list of destroy listeners is the caller's thread's business.
    if (old && old != render) old->RemoveDestroyNotify(this);
    // Setting the same render again leaves its listener entry as it is.
    if (render && old != render) render->AddDestroyNotify(this);
    return rtcbase::kOk;
  }
  int setVideoCapture(FakeVideoCapturer* capturer) override {
    set([&] {
      // Only a different capturer has to wait for a key frame; setting the same one again goes on
      // in mid-stream.
      if (videoCapture_ != capturer) captureNeedsKey_ = true;
      videoCapture_ = capturer;
    });
    return rtcbase::kOk;
  }
  int setAudioCapture(FakeAudioCapturer* capturer) override {
    set([&] { audioCapture_ = capturer; });
    return rtcbase::kOk;
  }

  int enableVideoCallbackEncoded(bool enable) override {
    // The enable flags are read as packets arrive. Unlike the setters, these methods do not wait
    // for a call under way.
    videoEncoded_ = enable;
    return rtcbase::kOk;
  }
  int enableVideoCallbackYUV(bool enable) override {
    videoYuv_ = enable;
    return rtcbase::kOk;
  }
  int enableAudioCallbackEncoded(bool enable) override {
    audioEncoded_ = enable;
    return rtcbase::kOk;
  }
  int enableAudioCallbackPCM(bool enable) override {
    audioPcm_ = enable;
    return rtcbase::kOk;
  }

  Stats stats() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return stats_;
  }

 private:
  // Marks openResult_ as undecided. start waits for the value to change, so no result code may
  // equal it.
  static constexpr int kOpening = -1;

  // threadId_ holds the default id before the first run and after each run, which matches no
  // running thread.
  bool onOwnThread() const { return std::this_thread::get_id() == threadId_.load(); }

  // Changes an output; off the client's thread waits for a call in flight.
  template <class F>
  void set(F change) {
    {
      // mutex_ is let go before delivery_ is taken. deliver takes them in the order delivery_,
      // mutex_, so holding both here could deadlock.
      std::lock_guard<std::mutex> g(mutex_);
      change();
    }
    // Taking the lock and dropping it waits for a call that may still use the old value; later
    // calls read the new one. Inside a callback this thread already holds delivery_ and would
    // deadlock.
    if (!onOwnThread()) std::lock_guard<std::mutex> wait(delivery_);
  }

  // The pointer is compared because setRender may have put another render in place already. The
  // wait in set holds up the dying render until a frame call on the reader thread has returned.
  void onDestroy(qorin::zmt::DestroyNotify* object) override {
    set([&] {
      if (render_ == object) render_ = nullptr;
    });
  }

  void stopReading() {
    // Raised before the lock is taken, because start holds joinMutex_ while it waits for open; the
    // flag breaks that open off, and the lock comes free.
    stop_ = true;
    std::lock_guard<std::mutex> g(joinMutex_);
    if (thread_.joinable()) thread_.join();
    running_ = false;
  }

  void reportOpen(int result) {
    {
      // Written under the lock, so that the wake-up cannot fall between start's check of the value
      // and its wait.
      std::lock_guard<std::mutex> g(mutex_);
      openResult_ = result;
    }
    openCv_.notify_all();
  }

  // libavformat polls this during blocking calls, and a nonzero answer makes them fail with
  // AVERROR_EXIT, for a stop and for a passed deadline alike.
  static int interrupted(void* opaque) {
    auto* self = static_cast<RtspClientImp*>(opaque);
    return self->stop_.load() || Clock::now() > self->deadline_.load() ? 1 : 0;
  }

  void setDeadline(int ms) { deadline_ = Clock::now() + std::chrono::milliseconds(ms); }

  int openFailure(int err) {
    if (err == AVERROR_HTTP_UNAUTHORIZED || err == AVERROR_HTTP_FORBIDDEN) return rtcbase::kUnauthorized;
    // AVERROR_EXIT can count as a timeout here because open has already asked for a stop.
    if (err == AVERROR_EXIT || err == AVERROR(ETIMEDOUT)) return rtcbase::kTimeout;
    return rtcbase::kNetworkFailure;
  }

  void run(const std::string& url) {
    // Set before anything is delivered, so that onOwnThread answers correctly inside the first
    // callback.
    threadId_ = std::this_thread::get_id();
    const int opened = open(url);
    reportOpen(opened);
    if (opened == rtcbase::kOk) {
      ZMT_LOG(rtcbase::LS_INFO) << "rtsp: reading " << logUrl_;
      read();
    }
    close();
    // The system may give the same id to a later thread, which would then pass for the reader.
    threadId_ = std::thread::id();
    running_ = false;
    if (destroyRequested_) {
      // Destroyed inside one of its own calls: nobody else will join.
      thread_.detach();
      // Has to be the last step: no member may be touched afterwards.
      delete this;
    }
  }

  int open(const std::string& url) {
    fmt_ = avformat_alloc_context();
    if (!fmt_) return rtcbase::kOutOfMemory;
    // Set on the context before the open, so that connecting can be interrupted too.
    fmt_->interrupt_callback.callback = &RtspClientImp::interrupted;
    fmt_->interrupt_callback.opaque = this;
    setDeadline(kOpenTimeoutMs);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    // The option is in microseconds: 5000 ms become 5000000.
    av_dict_set(&opts, "timeout", std::to_string(kReadTimeoutMs * 1000LL).c_str(), 0);
    av_dict_set(&opts, "protocol_whitelist", "rtsp,tcp", 0);
    // These two limit the probing done by avformat_find_stream_info to 1000000 microseconds, or 1
    // s, of stream and 500000 bytes.
    av_dict_set(&opts, "analyzeduration", "1000000", 0);
    av_dict_set(&opts, "probesize", "500000", 0);
    // On failure this frees the context and sets fmt_ to null, which close allows for.
    int rv = avformat_open_input(&fmt_, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rv < 0) {
      // The stop flag and the clock are asked before the error code, since both causes come back
      // as the same AVERROR_EXIT.
      const int code = stop_ ? rtcbase::kNetworkFailure : Clock::now() > deadline_.load() ? rtcbase::kTimeout : openFailure(rv);
      ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: cannot open " << logUrl_ << " (" << errorText(rv) << "), answering " << code;
      return code;
    }
    // The description usually says enough; probing packets would hold back
    // the first second of the stream.
    if (!described()) {
      rv = avformat_find_stream_info(fmt_, nullptr);
      if (rv < 0) {
        ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: " << logUrl_ << " describes no usable stream (" << errorText(rv)
                                     << ")";
        return Clock::now() > deadline_.load() ? rtcbase::kTimeout : rtcbase::kNetworkFailure;
      }
    }
    // One kind of stream is enough; the index of a missing one is negative and matches no packet
    // in read.
    videoIndex_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0 && audioIndex_ < 0) {
      ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: " << logUrl_ << " serves neither video nor audio";
      return rtcbase::kNetworkFailure;
    }
    if (videoIndex_ >= 0) {
      const AVCodecParameters* par = fmt_->streams[videoIndex_]->codecpar;
      if (par->codec_id == AV_CODEC_ID_H264) {
        decoder_ = std::make_unique<rtcbase::H264Decoder>();
        // A leading zero byte is the start code of Annex B parameter sets, which can go in front
        // of a packet as they are. The avcC form begins with 1 and is not taken.
        if (par->extradata && par->extradata_size > 4 && par->extradata[0] == 0)
          parameterSets_.assign(par->extradata, par->extradata + par->extradata_size);
      } else {
        ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: video of " << logUrl_ << " is " << avcodec_get_name(par->codec_id)
                            << ", handed on encoded only";
      }
      // The description may leave the size at 0; the first decoded picture then sets it.
      width_ = par->width;
      height_ = par->height;
    }
    if (audioIndex_ >= 0) openAudioDecoder(fmt_->streams[audioIndex_]->codecpar);
    return rtcbase::kOk;
  }

  // Whether every stream's codec (and an audio stream's rate) is known.
  bool described() const {
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      const AVCodecParameters* par = fmt_->streams[i]->codecpar;
      if (par->codec_id == AV_CODEC_ID_NONE) return false;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return false;
    }
    // A description without streams does not count, so open goes on to probing.
    return fmt_->nb_streams > 0;
  }

  // A packet's time in ms; without one, the stream's last (0 at first).
  static int64_t packetMs(int64_t ts, AVRational tb, int64_t* last) {
    // Packets at 40 ms, without a time, and at 80 ms give 40, 40 and 80.
    if (ts != AV_NOPTS_VALUE) *last = toMs(ts, tb);
    return *last;
  }

  void openAudioDecoder(const AVCodecParameters* par) {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    // A missing decoder is no failure: audioCtx_ stays null and the audio is handed on encoded
    // only.
    if (!codec) return;
    audioCtx_ = avcodec_alloc_context3(codec);
    if (!audioCtx_ || avcodec_parameters_to_context(audioCtx_, par) < 0 || avcodec_open2(audioCtx_, codec, nullptr) < 0) {
      ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: cannot decode " << avcodec_get_name(par->codec_id) << " audio";
      // Also sets audioCtx_ to null, which audio takes to mean that there is no decoder.
      avcodec_free_context(&audioCtx_);
      return;
    }
    audioFrame_ = av_frame_alloc();
  }

  void read() {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    while (!stop_) {
      // Renewed for each packet, so the limit is on the server's silence and not on the length of
      // the run.
      setDeadline(kReadTimeoutMs);
      int rv = av_read_frame(fmt_, pkt);
      // End of stream, an error, a stop and a passed deadline all end the run; nothing reconnects.
      if (rv < 0) {
        if (!stop_) {
          ZMT_LOG(rtcbase::LS_WARNING) << "rtsp: connection to " << logUrl_ << " lost (" << errorText(rv) << ")";
        }
        break;
      }
      if (pkt->stream_index == videoIndex_)
        video(pkt);
      else if (pkt->stream_index == audioIndex_)
        audio(pkt);
      // Each read fills pkt with a new reference, which has to be released before the next one.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }

  void video(AVPacket* pkt) {
    const AVStream* st = fmt_->streams[videoIndex_];
    const int codec = rtspCodecOf(st->codecpar->codec_id);
    // A packet without a pts goes by its dts; without either it repeats the last video time.
    const int64_t pts = packetMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base, &lastVideoMs_);
    const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? toMs(pkt->dts, st->time_base) : pts;
    const uint8_t* data = pkt->data;
    size_t size = static_cast<size_t>(pkt->size);
    bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (codec == rtsp_codec_h264) {
      // A packet that holds an IDR picture counts as a key frame even when libavformat has not
      // flagged it.
      key = key || rtcbase::H264Decoder::ContainsIdr(data, size);
      // Parameter sets given only in the description go in front of key frames.
      if (key && !parameterSets_.empty() && !hasNalType(data, size, 7)) {
        // Type 7 is the sequence parameter set, so a frame that brings its own is left as it is.
        // data points into unit_ from here on, which therefore must not change before the packet
        // is done.
        unit_.assign(parameterSets_.begin(), parameterSets_.end());
        unit_.insert(unit_.end(), data, data + size);
        data = unit_.data();
        size = unit_.size();
      }
    }
    count(&Stats::videoPackets);
    if (videoEncoded_) {
      deliver(&RtspClientImp::videoListener_, [&](IVideoListener* l) {
        l->onVideoFrameEncoded(data, static_cast<int64_t>(size), pts, dts, codec, key, width_, height_);
      });
    }
    if (codec == rtsp_codec_h264) {
      deliver(&RtspClientImp::videoCapture_, [&](FakeVideoCapturer* capturer) {
        // An H.264 capturer gets the packets here; one of another format gets the decoded picture
        // at the end of this method.
        if (capturer->format() != FOURCC_H264) return;
        // A new capturer starts at a key frame.
        if (captureNeedsKey_ && !key) return;
        captureNeedsKey_ = false;
        capturer->inputEncodedFrame(captureNs(pts), data, static_cast<uint32_t>(size), width_, height_, key);
      });
    }
    if (!decoder_) return;
    bool wanted;
    {
      // Asked anew for each packet, so decoding starts and stops as outputs come and go.
      std::lock_guard<std::mutex> g(mutex_);
      wanted = render_ != nullptr || (videoYuv_ && videoListener_ != nullptr) ||
               (videoCapture_ != nullptr && videoCapture_->format() != FOURCC_H264);
    }
    if (!wanted) return;
    std::shared_ptr<const rtcbase::I420Buffer> picture;
    // The time is passed on in nanoseconds: 40 ms become 40000000.
    rtcbase::H264Decoder::Result r =
        decoder_->decode(data, size, pts * 1000000, &picture);
    if (r == rtcbase::H264Decoder::kError) count(&Stats::decodeErrors);
    if (r != rtcbase::H264Decoder::kDecoded || !picture) return;
    count(&Stats::pictures);
    const int w = static_cast<int>(picture->GetWidth()), h = static_cast<int>(picture->GetHeight());
    // The decoded size replaces the description's and goes along with the following encoded
    // packets.
    width_ = w;
    height_ = h;
    const rtcbase::I420Buffer& p = *picture;
    deliver(&RtspClientImp::render_,
            [&](qorin::zmt::IVideoRender* render) { rtcimp::RenderToApp(render, &p, &renderSize_); });
    if (videoYuv_) {
      deliver(&RtspClientImp::videoListener_, [&](IVideoListener* l) {
        l->onVideoFrameYUV(p.GetYPlane(), p.GetUPlane(), p.GetVPlane(), static_cast<int>(p.GetYPitch()),
                           static_cast<int>(p.GetUPitch()), static_cast<int>(p.GetVPitch()), w, h, pts,
                           kRtspFourccI420, 0);
      });
    }
    deliver(&RtspClientImp::videoCapture_, [&](FakeVideoCapturer* capturer) {
      if (capturer->format() == FOURCC_H264) return;
      packI420(p);
      capturer->inputCapturedFrame(captureNs(pts), FOURCC_I420, w, h, packed_.data(),
                                   static_cast<uint32_t>(packed_.size()), 0, false);
    });
  }

  // The picture's planes one after another, without padding.
  void packI420(const rtcbase::I420Buffer& p) {
    const int w = static_cast<int>(p.GetWidth()), h = static_cast<int>(p.GetHeight());
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma sizes round up for odd pictures: 5 x 3 has 15 luma bytes and two chroma planes of 3 x
    // 2, so 27 bytes in all.
    packed_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* out = packed_.data();
    auto plane = [&out](const uint8_t* src, size_t pitch, int width, int height) {
      for (int row = 0; row < height; ++row, out += width) std::memcpy(out, src + row * pitch, static_cast<size_t>(width));
    };
    plane(p.GetYPlane(), p.GetYPitch(), w, h);
    plane(p.GetUPlane(), p.GetUPitch(), cw, ch);
    plane(p.GetVPlane(), p.GetVPitch(), cw, ch);
  }

  // A time of the stream (ms) as a capture time on the media clock: the
  // stream's first packet counts as captured when it arrived.
  int64_t captureNs(int64_t ptsMs) {
    const int64_t ns = ptsMs * 1000000;
    if (!clockMapped_) {
      // Set by whichever packet first needs it and shared by video and audio, so their distance is
      // kept: if it is taken at 2000 ms, a packet of 2040 ms lands 40 ms later. close clears it
      // for the next run.
      clockOffsetNs_ = rtcbase::MediaNowNs() - ns;
      clockMapped_ = true;
    }
    return ns + clockOffsetNs_;
  }

  void audio(AVPacket* pkt) {
    const AVStream* st = fmt_->streams[audioIndex_];
    const AVCodecParameters* par = st->codecpar;
    const int codec = rtspCodecOf(par->codec_id);
    const int64_t pts = packetMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base, &lastAudioMs_);
    const int rate = par->sample_rate;
    const int channels = par->ch_layout.nb_channels;
    count(&Stats::audioPackets);
    if (audioEncoded_) {
      // A duration of 20 ms at 48000 Hz gives 960 samples; 0 is passed when the duration or the
      // rate is unknown.
      const int samples = pkt->duration > 0 && rate > 0
                              ? static_cast<int>(av_rescale_q(pkt->duration, st->time_base, AVRational{1, rate}))
                              : 0;
      deliver(&RtspClientImp::audioListener_, [&](IAudioListener* l) {
        l->onAudioFrameEncoded(pkt->data, pkt->size, pts, codec, rate, channels, samples);
      });
    }
    if (!audioCtx_) return;
    {
      // Decoding is skipped unless a listener with PCM enabled or a capturer takes the result.
      std::lock_guard<std::mutex> g(mutex_);
      if (!(audioPcm_ && audioListener_) && !audioCapture_) return;
    }
    if (avcodec_send_packet(audioCtx_, pkt) < 0) return;
    // A packet may yield several frames; each is passed on with the packet's time.
    while (avcodec_receive_frame(audioCtx_, audioFrame_) == 0) {
      pcm(pts);
      av_frame_unref(audioFrame_);
    }
  }

  // The decoded frame as 16-bit interleaved PCM at its own rate and channels.
  void pcm(int64_t pts) {
    AVFrame* f = audioFrame_;
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->nb_samples <= 0 || f->sample_rate <= 0) return;
    // The converter is kept between frames and rebuilt when the rate, channel count or sample
    // format changes.
    if (!swr_ || swrRate_ != f->sample_rate || swrChannels_ != channels || swrFormat_ != f->format) {
      swr_free(&swr_);
      if (swr_alloc_set_opts2(&swr_, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr_) < 0) {
        // Back to null, so the next frame tries again and no half-made converter is used.
        swr_free(&swr_);
        return;
      }
      swrRate_ = f->sample_rate;
      swrChannels_ = channels;
      swrFormat_ = f->format;
    }
    // Has room for 64 samples per channel more than go in; swr_convert is given the same limit and
    // so stays inside the vector.
    pcm_.resize(static_cast<size_t>(f->nb_samples + 64) * channels);
    uint8_t* out = reinterpret_cast<uint8_t*>(pcm_.data());
    const int n = swr_convert(swr_, &out, f->nb_samples + 64, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n <= 0) return;
    count(&Stats::audioBlocks);
    const int rate = f->sample_rate;
    // n counts samples per channel: 960 of them in stereo, at 2 bytes each, are 3840 bytes.
    const int64_t bytes = static_cast<int64_t>(n) * channels * 2;
    if (audioPcm_) {
      deliver(&RtspClientImp::audioListener_, [&](IAudioListener* l) {
        l->onAudioFramePCM(pcm_.data(), bytes, pts, rate, channels, n);
      });
    }
    deliver(&RtspClientImp::audioCapture_, [&](FakeAudioCapturer* capturer) {
      if (channels > 2) {
        // The capturer takes mono or stereo; keep the first channel.
        mono_.resize(static_cast<size_t>(n));
        // The samples are interleaved, so with 6 channels the first channel sits at 0, 6, 12 and
        // so on.
        for (int i = 0; i < n; ++i) mono_[static_cast<size_t>(i)] = pcm_[static_cast<size_t>(i) * channels];
        capturer->inputCapturedFrame(captureNs(pts), rate, 1, reinterpret_cast<const uint8_t*>(mono_.data()),
                                     static_cast<uint32_t>(n) * 2);
        return;
      }
      capturer->inputCapturedFrame(captureNs(pts), rate, channels, reinterpret_cast<const uint8_t*>(pcm_.data()),
                                   static_cast<uint32_t>(bytes));
    });
  }

  // One call out to the output in that member, unless stopped or none is
  // set. The output is read under the state lock and called under delivery_
  // only, which its setter waits for.
  template <class T, class Call>
  void deliver(T* RtspClientImp::*output, Call call) {
    std::lock_guard<std::mutex> d(delivery_);
    // Set when a callback stops or destroys the client; the remaining outputs of the same packet
    // are then skipped.
    if (silenced_) return;
    T* target;
    {
      std::lock_guard<std::mutex> g(mutex_);
      target = this->*output;
    }
    // mutex_ is free again here, so the target may call setters or stats from inside the call.
    if (target) call(target);
  }

  void count(uint64_t Stats::*field) {
    std::lock_guard<std::mutex> g(mutex_);
    ++(stats_.*field);
  }

  // Also runs after an open that failed half-way: the FFmpeg calls accept null and leave null
  // behind. The stream's times and the clock offset are reset so that a restart begins anew.
  void close() {
    if (fmt_) avformat_close_input(&fmt_);
    avcodec_free_context(&audioCtx_);
    av_frame_free(&audioFrame_);
    swr_free(&swr_);
    decoder_.reset();
    parameterSets_.clear();
    videoIndex_ = audioIndex_ = -1;
    renderSize_ = rtcimp::RenderedSize();
    lastVideoMs_ = lastAudioMs_ = 0;
    clockMapped_ = false;
  }

  static std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return buf;
  }

  // State shared with callers, under mutex_. Outputs are read by the client's
  // thread under mutex_ and called under delivery_ only.
  mutable std::mutex mutex_;
  // Held for the length of each call out, and not taken while mutex_ is held.
  std::mutex delivery_;
  std::condition_variable openCv_;
  int openResult_ = kOpening;
  IVideoListener* videoListener_ = nullptr;
  IAudioListener* audioListener_ = nullptr;
  qorin::zmt::IVideoRender* render_ = nullptr;
  FakeVideoCapturer* videoCapture_ = nullptr;
  FakeAudioCapturer* audioCapture_ = nullptr;
  Stats stats_;

  std::atomic<bool> videoEncoded_{false};
  std::atomic<bool> videoYuv_{false};
  std::atomic<bool> audioEncoded_{false};
  std::atomic<bool> audioPcm_{false};
  // An H.264 capturer waits for a key frame (set with the capturer).
  std::atomic<bool> captureNeedsKey_{true};

  // Lets one caller at a time launch or join thread_.
  std::mutex joinMutex_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> silenced_{false};
  bool destroyRequested_ = false;  // the client's thread only
  std::atomic<Clock::time_point> deadline_{Clock::time_point()};
  std::string logUrl_;

  // The client's thread only.
  AVFormatContext* fmt_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  std::unique_ptr<rtcbase::H264Decoder> decoder_;
  // Kept in Annex B form, start codes included; empty when the description had none in that form.
  std::vector<uint8_t> parameterSets_;
  std::vector<uint8_t> unit_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  rtcimp::RenderedSize renderSize_;  // told to the render last
  int64_t lastVideoMs_ = 0;
  int64_t lastAudioMs_ = 0;
  AVCodecContext* audioCtx_ = nullptr;
  AVFrame* audioFrame_ = nullptr;
  SwrContext* swr_ = nullptr;
  int swrRate_ = 0;
  int swrChannels_ = 0;
  int swrFormat_ = -1;
  std::vector<int16_t> pcm_;
  std::vector<int16_t> mono_;
  std::vector<uint8_t> packed_;
  bool clockMapped_ = false;
  int64_t clockOffsetNs_ = 0;
};

}  // namespace

// Returns null instead of throwing when there is no memory for the client.
RtspClient* RtspClient::create() { return new (std::nothrow) RtspClientImp(); }

void RtspClient::destroy(RtspClient* client) {
  // The cast relies on the client having come from create.
  if (client) static_cast<RtspClientImp*>(client)->destroy();
}

}  // namespace rtcimp
