/*
 * Media pushed in by the application is checked, brought to one common form and handed to the
 * sinks through Deliver. Raw video becomes I420 and can be rotated; H.264 goes to encoded sinks
 * unchanged and is decoded only when there are picture sinks; PCM and AAC are resampled and cut
 * into fixed blocks. Input that nobody wants is counted as dropped and still answered with kOk. A
 * video capturer lives by shared references, one of them its own until Destroy, while the audio
 * capturer is a single object behind g_audio_mu. The conversion locks are released before Deliver.
 */
#include "capture/fakecapturers.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

// Told when the injected microphone comes and goes (device/devicemanager.cc).
void OnFakeAudioCapturerChanged(bool exists);

namespace {

// Largest width or height taken in. It also keeps frame sizes within 32 bits: 4096 * 4096 * 4 is
// 67108864 bytes.
constexpr int kMaxSide = 4096;
// The injected microphone counts as running for 500 ms after its last input.
constexpr int64_t kRunningWindowNs = 500LL * 1000000;

// Guards the pointer g_audio, not the object behind it.
std::mutex g_audio_mu;
FakeAudioCapturerImp* g_audio = nullptr;

}  // namespace

bool IsKnownFourCC(uint32_t fourcc) {
  switch (fourcc) {
    case FOURCC_I420:
    case FOURCC_NV12:
    case FOURCC_BGRA:
    case FOURCC_RGBA:
    case FOURCC_H264:
      return true;
    default:
      return false;
  }
}

// Bytes of a tightly packed frame, or 0 for a bad size or a format without a fixed size, such as
// H.264. Chroma sides round up: a 5x3 I420 frame takes 15 + 2 * 3 * 2 = 27 bytes.
uint32_t RawFrameBytes(uint32_t fourcc, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  switch (fourcc) {
    case FOURCC_I420:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case FOURCC_NV12:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case FOURCC_BGRA:
    case FOURCC_RGBA:
      return w * h * 4;
    default:
      return 0;
  }
}

// ---- FakeVideoCapturer ----

FakeVideoCapturer* FakeVideoCapturer::Create(Listener* listener, FourCC format, bool isScreen) {
  if (!IsKnownFourCC(format)) {
    ZMT_LOG(rtcbase::LS_WARNING) << "FakeVideoCapturer: unknown format " << static_cast<uint32_t>(format);
    return nullptr;
  }
  auto imp = std::make_shared<FakeVideoCapturerImp>(listener, format, isScreen);
  // The object holds a reference to itself, which stands for the raw pointer the application gets.
  // This cycle keeps it alive until Drop resets own_; without it the object would die at the end
  // of this function.
  imp->own_ = imp;
  return imp.get();
}

FakeVideoCapturer* FakeVideoCapturer::Create(Listener* listener, bool isScreen) {
  return Create(listener, FOURCC_I420, isScreen);
}

void FakeVideoCapturer::Destroy(FakeVideoCapturer* capturer) {
  if (capturer) FakeVideoCapturerImp::Drop(FakeVideoCapturerImp::From(capturer));
}

FakeVideoCapturer::Held FakeVideoCapturer::Hold(FakeVideoCapturer* capturer) {
  return FakeVideoCapturerImp::HoldSource(capturer);
}

std::shared_ptr<FakeVideoCapturerImp> FakeVideoCapturerImp::HoldSource(FakeVideoCapturer* capturer) {
  // Shares ownership with own_, so a capturer held here outlives a Destroy that comes later. The
  // pointer must still be alive at the time of the call.
  return capturer ? From(capturer)->shared_from_this() : nullptr;
}

