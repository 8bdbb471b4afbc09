#include "audio/audioimp.h"

#include "audio/audiodeviceimp.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/resultcode.h"

namespace qorin {
namespace zmt {

IMAudio* IMAudio::getAudio(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getAudio();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

AudioImp::AudioImp() {}

AudioImp::~AudioImp() { ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AudioImp::~AudioImp this=" << this; }

int AudioImp::init(RoomImp* room, StreamSession* session, AudioDeviceImp* audioDevice, RtThread* workThread,
                   RtThread* signalThread) {
  m_audioDevice = audioDevice;
  bind(room, session, workThread, signalThread);
  return kOk;
}

int AudioImp::uninit() {
  unbind();
  return kOk;
}

void AudioImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  ZMT_LOG(rtcbase::LS_VERBOSE) << "rtcimp::AudioImp::onMessage: type=" << type << ",src=" << src << " this=" << this;
}

DeviceStatus AudioImp::getMicrophoneStatus() {
  AudioDeviceImp* device = m_audioDevice;
  if (!device) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FILE__ << ":" << __LINE__ << ", rtcimp::AudioImp::getMicrophoneStatus"
                               << " Failed: (RT_FAILED((0 == (m_audioDevice))))";
    return qorin::zmt::ds_none;
  }
  return device->GetDefaultMicrophoneInternal()->status;
}

int AudioImp::closeMicrophone() {
  AudioDeviceImp* device = m_audioDevice;
  if (!device || !device->GetDefaultMicrophoneInternal()->isValid()) {
    ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::AudioImp::closeMicrophone: Not found microphone. this=" << this;
    return kNotFound;
  }
  return kOk;
}

int AudioImp::BuildAddSpeakerMsg(const Microphone& mic, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::AddSpeakerMsg msg;
  msg.set_node_id(getSelfNodeId());
  room_pdu::Speaker* speaker = msg.mutable_speaker();
  speaker->set_id(mic.id);
  speaker->set_name(mic.name);
  speaker->set_status(room_pdu::init);
  speaker->set_type(room_pdu::Audio);
  *out = msg.SerializePartialAsString();
  return kOk;
}

int AudioImp::CloseAllSubscriptionAudio(const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AudioImp::CloseAllSubscriptionAudio: userId=" << userId << " this=" << this;
  return kOk;
}

qorin::zmt::IAudioDevice* AudioImp::getAudioDevice() { return m_audioDevice.get(); }

}  // namespace rtcimp
