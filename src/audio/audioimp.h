#pragma once
// The room's audio module. So far it binds to the room and the stream
// session, builds the microphone announcement and knows the own microphone's
// status; the microphone and speaker work comes later.
#include <string>

#include "imaudio.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

class AudioDeviceImp;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMAudio;
using qorin::zmt::Microphone;

class AudioImp : public RoomSessionModule<IMAudio> {
 public:
  AudioImp();
  ~AudioImp() override;

  // Keeps the device module and the session (null: none yet), then binds the
  // module to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, AudioDeviceImp* audioDevice, RtThread* workThread,
           RtThread* signalThread);
  // Drops the session and unbinds. Always 0.
  int uninit();
  // The audio messages (1003, 1004, 1008, 2010, 2012): ignored so far.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // The own (default) microphone's status; none without a device module.
  DeviceStatus getMicrophoneStatus();
  // Closes the own microphone when it is published or muted. 0, or 1011
  // when there is no microphone to close.
  int closeMicrophone();
  // Serialises ADD_SPEAKER_MSG for mic into out: the own node id and the
  // microphone as id, name, status init and type Audio. 1008 for a null out.
  int BuildAddSpeakerMsg(const Microphone& mic, std::string* out);
  // Ends every audio subscription of the user (a leaving participant). Always 0.
  int CloseAllSubscriptionAudio(const std::string& userId);

  // ---- IMAudio ----
  qorin::zmt::IAudioDevice* getAudioDevice() override;

 private:
  AtomicPtr<AudioDeviceImp> m_audioDevice;
};

}  // namespace rtcimp