void FakeVideoCapturerImp::Drop(FakeVideoCapturerImp* imp) {
  // Whole until this returns, whoever else lets go meanwhile.
  std::shared_ptr<FakeVideoCapturerImp> self = imp->shared_from_this();
  // Decided at once: the streams on it end (their stops call the listener
  // here), and a start under way meets an ended source.
  imp->EndUses();
  {
    // Waits for a listener call under way. Later calls of OnStart and OnStop find null and leave
    // the listener alone, so the application may delete it once Destroy returns. EndUses has to
    // come before this, or the final stops would not be reported.
    std::lock_guard<std::mutex> g(imp->listener_mu_);
    imp->listener_ = nullptr;
  }
  // Breaks the cycle. The object goes when self and any held references are gone too, which may be
  // after this call.
  imp->own_.reset();
}

FakeVideoCapturerImp::FakeVideoCapturerImp(Listener* listener, FourCC format, bool isScreen)
    : listener_(listener), format_(format), screen_(isScreen) {
  ZMT_LOG(rtcbase::LS_INFO) << "FakeVideoCapturer: created format=" << static_cast<uint32_t>(format)
                            << " screen=" << isScreen << " this=" << this;
}

FakeVideoCapturerImp::~FakeVideoCapturerImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "FakeVideoCapturer: destroyed, dropped " << dropped_.load() << " this=" << this;
}

namespace {

std::mutex g_listenerCallHookMutex;
std::function<void()> g_listenerCallHook;

void runListenerCallHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_listenerCallHookMutex);
    // Copied under the mutex and run outside it, so a hook that blocks does not hold up the one
    // who replaces it.
    hook = g_listenerCallHook;
  }
  if (hook) hook();
}

}  // namespace

void FakeVideoCapturerImp::setListenerCallHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_listenerCallHookMutex);
  g_listenerCallHook = std::move(hook);
}

// The listener may refuse the start by returning false, which fails it. With no listener, either
// from the beginning or after Drop, there is nobody to ask and the start succeeds. The lock is
// held across the call, so a listener must not destroy its capturer from inside it.
int FakeVideoCapturerImp::OnStart(const CameraCapability& capability) {
  std::lock_guard<std::mutex> g(listener_mu_);
  if (!listener_) return rtcbase::kOk;
  runListenerCallHook();
  if (!listener_->onCapturerStarted(capability)) {
    ZMT_LOG(rtcbase::LS_WARNING) << "FakeVideoCapturer: the listener refused the start this=" << this;
    return rtcbase::kFailed;
  }
  return rtcbase::kOk;
}

void FakeVideoCapturerImp::OnStop() {
  std::lock_guard<std::mutex> g(listener_mu_);
  if (!listener_) return;
  runListenerCallHook();
  listener_->onCapturerStopped();
}

CameraCapability FakeVideoCapturerImp::RunningCapability() const {
  CameraCapability asked = VideoSource::RunningCapability();
  if (!IsRunning()) return asked;
  // Once a picture has gone through, its real size replaces the size asked for; the frame rate
  // stays as asked. Both are zero before the first picture.
  int w = lastWidth_.load(), h = lastHeight_.load();
  if (w > 0 && h > 0) return CameraCapability(w, h, asked.maxFPS);
  return asked;
}

uint64_t FakeVideoCapturerImp::decodeErrors() const {
  std::lock_guard<std::mutex> g(decode_mu_);
  return decoder_.errors();
}

