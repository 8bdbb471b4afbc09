#pragma once
// The room's microphones and speakers: the own ones (none until the device
// manager is wired in) and those other participants announce.
#include <map>
#include <string>
#include <vector>

#include "iaudiodevice.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class AudioImp;
using qorin::zmt::IAudioDevice;
using qorin::zmt::Microphone;

class AudioDeviceImp : public RoomModuleInternal<IAudioDevice> {
 public:
  AudioDeviceImp();
  ~AudioDeviceImp() override;

  // Keeps the audio module, then binds to the room and threads. Always 0.
  int init(RoomImp* room, AudioImp* audio, RtThread* workThread, RtThread* signalThread);
  // Forgets every microphone and unbinds. Always 0.
  int uninit();

  // Loads the own microphones and speakers for the join of userId. Always 0.
  int LoadAudioDevice(const std::string& userId);
  // Number of own microphones.
  int GetLocalMicrophoneCount();
  // The own default microphone record (an empty id when there is none).
  Microphone* GetDefaultMicrophoneInternal();

  // Keeps a microphone another participant announced, its id completed to the
  // room-wide form (in mic too); one with the same id is replaced. Always 0.
  int AddRemoteMicrophone(const std::string& userId, Microphone& mic);
  int GetRemoteMicrophoneCount(const std::string& userId);
  // Copies of the user's microphones, in the order announced.
  std::vector<Microphone> GetRemoteMicrophones(const std::string& userId);

 private:
  AtomicPtr<AudioImp> m_audio;
  CriticalSection m_deviceLock;
  std::vector<Microphone> m_localMicrophones;                         // guarded by m_deviceLock
  std::map<std::string, std::vector<Microphone>> m_userMicrophones;  // guarded by m_deviceLock
  Microphone m_defaultMicrophone;
};

}  // namespace rtcimp
