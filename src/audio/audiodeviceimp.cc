#include "audio/audiodeviceimp.h"

#include "audio/audioimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/devicelist.h"

namespace rtcimp {

AudioDeviceImp::AudioDeviceImp() {}

AudioDeviceImp::~AudioDeviceImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AudioDeviceImp::~AudioDeviceImp this=" << this;
}

int AudioDeviceImp::init(RoomImp* room, AudioImp* audio, RtThread* workThread, RtThread* signalThread) {
  m_audio = audio;
  RoomModuleInternal::init(room, workThread, signalThread);
  return kOk;
}

int AudioDeviceImp::uninit() {
  {
    CritScope scope(&m_deviceLock);
    m_localMicrophones.clear();
    m_userMicrophones.clear();
  }
  m_audio = nullptr;
  RoomModuleInternal::uninit();
  return kOk;
}

int AudioDeviceImp::LoadAudioDevice(const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AudioDeviceImp::LoadAudioDevice: userId=" << userId << " this=" << this;
  return kOk;
}

int AudioDeviceImp::GetLocalMicrophoneCount() {
  CritScope scope(&m_deviceLock);
  const int count = static_cast<int>(m_localMicrophones.size());
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AudioDeviceImp::GetLocalMicrophoneCount: count =" << count
                            << " this=" << this;
  return count;
}

Microphone* AudioDeviceImp::GetDefaultMicrophoneInternal() { return &m_defaultMicrophone; }

int AudioDeviceImp::AddRemoteMicrophone(const std::string& userId, Microphone& mic) {
  CritScope scope(&m_deviceLock);
  PutRemoteDevice(getDeviceIdCompatibilityManager(), m_userMicrophones, userId, mic);
  return kOk;
}

int AudioDeviceImp::GetRemoteMicrophoneCount(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  return static_cast<int>(DevicesOf(m_userMicrophones, userId).size());
}

std::vector<Microphone> AudioDeviceImp::GetRemoteMicrophones(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  return DevicesOf(m_userMicrophones, userId);
}

}  // namespace rtcimp