int FakeVideoCapturerImp::inputCapturedFrame(int64_t timestampNs, FourCC format, int width, int height,
                                             const uint8_t* data, uint32_t length, int rotation,
                                             bool stampArrival) {
  if (!data || width < 2 || height < 2 || width > kMaxSide || height > kMaxSide) return rtcbase::kIllegalArgument;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return rtcbase::kIllegalArgument;
  // A zero size also refuses H.264 here, as that has to come through inputEncodedFrame. A longer
  // buffer than needed is accepted and its tail ignored.
  uint32_t need = RawFrameBytes(format, width, height);
  if (need == 0 || length < need) return rtcbase::kIllegalArgument;
  // Checked before the conversion, so an unused capturer costs no copying. The caller sees kOk and
  // can tell the loss only from droppedFrames.
  if (!IsRunning() || sinkCount() == 0) {
    ++dropped_;
    return rtcbase::kOk;
  }
  // From the pool: the copy or conversion covers all of it.
  std::shared_ptr<rtcbase::I420Buffer> picture = pool_.Get(width, height);
  if (format == FOURCC_I420) {
    std::memcpy(picture->MutableYPlane(), data, picture->byteSize());
  } else {
    // The scaler reuses its context and frames from call to call, so conversions take turns. I420
    // input needs no scaler and skips the lock.
    std::lock_guard<std::mutex> g(convert_mu_);
    if (!scaler_.RawToI420(format, width, height, data, rtcbase::PlanesOf(*picture))) return rtcbase::kFailed;
  }
  // Set before the rotation, because RotateI420 carries the stamp over to the new picture.
  picture->SetTimeStamp(stampArrival ? rtcbase::MediaNowNs() : timestampNs);
  std::shared_ptr<const rtcbase::I420Buffer> out = picture;
  if (rotation != 0) out = rtcbase::RotateI420(*picture, rotation);
  // The size after rotation: 1280x720 turned by 90 is reported as 720x1280.
  lastWidth_ = static_cast<int>(out->GetWidth());
  lastHeight_ = static_cast<int>(out->GetHeight());
  Deliver(out);
  return rtcbase::kOk;
}

