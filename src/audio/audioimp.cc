// AudioImp: lifecycle, the own microphone and speaker, level reports, the
// session's publish reports, presence bits and the listener posting.
#include "audio/audioimp.h"

#include "audio/audiodeviceimp.h"
#include "audio/datacb2listener.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/zmttostring.h"

#define AUDIO_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::AudioImp")

namespace qorin {
namespace zmt {

IMAudio* IMAudio::getAudio(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getAudio();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using qorin::zmt::ds_muted;
using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using qorin::zmt::UserStatus;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

AudioImp::AudioImp() { AUDIO_LOG(LS_INFO) << "rtcimp::AudioImp::AudioImp this=" << this; }

AudioImp::~AudioImp() {
  AUDIO_LOG(LS_INFO) << "this=" << this;
  replaceListener("audio", m_listener, static_cast<IListener*>(nullptr));
  scoped_refptr<StreamSession> session = streamSession();
  {
    std::lock_guard<std::mutex> g(m_dataLock);
    dropDataListenerLocked();
    // One still inside its call (a render that replaced itself, and has not
    // returned yet) outlives the module rather than go under that call.
    for (auto& l : m_retiredListeners) static_cast<void>(l.release());
  }
  if (session) session->setAudioSink(nullptr);
  RoomSessionModule::setStreamSession(nullptr);
}

// ------------------------------------------------------------ lifecycle

int AudioImp::init(RoomImp* room, StreamSession* session, AudioDeviceImp* audioDevice, RtThread* workThread,
                   RtThread* signalThread) {
  m_audioDevice = audioDevice;
  bind(room, nullptr, workThread, signalThread);
  if (session) setStreamSession(session);
  return kOk;
}

int AudioImp::setStreamSession(StreamSession* session) {
  scoped_refptr<StreamSession> old = streamSession();
  RoomSessionModule::setStreamSession(session);
  if (old && old.get() != session) old->setAudioSink(nullptr);
  {
    CritScope scope(&m_stateLock);
    m_mutedOnArrival.clear();
    m_leavers.clear();  // the new session numbers the members afresh
    m_openRemote.clear();  // the new session tells again what is open
  }
  if (session) {
    session->setAudioSink(this);
    // What the application set stays set across joins and rejoins.
    if (m_speakerMuted.load()) session->setSpeakerMute(true);
    if (m_levelMonitoring.load()) session->enableAudioLevel(true);
  }
  std::lock_guard<std::mutex> g(m_dataLock);
  reapplyDataLocked(session);
  return kOk;
}

int AudioImp::uninit() {
  if (scoped_refptr<StreamSession> session = streamSession()) session->setAudioSink(nullptr);
  // The session's reports have come (its close delivers what its stop
  // answered): a subscription still waiting is reported here, once, as the
  // stop answers it.
  std::vector<std::string> subscribes;
  std::vector<std::string> unsubscribes;
  {
    CritScope scope(&m_stateLock);
    subscribes.swap(m_pendingSubscribes);
    unsubscribes.swap(m_pendingUnsubscribes);
  }
  for (const std::string& userId : subscribes) CallBack_onSubscribeMicrophoneResult(kNetworkFailure, userId);
  for (const std::string& userId : unsubscribes) CallBack_onUnsubscribeMicrophoneResult(kNetworkFailure, userId);
  int closes = 0;
  {
    CritScope scope(&m_stateLock);
    std::swap(closes, m_closesReported);
    m_closesByLeave = 0;
  }
  for (int i = 0; i < closes; ++i) CallBack_onCloseMicrophoneResult(kNetworkFailure);
  unbind();
  return kOk;
}

// ------------------------------------------------------------ own microphone

MediaId AudioImp::ownMicrophone(const Microphone& mic) { return MediaId(getSelfNodeId(), mic.id, media_audio); }

int AudioImp::openMicrophone(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AudioDeviceImp* device = m_audioDevice;
  const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  if (mic.id.empty() || device->GetLocalMicrophoneCount() == 0) {
    AUDIO_LOG(LS_ERROR) << "Not found microphone device. this=" << this;
    return kNotFound;
  }
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  AUDIO_LOG(LS_INFO) << "deviceId=" << mic.id << " this=" << this;
  return session->publishMicrophone(ownMicrophone(mic));
}

void AudioImp::restoreAfterRejoin() {
  AudioDeviceImp* device = m_audioDevice;
  scoped_refptr<StreamSession> session = streamSession();
  if (!device || !session) return;
  const Microphone mic = device->GetDefaultMicrophoneInternal();
  if (mic.id.empty() || (mic.status != ds_published && mic.status != qorin::zmt::ds_muted)) return;
  const MediaId m = ownMicrophone(mic);
  // Published muted: its capture is muted before the server's answer can
  // start the sending, so no sound leaves.
  const bool muted = mic.status == qorin::zmt::ds_muted;
  const int rv = session->publishMicrophone(m, muted);
  AUDIO_LOG(LS_INFO) << "published again after the rejoin: " << mic.id << ", muted=" << muted << ", rv=" << rv
                     << " this=" << this;
  if (rv == kOk) return;
  const std::string self = getSelfUserId();
  std::lock_guard<std::mutex> g(m_micLock);
  setOwnStatusLocked(device, self, ds_ready);
}

int AudioImp::closeOwnMicrophone(StreamSession* session, const MediaId& m, bool byLeave) {
  // A muted microphone stays muted until its end: no sound leaves it on its
  // way out, and its status (muted) stands until the unpublish report says
  // ready. A publication that follows starts unmuted unless it was muted
  // itself (the session keeps no mute across publications).
  AUDIO_LOG(LS_INFO) << "unpublishMedia before " << m.toString() << (byLeave ? " (the leave's)" : "")
                     << " this=" << this;
  // Counted before the request goes: its report may come before it returns.
  {
    CritScope scope(&m_stateLock);
    ++(byLeave ? m_closesByLeave : m_closesReported);
  }
  const int rv = session->unpublish(m);
  if (rv != kOk) {
    CritScope scope(&m_stateLock);
    --(byLeave ? m_closesByLeave : m_closesReported);
  }
  return rv;
}

int AudioImp::closeMicrophoneAtLeave() {
  AudioDeviceImp* device = m_audioDevice;
  const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  scoped_refptr<StreamSession> session = streamSession();
  if (mic.id.empty() || !session) return kWrongState;
  return closeOwnMicrophone(session.get(), ownMicrophone(mic), true);
}

int AudioImp::closeMicrophone(InTurn) {
  AudioDeviceImp* device = m_audioDevice;
  const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  if (mic.id.empty() || device->GetLocalMicrophoneCount() == 0) {
    AUDIO_LOG(LS_ERROR) << "Microphone id is empty this=" << this;
    return kNotFound;
  }
  scoped_refptr<StreamSession> session = streamSession();
  ZMT_FAIL_IF(!session, kWrongState);
  return closeOwnMicrophone(session.get(), ownMicrophone(mic));
}

DeviceStatus AudioImp::getMicrophoneStatus() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return ds_none;
  AudioDeviceImp* device = m_audioDevice;
  if (!device) {
    ZMT_LOG_FAILED("(RT_FAILED((0 == (m_audioDevice))))");
    return ds_none;
  }
  return device->GetDefaultMicrophoneInternal().status;
}

// Only the microphone's publication that stands (published, waiting for its
// answer, or queued behind a close) is muted, and only a muted one unmuted.
int AudioImp::setOwnMicrophoneMuted(bool mute) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AudioDeviceImp* device = m_audioDevice;
  scoped_refptr<StreamSession> session = streamSession();
  const std::string self = getSelfUserId();
  // The session's mute and the status it gives in one step: the open's
  // report, which reads the session's flag for its status, comes wholly
  // before this or wholly after.
  std::lock_guard<std::mutex> g(m_micLock);
  const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  if (mic.id.empty()) {
    AUDIO_LOG(LS_ERROR) << "Not found microphone device. this=" << this;
    return kNotFound;
  }
  ZMT_FAIL_IF(!session, kWrongState);
  const MediaId m = ownMicrophone(mic);
  // The publication that stands decides, not the last report: a close and
  // an open made at once leave the open's publication queued behind the
  // close, and the mute is that publication's.
  bool muted = false;
  if (session->ownStanding(m, &muted) != kOk || muted == mute) {
    AUDIO_LOG(LS_ERROR) << (mute ? "Microhpone is not published." : "Microhpone is not muted.") << " this=" << this;
    return kWrongState;
  }
  AUDIO_LOG(LS_INFO) << "deviceId=" << mic.id << " mute=" << mute << " this=" << this;
  const int rv = session->muteAudio(m, mute);
  // A publication not reported yet (ready) takes its status from the
  // session with its report; a reported one's changes now, and is told.
  if (rv == kOk && (mic.status == ds_published || mic.status == ds_muted))
    setOwnStatusLocked(device, self, mute ? ds_muted : ds_published);
  return rv;
}

void AudioImp::setOwnStatusLocked(AudioDeviceImp* device, const std::string& self, DeviceStatus status) {
  if (device) device->SetDefaultMicrophoneStatus(status);
  UpdateUserMicrophoneStatus(self);
  CallBack_onMicrophoneStatusNotify(status, self);
}

bool AudioImp::ismuteMicrophone() {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(isRoomWorking()))");
    return false;
  }
  AudioDeviceImp* device = m_audioDevice;
  const Microphone mic = device ? device->GetDefaultMicrophoneInternal() : Microphone();
  if (!mic.id.empty() && device->GetLocalMicrophoneCount() > 0) return mic.status == ds_muted;
  // Without a microphone the microphone counts as muted.
  AUDIO_LOG(LS_INFO) << "Microphone id is empty this=" << this;
  return true;
}

