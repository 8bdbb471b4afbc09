/*
 * Produces the pictures and sound of the virtual devices. A camera draws a test pattern on a
 * thread of its own, and a microphone sends a looped WAV file, a tone or silence on a thread it is
 * given; both work in ticks of a repeating task and hand the result to Deliver. The speaker
 * gathers sound from mixer inputs, drivers and one voice file. It either mixes them on its own
 * clock or, with a single driver and nothing else, passes that driver's sound straight to output.
 * Each change of inputs made by a caller is followed by updateClock, which picks between the two.
 */
#include "device/virtualmedia.h"

#include <algorithm>
#include <cmath>

#include "capture/testpattern.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

// Colours of cameras that name none, in plug order.
const int kPalette[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                           {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};
std::atomic<int> g_nextColour{0};

// Only cameras without a colour advance the shared counter. The palette has eight entries, so the
// ninth such camera is red again.
rtcbase::Yuv colourOf(const DeviceSpec& spec) {
  if (spec.hasColour) return rtcbase::RgbToYuv(spec.r, spec.g, spec.b);
  const int* c = kPalette[g_nextColour.fetch_add(1) % (sizeof(kPalette) / sizeof(kPalette[0]))];
  return rtcbase::RgbToYuv(c[0], c[1], c[2]);
}

// -12 dBFS
constexpr double kToneAmplitude = 32767.0 * 0.25118864315;

}  // namespace

// ---- VirtualCamera ----

VirtualCamera::VirtualCamera(const DeviceSpec& spec) : ownId_(spec.ownId), name_(spec.name), colour_(colourOf(spec)) {}

// The task runs on thread_, so it has to stop before the thread goes.
VirtualCamera::~VirtualCamera() {
  task_.Stop();
  rtcbase::DisposeThread(std::move(thread_));
}

// The object can outlive the unplugging, so the thread is kept until the destructor.
void VirtualCamera::Unplug() {
  NotifyEnded();
  task_.Stop();
}

// The check also keeps the division below from dividing by zero; 30 frames per second give a
// period of 33333333 ns. The thread is made at the first start and kept for later ones.
int VirtualCamera::OnStart(const CameraCapability& cap) {
  if (cap.width < 16 || cap.height < 16 || cap.width > 4096 || cap.height > 4096 || cap.maxFPS < 1 || cap.maxFPS > 60)
    return rtcbase::kIllegalArgument;
  if (!thread_) {
    thread_.reset(new rtcbase::RtThread());
    thread_->SetName("zmt camera " + ownId_);
    // Not inline: a publish or preview that opens the camera does not wait
    // for a thread's start (which waits while a library loads).
    thread_->StartSoon();
  }
  {
    // Set before the task starts, so the first tick finds the new format. The lock is needed
    // because tick reads it on the camera's thread.
    std::lock_guard<std::mutex> g(format_mu_);
    format_ = cap;
  }
  ZMT_LOG(rtcbase::LS_INFO) << "VirtualCamera: " << ownId_ << " starts at " << cap.width << "x" << cap.height << "@"
                            << cap.maxFPS;
  task_.Start(thread_.get(), 1000000000LL / cap.maxFPS, [this](int64_t due) { tick(due); });
  return rtcbase::kOk;
}

void VirtualCamera::OnStop() {
  task_.Stop();
  ZMT_LOG(rtcbase::LS_INFO) << "VirtualCamera: " << ownId_ << " stops after " << frames_.load() << " frames";
}

// Copies the format so that format_mu_ is not held while drawing and delivering. The picture
// carries the due time, not the time when drawing ended, so a slow drawing does not shift its
// stamp.
void VirtualCamera::tick(int64_t dueNs) {
  CameraCapability cap;
  {
    std::lock_guard<std::mutex> g(format_mu_);
    cap = format_;
  }
  // A picture of the pool: the drawing covers all of it.
  std::shared_ptr<rtcbase::I420Buffer> picture = pool_.Get(cap.width, cap.height);
  rtcbase::DrawTestPattern(*picture, frames_.fetch_add(1), colour_, name_);
  picture->SetTimeStamp(dueNs);
  Deliver(picture);
}

// ---- VirtualMicrophone ----

VirtualMicrophone::VirtualMicrophone(const DeviceSpec& spec, int toneHz, rtcbase::RtThread* thread,
                                     const std::atomic<unsigned>* volume)
    : ownId_(spec.ownId), name_(spec.name), toneHz_(toneHz), thread_(thread), volume_(volume) {
  // A file that cannot be read leaves the object in place with ready_ false, and tick then sends
  // silence even when a tone is set.
  if (!spec.wavPath.empty()) {
    ready_ = LoadWavMono48k(spec.wavPath, &wav_);
    if (!ready_) {
      ZMT_LOG(rtcbase::LS_WARNING) << "VirtualMicrophone: " << ownId_ << " cannot read \"" << spec.wavPath << "\"";
    }
  }
}