int FakeVideoCapturerImp::inputEncodedFrame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width,
                                            int height, bool keyFrame) {
  if (!data || length == 0 || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    return rtcbase::kIllegalArgument;
  // An encoded sink alone is enough to keep the frame, unlike in inputCapturedFrame. Width and
  // height may be 0, since the decoder is not given them.
  if (!IsRunning() || (sinkCount() == 0 && encoded_.size() == 0)) {
    ++dropped_;
    return rtcbase::kOk;
  }
  rtcbase::EncodedFrame frame;
  frame.captureNs = timestampNs;
  // Still the caller's memory, not a copy, so the frame is good only for the length of this call.
  frame.data = data;
  frame.length = length;
  frame.width = width;
  frame.height = height;
  frame.keyFrame = keyFrame;
  encoded_.forEach([&frame](rtcbase::EncodedSink* s, int) { s->OnEncoded(frame); });
  // Decoding is left out when only encoded sinks are attached, so the decoder sees the stream from
  // the point where a picture sink joins.
  if (sinkCount() == 0) return rtcbase::kOk;
  std::shared_ptr<const rtcbase::I420Buffer> picture;
  {
    // Covers the decoder alone; the sinks run after it is released. The picture stays null when
    // this input completes none, and that is not reported as an error.
    std::lock_guard<std::mutex> g(decode_mu_);
    decoder_.decode(data, length, timestampNs, &picture);
  }
  if (picture) {
    lastWidth_ = static_cast<int>(picture->GetWidth());
    lastHeight_ = static_cast<int>(picture->GetHeight());
    Deliver(picture);
  }
  return rtcbase::kOk;
}

// ---- FakeAudioCapturer ----

FakeAudioCapturer* FakeAudioCapturer::Instance() {
  bool made = false;
  FakeAudioCapturerImp* imp;
  {
    std::lock_guard<std::mutex> g(g_audio_mu);
    if (!g_audio) {
      g_audio = new FakeAudioCapturerImp();
      made = true;
    }
    imp = g_audio;
  }
  // Told outside g_audio_mu, so the receiver can call hasUsedCapturer or Current without deadlock.
  // Only the call that made the object reports it.
  if (made) OnFakeAudioCapturerChanged(true);
  return imp;
}

bool FakeAudioCapturer::hasUsedCapturer() {
  std::lock_guard<std::mutex> g(g_audio_mu);
  return g_audio != nullptr;
}

// The argument is ignored, as there is one instance. Whoever takes the pointer out under the lock
// does the rest, so a second call finds null and returns. Uses end before the delete, so that the
// sinks are let go while the object is still whole.
void FakeAudioCapturer::Destroy(FakeAudioCapturer*) {
  FakeAudioCapturerImp* imp;
  {
    std::lock_guard<std::mutex> g(g_audio_mu);
    imp = g_audio;
    g_audio = nullptr;
  }
  if (!imp) return;
  OnFakeAudioCapturerChanged(false);
  imp->EndUses();
  delete imp;
}

FakeAudioCapturerImp* FakeAudioCapturerImp::Current() {
  std::lock_guard<std::mutex> g(g_audio_mu);
  return g_audio;
}

FakeAudioCapturerImp::FakeAudioCapturerImp() { ZMT_LOG(rtcbase::LS_INFO) << "FakeAudioCapturer: created this=" << this; }

FakeAudioCapturerImp::~FakeAudioCapturerImp() {
  if (aac_) avcodec_free_context(&aac_);
  if (aacFrame_) av_frame_free(&aacFrame_);
  if (aacPacket_) av_packet_free(&aacPacket_);
  ZMT_LOG(rtcbase::LS_INFO) << "FakeAudioCapturer: destroyed this=" << this;
}

int FakeAudioCapturerImp::enable(bool enable) {
  enabled_ = enable;
  ZMT_LOG(rtcbase::LS_INFO) << "FakeAudioCapturer: enable=" << enable;
  return rtcbase::kOk;
}

bool FakeAudioCapturerImp::isRunning() const {
  // Before the first input the last feed lies at INT64_MIN / 2, far outside the window yet near
  // enough to subtract without overflow.
  return enabled_.load() && rtcbase::MediaNowNs() - lastFeedNs_.load() <= kRunningWindowNs;
}

bool FakeAudioCapturerImp::admit() {
  // Noted even while disabled, so enabling within the window after an input reads as running at
  // once.
  lastFeedNs_ = rtcbase::MediaNowNs();
  if (enabled_.load()) return true;
  ++dropped_;
  return false;
}

void FakeAudioCapturerImp::deliverAll(const std::vector<rtcbase::AudioBlock>& blocks) {
  for (const rtcbase::AudioBlock& b : blocks) Deliver(b);
}

// Samples that do not fill a block wait in pending_ for the next call. With 480-sample blocks, 300
// waiting and 1000 new samples give two blocks and leave 340.
std::vector<rtcbase::AudioBlock> FakeAudioCapturerImp::push(int64_t startNs, const std::vector<int16_t>& pcm) {
  std::vector<rtcbase::AudioBlock> blocks;
  // The caller's stamp counts only when nothing is waiting. Otherwise the time runs on from the
  // earlier samples, 10 ms for each block cut, so that consecutive blocks stay evenly spaced.
  if (pending_.empty()) pendingStartNs_ = startNs;
  pending_.insert(pending_.end(), pcm.begin(), pcm.end());
  size_t off = 0;
  while (pending_.size() - off >= static_cast<size_t>(rtcbase::kAudioBlockSamples)) {
    rtcbase::AudioBlock block;
    block.captureNs = pendingStartNs_;
    block.samples.assign(pending_.begin() + off, pending_.begin() + off + rtcbase::kAudioBlockSamples);
    off += rtcbase::kAudioBlockSamples;
    pendingStartNs_ += rtcbase::kAudioBlockMs * 1000000LL;
    blocks.push_back(std::move(block));
  }
  // Removed once after the loop, which spares moving the rest for every block.
  pending_.erase(pending_.begin(), pending_.begin() + off);
  return blocks;
}

int FakeAudioCapturerImp::inputCapturedFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                             uint32_t length) {
  // The length must be whole sample groups: 4 bytes each for stereo, 2 for mono.
  if (!data || length == 0 || sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > 2 ||
      length % (2u * channels) != 0)
    return rtcbase::kIllegalArgument;
  if (!admit()) return rtcbase::kOk;
  std::vector<rtcbase::AudioBlock> blocks;
  {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<int16_t> pcm;
    std::vector<int16_t> in(length / 2);
    // Copied because the byte pointer need not be aligned for int16_t.
    std::memcpy(in.data(), data, length);
    if (!resampler_.ConvertS16(in.data(), static_cast<int>(length / (2u * channels)), sampleRate, channels,
                               rtcbase::kAudioRate, &pcm))
      return rtcbase::kFailed;
    blocks = push(timestampNs, pcm);
  }
  // Outside mu_, so a slow sink does not hold the conversion lock.
  deliverAll(blocks);
  return rtcbase::kOk;
}

