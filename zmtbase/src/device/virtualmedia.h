#pragma once
// The media of the virtual devices: cameras drawing the test pattern,
// microphones playing a tone or a looped WAV, and the one speaker, which
// mixes what it is given, plays it to nowhere and meters it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/mediapipe.h"
#include "device/virtualdevices.h"
#include "mixer/audiomixer.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

class VirtualCamera : public rtcbase::VideoSource {
 public:
  explicit VirtualCamera(const DeviceSpec& spec);
  ~VirtualCamera() override;

  std::string name() const override { return name_; }
  const std::string& ownId() const { return ownId_; }
  uint32_t framesMade() const { return frames_.load(); }
  // The device went away: users are told, the pictures stop.
  void Unplug();

 protected:
  int OnStart(const CameraCapability& capability) override;
  void OnStop() override;

 private:
  void tick(int64_t dueNs);

  const std::string ownId_;
  const std::string name_;
  const rtcbase::Yuv colour_;
  std::unique_ptr<rtcbase::RtThread> thread_;
  rtcbase::PeriodicTask task_;
  std::mutex format_mu_;
  CameraCapability format_;
  std::atomic<uint32_t> frames_{0};
  rtcbase::I420BufferPool pool_;
};

class VirtualMicrophone : public rtcbase::AudioSource {
 public:
  // volume scales what it records; thread runs its 10 ms clock.
  VirtualMicrophone(const DeviceSpec& spec, int toneHz, rtcbase::RtThread* thread,
                    const std::atomic<unsigned>* volume);
  ~VirtualMicrophone() override;

  std::string name() const override { return name_; }
  const std::string& ownId() const { return ownId_; }
  // A WAV microphone whose file could not be read is not ready (silent).
  bool ready() const { return ready_; }
  int level() const { return meter_.level(); }
  void Unplug();

 protected:
  int OnStart(const CameraCapability& capability) override;
  void OnStop() override;

 private:
  void tick(int64_t dueNs);

  const std::string ownId_;
  const std::string name_;
  const int toneHz_;
  bool ready_ = true;
  std::vector<int16_t> wav_;  // 48 kHz mono, looped
  size_t wavPos_ = 0;
  uint64_t toneSample_ = 0;
  rtcbase::RtThread* const thread_;
  const std::atomic<unsigned>* const volume_;
  rtcbase::PeriodicTask task_;
  rtcbase::LevelMeter meter_;
};

// What the speaker plays: a mixer of inputs, clocked every 10 ms while it has
// one, after the playout volume, to the level meter and the taps. A source
// with a clock of its own (a stream session's playout) drives the speaker
// instead: while it is the speaker's only sound, each of its blocks is played
// as it comes, on its thread, and the speaker's clock rests (one tick for
// the playout, not two); beside other sounds its blocks wait in an input.
class SpeakerOutput {
 public:
  class Driver {
   public:
    // A block of 48 kHz mono PCM, played at once or queued (see above).
    void Play(int64_t timestampNs, const int16_t* samples, size_t count);

   private:
    friend class SpeakerOutput;
    Driver(SpeakerOutput* owner, std::shared_ptr<rtcbase::AudioMixer::Input> input)
        : owner_(owner), input_(std::move(input)) {}
    SpeakerOutput* const owner_;
    const std::shared_ptr<rtcbase::AudioMixer::Input> input_;
  };

  SpeakerOutput(rtcbase::RtThread* thread, const std::atomic<unsigned>* volume);
  ~SpeakerOutput();

  std::shared_ptr<rtcbase::AudioMixer::Input> AddInput(const std::string& name);
  void RemoveInput(const std::shared_ptr<rtcbase::AudioMixer::Input>& input);
  std::shared_ptr<Driver> AddDriver(const std::string& name);
  void RemoveDriver(const std::shared_ptr<Driver>& driver);
  int level() const { return playing_.load() ? meter_.level() : 0; }
  void AddTap(SpeakerTap* tap) { taps_.add(tap); }
  void RemoveTap(SpeakerTap* tap) { taps_.remove(tap); }

  // A sound file; false when it cannot be read or one is playing.
  bool PlayVoice(const std::string& file, bool loop, int volume);
  bool StopVoice();
  bool IsPlayingVoice() const;

 private:
  void tick(int64_t dueNs);
  void updateClock();
  // After the volume: the meter and the taps.
  void output(int64_t timestampNs, std::vector<int16_t>* pcm);

  rtcbase::RtThread* const thread_;
  const std::atomic<unsigned>* const volume_;
  rtcbase::AudioMixer mixer_;
  rtcbase::LevelMeter meter_;
  rtcbase::DeliveryList<SpeakerTap> taps_;
  rtcbase::PeriodicTask task_;
  std::atomic<bool> playing_{false};

  mutable std::mutex voice_mu_;
  std::vector<int16_t> voice_;
  size_t voicePos_ = 0;
  bool voiceLoop_ = false;
  int voiceVolume_ = 100;
  std::shared_ptr<rtcbase::AudioMixer::Input> voiceInput_;
  std::mutex clock_mu_;
  std::vector<std::shared_ptr<Driver>> drivers_;   // under clock_mu_
  std::atomic<const Driver*> direct_{nullptr};     // the driver that plays at once, if any
};

}  // namespace rtcimp