VirtualMicrophone::~VirtualMicrophone() { task_.Stop(); }

void VirtualMicrophone::Unplug() {
  NotifyEnded();
  task_.Stop();
}

int VirtualMicrophone::OnStart(const CameraCapability&) {
  task_.Start(thread_, rtcbase::kAudioBlockMs * 1000000LL, [this](int64_t due) { tick(due); });
  return rtcbase::kOk;
}

// The meter is cleared after the stop, so the last level does not linger.
void VirtualMicrophone::OnStop() {
  task_.Stop();
  meter_.Reset();
}

// A loaded file goes before the tone. With neither, the zeros from resize go out, so listeners
// keep getting blocks during silence.
void VirtualMicrophone::tick(int64_t dueNs) {
  rtcbase::AudioBlock block;
  block.captureNs = dueNs;
  block.samples.resize(rtcbase::kAudioBlockSamples);
  if (!wav_.empty()) {
    for (int16_t& s : block.samples) {
      s = wav_[wavPos_];
      // Wraps per sample, so a block may span the end and the start of the file without a gap.
      wavPos_ = (wavPos_ + 1) % wav_.size();
    }
  } else if (ready_ && toneHz_ > 0) {
    // The phase comes from the running sample number, so it continues from block to block. The
    // peak is about 8231, well within 16 bits.
    const double step = 2.0 * M_PI * toneHz_ / rtcbase::kAudioRate;
    for (int16_t& s : block.samples)
      s = static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(step * static_cast<double>(toneSample_++))));
    toneSample_ %= static_cast<uint64_t>(rtcbase::kAudioRate);  // a whole second holds whole periods of integer Hz
  }
  // The volume goes on before metering, so the level follows the volume setting. It is read anew
  // for each block.
  rtcbase::ApplyVolume(block.samples.data(), block.samples.size(), volume_->load());
  meter_.Add(block.samples.data(), block.samples.size());
  Deliver(block);
}

// ---- SpeakerOutput ----

SpeakerOutput::SpeakerOutput(rtcbase::RtThread* thread, const std::atomic<unsigned>* volume)
    : thread_(thread), volume_(volume) {}

SpeakerOutput::~SpeakerOutput() { task_.Stop(); }

// updateClock has to follow the change, as it decides by the number of inputs. A second sound
// beside a direct driver moves both to the mixer.
std::shared_ptr<rtcbase::AudioMixer::Input> SpeakerOutput::AddInput(const std::string& name) {
  auto input = mixer_.AddInput(name);
  updateClock();
  return input;
}

void SpeakerOutput::RemoveInput(const std::shared_ptr<rtcbase::AudioMixer::Input>& input) {
  mixer_.RemoveInput(input);
  updateClock();
}

// Each driver gets a mixer input even if it plays directly, so it can switch to mixing without
// being added again. The list is filled before updateClock counts it.
std::shared_ptr<SpeakerOutput::Driver> SpeakerOutput::AddDriver(const std::string& name) {
  std::shared_ptr<Driver> driver(new Driver(this, mixer_.AddInput(name)));
  {
    std::lock_guard<std::mutex> g(clock_mu_);
    drivers_.push_back(driver);
  }
  updateClock();
  return driver;
}

void SpeakerOutput::RemoveDriver(const std::shared_ptr<Driver>& driver) {
  if (!driver) return;
  {
    std::lock_guard<std::mutex> g(clock_mu_);
    drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), driver), drivers_.end());
  }
  mixer_.RemoveInput(driver->input_);
  updateClock();
}

// Called on the driver's own thread. The direct path copies the samples because output changes
// them in place; otherwise they wait in the input for the next tick. direct_ is only compared
// here, never dereferenced.
void SpeakerOutput::Driver::Play(int64_t timestampNs, const int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  if (owner_->direct_.load() == this) {
    std::vector<int16_t> pcm(samples, samples + count);
    owner_->output(timestampNs, &pcm);
    return;
  }
  rtcbase::AudioBlock block;
  block.captureNs = timestampNs;
  block.sampleRate = rtcbase::kAudioRate;
  block.samples.assign(samples, samples + count);
  input_->OnAudio(block);
}

// Reached from tick or from a direct driver's Play. The meter and the taps both get the samples
// after the volume is applied.
void SpeakerOutput::output(int64_t timestampNs, std::vector<int16_t>* pcm) {
  rtcbase::ApplyVolume(pcm->data(), pcm->size(), volume_->load());
  meter_.Add(pcm->data(), pcm->size());
  playing_ = true;
  taps_.forEach([&](SpeakerTap* tap, int) { tap->onSpeakerPcm(timestampNs, pcm->data(), pcm->size()); });
}