// ------------------------------------------------------------ speaker and levels

int AudioImp::muteSpeaker(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "this=" << this;
  if (!m_speakerMuted.exchange(true)) {
    if (scoped_refptr<StreamSession> session = streamSession()) session->setSpeakerMute(true);
  }
  return kOk;
}

int AudioImp::unmuteSpeaker(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "this=" << this;
  if (!m_speakerMuted.exchange(false)) return kOk;
  scoped_refptr<StreamSession> session = streamSession();
  if (session) session->setSpeakerMute(false);
  // Streams that arrived while the speaker was muted were muted one by one.
  std::set<MediaId> muted;
  {
    CritScope scope(&m_stateLock);
    muted.swap(m_mutedOnArrival);
  }
  if (session)
    for (const MediaId& m : muted) session->muteAudio(m, false);
  return kOk;
}

bool AudioImp::ismuteSpeaker() {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) return false;
  return m_speakerMuted.load();
}

int AudioImp::monitorAudioLevel(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "this=" << this;
  if (!m_levelMonitoring.exchange(true)) {
    if (scoped_refptr<StreamSession> session = streamSession()) session->enableAudioLevel(true);
  }
  return kOk;
}

int AudioImp::unmonitorAudioLevel(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  AUDIO_LOG(LS_INFO) << "this=" << this;
  if (m_levelMonitoring.exchange(false)) {
    if (scoped_refptr<StreamSession> session = streamSession()) session->enableAudioLevel(false);
  }
  return kOk;
}

