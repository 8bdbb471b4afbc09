#pragma once
// For applications: the virtual devices' own controls (a tap of what the
// virtual speaker plays, plug events, volumes).
//
// The process-wide device manager: this machine's cameras, microphones,
// speakers, screens and windows, with plug, selection and volume events.
//
// Devices are virtual (no V4L2, no ALSA): ZMT_VIRTUAL_DEVICES, or the file
// that ZMT_VIRTUAL_DEVICES_FILE names, lists them (README, "Virtual
// devices"); without either there is one camera, one microphone and one
// speaker. Screens and windows come from the X display of DISPLAY.
//
// Ids: every registered user sees a device as "<userId>_<ownId>"; own ids
// hold no "_", "{" or "}". Lists keep the order the devices were plugged in.
// The setters take a device id of any user's form.
//
// Events run on the manager's own thread, one at a time, each listener called
// with a copy of the record in its user's id form. Once a remove*Listener
// call returns, that listener is called no more; called inside one of its own
// events it returns at once. Do not hold a lock that a listener takes while
// removing that listener.
#include <cstdint>
#include <string>
#include <vector>

#include "zmttypes.h"

namespace rtcimp {

using qorin::zmt::Camera;
using qorin::zmt::Microphone;
using qorin::zmt::ScreenWindow;
using qorin::zmt::Speaker;

class DeviceManagerProxy {
 public:
  class CameraListener {
   public:
    virtual void OnCameraPlugin(Camera camera) = 0;
    virtual void OnCameraPlugout(Camera camera) = 0;

   protected:
    virtual ~CameraListener() = default;
  };

  class MicrophoneListener {
   public:
    virtual void OnMicrophonePlugin(Microphone microphone) = 0;
    virtual void OnMicrophonePlugout(Microphone microphone) = 0;
    virtual void OnRecordingMicrophoneChanged(Microphone microphone) = 0;
    // setRecordingVolume with flag 1 only.
    virtual void OnMicrophoneVolumeChanged(unsigned volume) = 0;

   protected:
    virtual ~MicrophoneListener() = default;
  };

  class SpeakerListener {
   public:
    virtual void OnSpeakerPlugin(Speaker speaker) = 0;
    virtual void OnSpeakerPlugout(Speaker speaker) = 0;
    virtual void OnPlayoutSpeakerChanged(Speaker speaker) = 0;
    virtual void OnSpeakerVolumeChanged(unsigned volume) = 0;

   protected:
    virtual ~SpeakerListener() = default;
  };

  virtual ~DeviceManagerProxy() = default;

  // ---- listeners: 0; 1008 for null or an empty user id. A second add of a
  // listener replaces its user id. remove: 0, 1011 when not registered. ----
  virtual int addCameraListener(CameraListener* listener, const std::string& userId) = 0;
  virtual int removeCameraListener(CameraListener* listener) = 0;
  virtual int addMicrophoneListener(MicrophoneListener* listener, const std::string& userId) = 0;
  virtual int removeMicrophoneListener(MicrophoneListener* listener) = 0;
  virtual int addSpeakerListener(SpeakerListener* listener, const std::string& userId) = 0;
  virtual int removeSpeakerListener(SpeakerListener* listener) = 0;

  // ---- lists: appended to out; status ready (1), or none (0) for a device
  // that cannot work (a microphone whose WAV file is unreadable). ----
  virtual int getCameras(const std::string& userId, std::vector<Camera>& out) = 0;
  // The capture capabilities of a camera (any user's id form); empty when unknown.
  virtual std::vector<qorin::zmt::CameraCapability> getCameraCapability(const std::string& deviceId) = 0;
  virtual int getMicrophones(const std::string& userId, std::vector<Microphone>& out) = 0;
  virtual int getSpeakers(const std::string& userId, std::vector<Speaker>& out) = 0;
  // Every X screen (type 1, "scr<n>") and mapped, titled top-level window
  // (type 2, "win<xid>"); nothing without a display. The first look-up (this,
  // GetScreenCaptureSize or a capture's start) opens a connection to the X
  // server of DISPLAY that the process keeps until UninitZmtBase, so that the
  // server, left without clients, never resets under the next one.
  virtual int getScreenWindows(const std::string& userId, std::vector<ScreenWindow>& out) = 0;

  // ---- selection ----
  // The first ready microphone, with status ready; the empty record when none.
  virtual int getDefaultMicrophone(const std::string& userId, Microphone& out) = 0;
  // The device in use; out is left empty when none was chosen.
  virtual int getRecordingMicrophone(const std::string& userId, Microphone& out) = 0;
  virtual int getPlayoutSpeaker(const std::string& userId, Speaker& out) = 0;
  // True when the device now is the one in use (also when it already was);
  // false for an unknown device.
  virtual bool setRecordingMicrophone(const Microphone& microphone) = 0;
  virtual bool setPlayoutSpeaker(Speaker speaker) = 0;

  // ---- volumes 0..100 scale the samples linearly (100 leaves them) ----
  // flag 1 reports OnMicrophoneVolumeChanged, 0 does not. False above 100.
  virtual bool setRecordingVolume(unsigned volume, int flag) = 0;
  virtual bool setPlayoutVolume(unsigned volume) = 0;
  virtual unsigned getRecordingVolume() = 0;
  virtual unsigned getPlayoutVolume() = 0;
  // Peak of the last 100 ms in percent of full scale: the recording
  // microphone while it records, the speaker while it plays; else 0.
  virtual int getRecordLevel() = 0;
  virtual int getPlayoutLevel() = 0;

  // ---- tests of the user's devices ----
  // The recording microphone is played on the speaker until recordPlayStop.
  virtual bool recordPlayStart() = 0;
  virtual bool recordPlayStop() = 0;
  // Plays a 16-bit PCM WAV on the speaker, once or looped, at volume 0..100.
  // False for a missing or non-PCM file, or a volume above 100.
  virtual bool playVoice(const std::string& file, bool loop, int volume) = 0;
  virtual bool stopVoice() = 0;
  virtual bool isPlayingVoice() = 0;
};

// The process-wide device manager, made on first use; never freed by callers.
DeviceManagerProxy* GetDeviceManagerProxy();

// The capture capabilities the base layer supports: every resolution of the
// option-word table at 30 frames per second.
std::vector<qorin::zmt::CameraCapability> getSupportedCapabilities();

// For a screen ("scr<n>") or window ("win<xid>") id in any user's form: the
// screen number or the window id in decimal; empty for any other id.
std::string GetRealDeviceIdByFakeId(const std::string& deviceId);
// For a screen or window id in any user's form: the size of the pictures its
// capture gives now (its size, scaled down to fit 1920x1080, even); false
// when it is not there or there is no display.
bool GetScreenCaptureSize(const std::string& deviceId, int* width, int* height);

// PCM the speaker plays, after its volume: 48 kHz mono, 10 ms per call.
class SpeakerTap {
 public:
  virtual void onSpeakerPcm(int64_t timestampNs, const int16_t* samples, size_t count) = 0;

 protected:
  virtual ~SpeakerTap() = default;
};

// Taps of what the virtual speaker plays, for a program that listens to the
// meeting (a bot that checks what it hears). A tap is called on the
// speaker's thread; no call reaches it after RemoveSpeakerTap returns.
void AddSpeakerTap(SpeakerTap* tap);
void RemoveSpeakerTap(SpeakerTap* tap);

}  // namespace rtcimp
