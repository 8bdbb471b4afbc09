#pragma once
// The room's audio devices: this machine's microphones and speakers, the
// recording microphone and the playout speaker in use, their volumes, the
// loop-back test, a sound file played on the speaker, and the two levels.
// Reached through IMAudio::getAudioDevice.
//
// Device ids have the room-wide form "<own user id>_<device id>". The lists
// are loaded when the room joins and follow plug events until it leaves;
// outside a join they are empty.
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IAudioDevice {
 public:
  // Listener calls, never made under a lock of the module: see
  // zmtcallbacks.h for their thread and what may be called from them.
  class IListener {
   public:
    virtual void onMicrophonePlugin(const Microphone& microphone) = 0;
    virtual void onMicrophonePlugout(const Microphone& microphone) = 0;
    virtual void onSpeakerPlugin(const Speaker& speaker) = 0;
    virtual void onSpeakerPlugout(const Speaker& speaker) = 0;
    // The recording volume was set (setRecordingVolume), 0..100.
    virtual void onMicrophoneVolumeChanged(unsigned int volume) = 0;
    virtual void onSpeakerVolumeChanged(unsigned int volume) = 0;
    virtual ~IListener() {}
  };

  // Null clears the listener. 0; 1015 for a listener once the room has
  // ended. When it returns, and what may be freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;

  // ---- microphones ----
  // Appends every local microphone to microphones (not cleared first). 0.
  virtual int getMicrophones(std::vector<Microphone>& microphones) = 0;
  // The local microphone of that id, or the empty record (empty id).
  virtual const Microphone& getMicrophone(const std::string& deviceId) = 0;
  // The microphone that records; the empty record when none is chosen.
  virtual const Microphone& getRecordingMicrophone() = 0;
  // 0; 1011 when the id is not a local microphone; 1001 when the device
  // refuses the switch. The recording volume is kept across the switch.
  virtual int setRecordingMicrophone(const std::string& deviceId) = 0;
  // 0..100: 0; above 100: 1008 (nothing changes); 1001 when the device refuses.
  virtual int setRecordingVolume(unsigned int volume) = 0;
  virtual unsigned int getRecordingVolume() = 0;
  // The id of the microphone named "fake_audio_device" (the injected
  // capturer's), or "" when there is none.
  virtual std::string getFakeMicrophoneId() = 0;

  // ---- speakers ----
  virtual int getSpeakers(std::vector<Speaker>& speakers) = 0;
  virtual const Speaker& getSpeaker(const std::string& deviceId) = 0;
  virtual const Speaker& getPlayoutSpeaker() = 0;
  // As setRecordingMicrophone, for the speaker.
  virtual int setPlayoutSpeaker(const std::string& deviceId) = 0;
  // As setRecordingVolume.
  virtual int setPlayoutVolume(unsigned int volume) = 0;
  virtual unsigned int getPlayoutVolume() = 0;

  // ---- tests of the devices: 0, or 1001 when the device refuses ----
  // The recording microphone played on the speaker until recordPlayStop.
  virtual int recordPlayStart() = 0;
  virtual int recordPlayStop() = 0;
  // A 16-bit PCM WAV file on the speaker, looped or once, at volume 0..100.
  // 1008 for an empty name, 1015 while a file plays.
  virtual int playVoice(const std::string& file, bool loop, int volume) = 0;
  virtual int stopVoice() = 0;
  virtual bool isPlayingVoice() = 0;

  // Peak of the last 100 ms in percent of full scale (0 while idle).
  virtual int getRecordLevel() = 0;
  virtual int getPlayoutLevel() = 0;

  // The getters above that answer a reference answer a copy held for the
  // calling thread, in a ring of 8 per type: it stays valid until the same
  // thread has made 8 further such answers of that type. Copy it to keep it.

 protected:
  virtual ~IAudioDevice() = default;
};

}  // namespace zmt
}  // namespace qorin