bool AudioImp::ismonitorAudioLevel() {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) return false;
  return m_levelMonitoring.load();
}

void AudioImp::onAudioLevel(const AudioInfo& info) {
  scoped_refptr<StreamSession> session = streamSession();
  if (!session) return;
  AudioInfo report = info;
  for (AudioInfo::Entry& entry : report.levels) {
    // Bit 3 is the session's voice flag, not part of the level.
    entry.value &= ~8u;
    const int node = session->getAudioLevelNodeId(entry.id);
    if (node != 0) entry.id = getUserIdByNodeId(node);
  }
  {
    CritScope scope(&m_stateLock);
    m_audioInfo = report;
  }
  postCallback("rtcimp::AudioImp::CallBack_onAudioLevelMonitorNotify", m_listener,
               &IListener::onAudioLevelMonitorNotify, report);
}

AudioInfo AudioImp::lastAudioInfo() {
  CritScope scope(&m_stateLock);
  return m_audioInfo;
}

// ------------------------------------------------------------ publish reports

void AudioImp::onPublishAudio(int result, const int& nodeId, const std::string& deviceId) {
  AUDIO_LOG(LS_INFO) << "result=" << result << ",id=" << deviceId << " this=" << this;
  const std::string self = getSelfUserId();
  scoped_refptr<StreamSession> session = streamSession();
  // The session's flag and the status it gives in one step (see
  // setOwnMicrophoneMuted): a mute made meanwhile is either read here or
  // finds the status published and sets its own.
  std::lock_guard<std::mutex> g(m_micLock);
  // A microphone published muted (again after a rejoin, or muted while its
  // open waited behind a close) is muted.
  DeviceStatus status = ds_published;
  if (result == kOk) {
    if (AudioDeviceImp* device = m_audioDevice) {
      const Microphone mic = device->GetDefaultMicrophoneInternal();
      bool muted = mic.status == qorin::zmt::ds_muted;
      if (session) session->ownStanding(ownMicrophone(mic), &muted);
      status = muted ? qorin::zmt::ds_muted : ds_published;
      device->SetDefaultMicrophoneStatus(status);
    }
    UpdateUserMicrophoneStatus(self);
  }
  CallBack_onOpenMicrophoneResult(result);
  if (result == kOk) CallBack_onMicrophoneStatusNotify(status, self);
}

