#pragma once
// The device manager behind DeviceManagerProxy, with the media of its devices
// for the stream session.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/mediapipe.h"
#include "device/virtualdevices.h"
#include "device/virtualmedia.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

class X11CaptureSource;

class DeviceManagerImp : public DeviceManagerProxy {
 public:
  static DeviceManagerImp* Get();

  int addCameraListener(CameraListener* listener, const std::string& userId) override;
  int removeCameraListener(CameraListener* listener) override;
  int addMicrophoneListener(MicrophoneListener* listener, const std::string& userId) override;
  int removeMicrophoneListener(MicrophoneListener* listener) override;
  int addSpeakerListener(SpeakerListener* listener, const std::string& userId) override;
  int removeSpeakerListener(SpeakerListener* listener) override;

  int getCameras(const std::string& userId, std::vector<Camera>& out) override;
  std::vector<qorin::zmt::CameraCapability> getCameraCapability(const std::string& deviceId) override;
  int getMicrophones(const std::string& userId, std::vector<Microphone>& out) override;
  int getSpeakers(const std::string& userId, std::vector<Speaker>& out) override;
  int getScreenWindows(const std::string& userId, std::vector<ScreenWindow>& out) override;

  int getDefaultMicrophone(const std::string& userId, Microphone& out) override;
  int getRecordingMicrophone(const std::string& userId, Microphone& out) override;
  int getPlayoutSpeaker(const std::string& userId, Speaker& out) override;
  bool setRecordingMicrophone(const Microphone& microphone) override;
  bool setPlayoutSpeaker(Speaker speaker) override;

  bool setRecordingVolume(unsigned volume, int flag) override;
  bool setPlayoutVolume(unsigned volume) override;
  unsigned getRecordingVolume() override { return recordingVolume_.load(); }
  unsigned getPlayoutVolume() override { return playoutVolume_.load(); }
  int getRecordLevel() override;
  int getPlayoutLevel() override { return speaker_->level(); }

  bool recordPlayStart() override;
  bool recordPlayStop() override;
  bool playVoice(const std::string& file, bool loop, int volume) override;
  bool stopVoice() override { return speaker_->StopVoice(); }
  bool isPlayingVoice() override { return speaker_->IsPlayingVoice(); }

  // ---- media for the stream session ----
  // A device by any user's id form; null when unknown.
  std::shared_ptr<rtcbase::VideoSource> cameraSource(const std::string& deviceId);
  std::shared_ptr<rtcbase::AudioSource> microphoneSource(const std::string& deviceId);
  // What a published microphone records: the injected audio while enabled,
  // else the recording microphone, else the default one; null without any.
  std::shared_ptr<rtcbase::AudioSource> recordingSource();
  // A screen or window by any user's id form; one source per id while used;
  // null for an id of another form.
  std::shared_ptr<X11CaptureSource> screenSource(const std::string& deviceId);
  SpeakerOutput& speaker() { return *speaker_; }

  // ---- hooks ----
  std::string plug(const std::string& entry);
  bool unplug(const std::string& deviceId);
  void failNextSetter() { failNext_ = true; }
  void reset();
  void fakeAudioChanged(bool exists);

  // The part of a device id after its last "_".
  static std::string OwnIdOf(const std::string& deviceId);

 private:
  struct Entry {
    DeviceSpec spec;
    bool fake = false;
    std::shared_ptr<VirtualCamera> camera;
    std::shared_ptr<VirtualMicrophone> microphone;
    bool ready() const { return !microphone || microphone->ready(); }
  };

  DeviceManagerImp();
  ~DeviceManagerImp() override = default;
  friend struct DeviceManagerExit;

  void loadEnvironment();
  void addEntry(const DeviceSpec& spec, bool fake, bool announce);
  // Takes a device out of the list (under mu_); its media ends in endMedia, outside the lock.
  Entry removeEntryLocked(size_t index, bool announce);
  void endMedia(const std::vector<Entry>& removed);
  const Entry* findLocked(const std::string& ownId, DeviceKind kind) const;
  void post(std::function<void()> event);
  void announcePlug(const Entry& e, bool in);
  void announceRecording(const std::string& ownId);
  void announcePlayout(const std::string& ownId);
  void switchLoopback();
  void shutdown();
  bool takeFailure() { return failNext_.exchange(false); }

  mutable std::mutex mu_;
  std::vector<Entry> devices_;
  std::string recording_;  // own ids; empty: none chosen
  std::string playout_;
  int nextTone_ = 0;
  std::map<std::string, std::weak_ptr<X11CaptureSource>> screens_;

  std::atomic<unsigned> recordingVolume_{100};
  std::atomic<unsigned> playoutVolume_{100};
  std::atomic<bool> failNext_{false};

  rtcbase::DeliveryList<CameraListener, std::string> cameraListeners_;
  rtcbase::DeliveryList<MicrophoneListener, std::string> microphoneListeners_;
  rtcbase::DeliveryList<SpeakerListener, std::string> speakerListeners_;

  std::unique_ptr<rtcbase::RtThread> events_;
  std::unique_ptr<rtcbase::RtThread> audio_;
  rtcbase::RtAsyncInvoker invoker_;
  std::unique_ptr<SpeakerOutput> speaker_;

  std::mutex loop_mu_;
  std::shared_ptr<rtcbase::AudioSource> loopSource_;
  std::shared_ptr<rtcbase::AudioMixer::Input> loopInput_;
};

}  // namespace rtcimp