// One driver alone gives one input, so it is direct and the clock stops. If a voice joins, there
// are two inputs, direct_ becomes null and the clock starts. A voice alone needs the clock too.
// The lock covers both count and action, so callers cannot act on each other's stale decisions.
void SpeakerOutput::updateClock() {
  std::lock_guard<std::mutex> g(clock_mu_);
  // One driver and no other sound: it plays at once, the clock rests.
  const Driver* direct = drivers_.size() == 1 && mixer_.inputCount() == 1 ? drivers_[0].get() : nullptr;
  direct_ = direct;
  bool want = mixer_.inputCount() > 0 && !direct;
  if (want && !task_.running()) {
    task_.Start(thread_, rtcbase::kAudioBlockMs * 1000000LL, [this](int64_t due) { tick(due); });
  } else if (!want && task_.running()) {
    task_.Stop();
    // In a switch to direct play the sound goes on, so its state and level are kept.
    if (!direct) {
      playing_ = false;
      meter_.Reset();
    }
  } else if (!want && !direct) {
    // Reached when the clock was already at rest, as after a direct driver has left.
    playing_ = false;
  }
}

// The file is decoded before voice_mu_ is taken, since tick needs that lock for each block. A
// second voice is refused while one plays.
bool SpeakerOutput::PlayVoice(const std::string& file, bool loop, int volume) {
  std::vector<int16_t> pcm;
  if (volume < 0 || volume > 100 || !LoadWavMono48k(file, &pcm)) return false;
  {
    std::lock_guard<std::mutex> g(voice_mu_);
    if (voiceInput_) return false;
    voice_ = std::move(pcm);
    voicePos_ = 0;
    voiceLoop_ = loop;
    voiceVolume_ = volume;
    voiceInput_ = mixer_.AddInput("voice");
  }
  // Called after voice_mu_ is released: tick takes that lock too, and updateClock may be stopping
  // the task.
  updateClock();
  return true;
}

bool SpeakerOutput::StopVoice() {
  std::shared_ptr<rtcbase::AudioMixer::Input> input;
  {
    std::lock_guard<std::mutex> g(voice_mu_);
    // The move leaves voiceInput_ null, so tick feeds nothing more. Stopping without a voice also
    // returns true.
    input = std::move(voiceInput_);
    voice_.clear();
  }
  if (input) RemoveInput(input);
  return true;
}

bool SpeakerOutput::IsPlayingVoice() const {
  std::lock_guard<std::mutex> g(voice_mu_);
  return voiceInput_ != nullptr;
}

// Feeds the voice first so that this tick's Mix can include it, then plays the mix, and last
// retires a voice that has ended.
void SpeakerOutput::tick(int64_t dueNs) {
  std::shared_ptr<rtcbase::AudioMixer::Input> finished;
  {
    std::lock_guard<std::mutex> g(voice_mu_);
    if (voiceInput_ && voicePos_ < voice_.size()) {
      rtcbase::AudioBlock block;
      block.captureNs = dueNs;
      size_t n = std::min<size_t>(rtcbase::kAudioBlockSamples, voice_.size() - voicePos_);
      block.samples.assign(voice_.begin() + voicePos_, voice_.begin() + voicePos_ + n);
      // The last piece of a sound may be short and is filled up with silence to a full block.
      block.samples.resize(rtcbase::kAudioBlockSamples, 0);
      voicePos_ += n;
      // A looped voice never rests at its end, so the end test further down cannot retire it.
      if (voicePos_ >= voice_.size() && voiceLoop_) voicePos_ = 0;
      rtcbase::ApplyVolume(block.samples.data(), block.samples.size(), voiceVolume_);
      voiceInput_->OnAudio(block);
    }
  }
  std::vector<int16_t> out;
  if (!mixer_.Mix(rtcbase::kAudioBlockSamples, &out)) {
    playing_ = false;
    meter_.Reset();
    // Nothing to play: the clock stops unless a caller is deciding about it right now.
    std::unique_lock<std::mutex> lk(clock_mu_, std::try_to_lock);
    // Waiting for clock_mu_ could block against updateClock, which holds it while stopping this
    // very task. The inputs are counted again because one may have arrived since Mix.
    if (lk.owns_lock() && mixer_.inputCount() == 0) task_.Stop();
    return;
  }
  output(dueNs, &out);
  {
    // A sound played to its end goes once its queue has drained.
    std::lock_guard<std::mutex> g(voice_mu_);
    // The position reaches the end when the last block is queued, not when it is heard; removing
    // the input then would cut off the tail.
    if (voiceInput_ && voicePos_ >= voice_.size() && voiceInput_->queued() == 0) {
      finished = std::move(voiceInput_);
      voice_.clear();
      voicePos_ = 0;
    }
  }
  if (finished) mixer_.RemoveInput(finished);
}

}  // namespace rtcimp