void AudioImp::onUnpublishAudio(int result, const int& nodeId, const std::string& deviceId) {
  AUDIO_LOG(LS_INFO) << "result=" << result << ",id=" << deviceId << " this=" << this;
  const std::string self = getSelfUserId();
  // In the order of the other notices of the own microphone.
  std::lock_guard<std::mutex> g(m_micLock);
  // The state first: a listener that asks on hearing the notice finds it so.
  if (result == kOk) {
    if (AudioDeviceImp* device = m_audioDevice) device->SetDefaultMicrophoneStatus(ds_ready);
    UpdateUserMicrophoneStatus(self);
  }
  // The leave's close is not an outcome the application waits for; a close
  // nobody asked for (the microphone's source ended) is reported as before.
  bool report = true;
  {
    CritScope scope(&m_stateLock);
    if (m_closesReported > 0) {
      --m_closesReported;
    } else if (m_closesByLeave > 0) {
      --m_closesByLeave;
      report = false;
    }
  }
  if (report) CallBack_onCloseMicrophoneResult(result);
  if (result == kOk) CallBack_onMicrophoneStatusNotify(ds_ready, self);
}

void AudioImp::UpdateUserMicrophoneStatus(const std::string& userId) {
  UserManagerImp* users = m_userManager;
  if (!users) {
    AUDIO_LOG(LS_WARNING) << "UserManger is null. this=" << this;
    return;
  }
  AudioDeviceImp* device = m_audioDevice;
  if (!device) {
    AUDIO_LOG(LS_WARNING) << "AudioDevice is null. this=" << this;
    return;
  }
  UserStatus bits;
  if (device->GetMicrophoneCount(userId) > 0) bits.setBits(UserStatus::kHasMicrophone);
  // A muted microphone is not "on".
  if (device->GetMicrophoneStatus(userId) == ds_published) bits.setBits(UserStatus::kMicrophoneOn);
  users->UpdateUserMicrophoneStatus(userId, bits);
}

// ------------------------------------------------------------ plug events

void AudioImp::AnnounceMicrophone(const Microphone& mic) {
  AUDIO_LOG(LS_INFO) << "deviceId=" << mic.id << " this=" << this;
  if (scoped_refptr<StreamSession> session = streamSession()) {
    std::string body;
    BuildAddSpeakerMsg(mic, &body);
    session->sendMessage(room_pdu::ADD_SPEAKER_MSG, 0, getSelfNodeId(), 0, body);
  }
  const std::string self = getSelfUserId();
  std::lock_guard<std::mutex> g(m_micLock);
  CallBack_onMicrophoneStatusNotify(ds_ready, self);
  UpdateUserMicrophoneStatus(self);
}