bool FakeAudioCapturerImp::openAac(int sampleRate, int channels, bool adts) {
  // An open decoder is kept while rate, channels and framing stay the same, since AAC decoding
  // depends on the frames before. A change of any of them starts a new one.
  if (aac_ && aacRate_ == sampleRate && aacChannels_ == channels && aacAdts_ == adts) return true;
  if (aac_) avcodec_free_context(&aac_);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) return false;
  aac_ = avcodec_alloc_context3(codec);
  if (!aac_) return false;
  // Raw AAC has no headers, so the decoder gets a two-byte AudioSpecificConfig instead; ADTS
  // frames describe themselves. The position in kRates is the standard's frequency index, so the
  // order matters. For 48000 Hz stereo the index is 3, and the bytes are 0x11 and 0x90.
  if (!adts) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    int index = -1;
    for (int i = 0; i < 13; ++i)
      if (kRates[i] == sampleRate) index = i;
    if (index < 0) return false;
    // Allocated with libavutil because the codec context frees it. The zeroed padding is what
    // FFmpeg's bit readers require past the end.
    aac_->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    aac_->extradata[0] = static_cast<uint8_t>((2 << 3) | (index >> 1));
    aac_->extradata[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
    aac_->extradata_size = 2;
  }
  if (avcodec_open2(aac_, codec, nullptr) < 0) {
    avcodec_free_context(&aac_);
    return false;
  }
  if (!aacFrame_) aacFrame_ = av_frame_alloc();
  if (!aacPacket_) aacPacket_ = av_packet_alloc();
  aacRate_ = sampleRate;
  aacChannels_ = channels;
  aacAdts_ = adts;
  return aacFrame_ && aacPacket_;
}

int FakeAudioCapturerImp::inputAACFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                        uint32_t length, int hasAdts) {
  if (!data || length == 0 || sampleRate < 7350 || sampleRate > 96000 || channels < 1 || channels > 2)
    return rtcbase::kIllegalArgument;
  if (!admit()) return rtcbase::kOk;
  std::vector<rtcbase::AudioBlock> blocks;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!openAac(sampleRate, channels, hasAdts != 0)) return rtcbase::kFailed;
    av_packet_unref(aacPacket_);
    if (av_new_packet(aacPacket_, static_cast<int>(length)) < 0) return rtcbase::kFailed;
    // The packet's own buffer has the padding that the decoder may read into, which the caller's
    // data need not have.
    std::memcpy(aacPacket_->data, data, length);
    if (avcodec_send_packet(aac_, aacPacket_) < 0) return rtcbase::kFailed;
    std::vector<int16_t> pcm;
    // One packet can give no frame, as at the start of a stream, or several. The rate, channels
    // and format come from the decoded frame, because they can differ from the arguments, for
    // example when the stream uses SBR.
    while (avcodec_receive_frame(aac_, aacFrame_) >= 0) {
      resampler_.Convert(aacFrame_->extended_data, aacFrame_->nb_samples, aacFrame_->sample_rate,
                         aacFrame_->ch_layout.nb_channels, aacFrame_->format, rtcbase::kAudioRate, &pcm);
      av_frame_unref(aacFrame_);
    }
    if (!pcm.empty()) blocks = push(timestampNs, pcm);
  }
  deliverAll(blocks);
  return rtcbase::kOk;
}

}  // namespace rtcimp