void AudioImp::WithdrawMicrophone(const Microphone& mic) {
  AUDIO_LOG(LS_INFO) << "deviceId=" << mic.id << ",status=" << DeviceStatusToString(mic.status) << " this=" << this;
  const MediaId m = ownMicrophone(mic);
  scoped_refptr<StreamSession> session = streamSession();
  if (session && session->isPublished(m)) {
    // The notices come with the unpublish report.
    closeOwnMicrophone(session.get(), m);
  } else {
    const std::string self = getSelfUserId();
    std::lock_guard<std::mutex> g(m_micLock);
    CallBack_onMicrophoneStatusNotify(ds_none, self);
    UpdateUserMicrophoneStatus(self);
  }
  const std::string id = mic.id;
  postTo(workThread(), [this, id] { SendRemoveSpeakerMsg(id); });
}

void AudioImp::SendRemoveSpeakerMsg(const std::string& deviceId) {
  scoped_refptr<StreamSession> session = streamSession();
  if (!session) return;
  std::string body;
  BuildRemoveSpeakerMsg(deviceId, &body);
  AUDIO_LOG(LS_INFO) << "deviceId=" << deviceId << " this=" << this;
  session->sendMessage(room_pdu::REMOVE_SPEAKER_MSG, 0, getSelfNodeId(), 0, body);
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

int AudioImp::BuildRemoveSpeakerMsg(const std::string& deviceId, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::RemoveSpeakerMsg msg;
  msg.set_node_id(getSelfNodeId());
  msg.set_resource_id(deviceId);
  *out = msg.SerializePartialAsString();
  return kOk;
}

qorin::zmt::IAudioDevice* AudioImp::getAudioDevice() {
  const CallHold hold(this, m_owner);
  return m_audioDevice.get();
}

// ------------------------------------------------------------ posting

int AudioImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  return setSlotListener("audio", m_listener, listener);
}

void AudioImp::setRetainedListener(IListener* listener, std::shared_ptr<void> keep) {
  setRetainedSlotListener("audio", m_listener, listener, std::move(keep));
}

void AudioImp::CallBack_onMicrophoneStatusNotify(DeviceStatus status, std::string fromId) {
  postCallback("rtcimp::AudioImp::CallBack_onMicrophoneStatusNotify", m_listener,
               &IListener::onMicrophoneStatusNotify, status, fromId);
}

void AudioImp::CallBack_onOpenMicrophoneResult(int result) {
  postOutcome("rtcimp::AudioImp::CallBack_onOpenMicrophoneResult", m_listener, &IListener::onOpenMicrophoneResult,
              result);
}

void AudioImp::CallBack_onCloseMicrophoneResult(int result) {
  postOutcome("rtcimp::AudioImp::CallBack_onCloseMicrophoneResult", m_listener, &IListener::onCloseMicrophoneResult,
              result);
}

void AudioImp::CallBack_onOpenRemoteMicrophoneResult(int result, std::string fromId) {
  AUDIO_LOG(LS_INFO) << "result = " << result << ", fromId = " << fromId << " this=" << this;
}

void AudioImp::CallBack_onCloseRemoteMicrophoneResult(int result, std::string fromId) {
  AUDIO_LOG(LS_INFO) << "result = " << result << ", fromId = " << fromId << " this=" << this;
}

void AudioImp::CallBack_onSubscribeMicrophoneResult(int result, std::string fromId) {
  postOutcome("rtcimp::AudioImp::CallBack_onSubscribeMicrophoneResult", m_listener, &IListener::onSubscribeResult,
              result, fromId);
}

void AudioImp::CallBack_onUnsubscribeMicrophoneResult(int result, std::string fromId) {
  postOutcome("rtcimp::AudioImp::CallBack_onUnsubscribeMicrophoneResult", m_listener,
              &IListener::onUnsubscribeResult, result, fromId);
}

}  // namespace rtcimp
