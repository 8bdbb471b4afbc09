/*
 * Keeps one room's view of the audio devices: the local microphones and speakers, the ones in use,
 * and the microphones other users have announced. LoadAudioDevice subscribes to the device manager
 * and fills the lists; after that plug and change events keep them current, move the choice to
 * another device when needed and post callbacks to the application. The lists and choices are
 * shared between threads under m_deviceLock. The usual pattern is to copy under the lock, release
 * it, call the manager or AudioImp, and lock again to store the outcome. init must come before
 * use, and uninit detaches from the manager before clearing.
 */
#include "audio/audiodeviceimp.h"

#include <algorithm>

#include "audio/audioimp.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/devicelist.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/threadcopy.h"
#include "zmtcommon/zmttostring.h"

// Gives the log lines of this class a common prefix.
#define ADEV_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::AudioDeviceImp")

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

// Returns a pointer into the list, not a copy. It is valid only while the caller holds the lock
// that guards the list and does not change the list.
template <class D>
const D* findById(const std::vector<D>& list, const std::string& id) {
  for (const D& d : list)
    if (d.id == id) return &d;
  return nullptr;
}

// Removes at most one entry and keeps the order of the others, which matters because the first
// entry is the fallback device. The answer false means that the id was not listed.
template <class D>
bool eraseFirst(std::vector<D>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const D& d) { return d.id == id; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

AudioDeviceImp::AudioDeviceImp() {
  ADEV_LOG(LS_INFO) << "this=" << this;
}

AudioDeviceImp::~AudioDeviceImp() {
  // The application's listener goes first, so that a device event still arriving during the steps
  // below has nobody to report to.
  replaceListener("audioDevice", m_listener, static_cast<IListener*>(nullptr));
  m_audio = nullptr;
  detachDeviceManager();
  ADEV_LOG(LS_INFO) << "this=" << this;
}

// ------------------------------------------------------------ room side

int AudioDeviceImp::init(RoomImp* room, AudioImp* audio, RtThread* workThread, RtThread* signalThread) {
  m_audio = audio;
  RoomModuleInternal::init(room, workThread, signalThread);
  // Only the manager is fetched here. Listening starts in LoadAudioDevice, so no device event
  // reaches this object between init and the first load.
  if (!m_deviceManager) m_deviceManager = GetDeviceManagerProxy();
  return kOk;
}

int AudioDeviceImp::uninit() {
  m_audio = nullptr;
  // No event runs once the listeners are off; none may wait for our locks meanwhile.
  detachDeviceManager();
  {
    CritScope scope(&m_deviceLock);
    m_microphones.clear();
    m_speakers.clear();
    m_remoteMicrophones.clear();
    m_recordingMicrophone = Microphone();
    // Announced at the next join only when the next load finds a microphone.
    m_defaultMicrophone = Microphone();
  }
  RoomModuleInternal::uninit();
  return kOk;
}

// Safe to repeat: uninit clears m_deviceManager, and the destructor's later call then returns at
// once. Call it without holding m_deviceLock, since the event handlers take that lock.
void AudioDeviceImp::detachDeviceManager() {
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager) return;
  manager->removeMicrophoneListener(this);
  manager->removeSpeakerListener(this);
  m_deviceManager = nullptr;
}

// Answers the user given to LoadAudioDevice, or the own user before a load has named one. The lock
// is released before getSelfUserId(), so no foreign code runs under it.
std::string AudioDeviceImp::listenedUserId() {
  {
    CritScope scope(&m_deviceLock);
    if (!m_userId.empty()) return m_userId;
  }
  return getSelfUserId();
}

int AudioDeviceImp::LoadAudioDevice(const std::string& userId) {
  ADEV_LOG(LS_INFO) << " userId = " << userId << " this=" << this;
  if (!m_deviceManager) m_deviceManager = GetDeviceManagerProxy();
  DeviceManagerProxy* manager = m_deviceManager;
  {
    // Stored before the listeners go on, because an event handler may ask listenedUserId() as soon
    // as it is called.
    CritScope scope(&m_deviceLock);
    m_userId = userId;
  }
  manager->addMicrophoneListener(this, userId);
  manager->addSpeakerListener(this, userId);
  // Read after the listeners are on: a device plugged meanwhile is in the
  // lists (its event then finds it listed and is ignored) or comes later.
  std::vector<Microphone> microphones;
  std::vector<Speaker> speakers;
  manager->getMicrophones(userId, microphones);
  manager->getSpeakers(userId, speakers);
  Microphone defaultMicrophone;
  Microphone recording;
  Speaker playout;
  // The manager's current choice is respected. Only when it has no valid recording device is the
  // first microphone of the list taken, and the manager told about it. The speaker below is
  // handled in the same way.
  if (!microphones.empty()) {
    manager->getDefaultMicrophone(userId, defaultMicrophone);
    manager->getRecordingMicrophone(userId, recording);
    if (!recording.isValid()) {
      recording = microphones.front();
      manager->setRecordingMicrophone(recording);
    }
  }
  if (!speakers.empty()) {
    manager->getPlayoutSpeaker(userId, playout);
    if (!playout.isValid()) {
      playout = speakers.front();
      manager->setPlayoutSpeaker(playout);
    }
  }
  // The manager has been asked without the lock; the results are now stored under a single hold,
  // so readers never see new lists beside old choices. With an empty list the matching choice is
  // left as it was.
  CritScope scope(&m_deviceLock);
  m_microphones = microphones;
  m_speakers = speakers;
  if (!microphones.empty()) {
    m_defaultMicrophone = defaultMicrophone;
    m_recordingMicrophone = recording;
  }
  if (!speakers.empty()) m_playoutSpeaker = playout;
  return kOk;
}

int AudioDeviceImp::GetLocalMicrophoneCount() {
  int count;
  {
    CritScope scope(&m_deviceLock);
    count = static_cast<int>(m_microphones.size());
  }
  ADEV_LOG(LS_INFO) << "count =" << count << " this=" << this;
  return count;
}

// Returns a copy, so the caller can use it after the lock is gone.
Microphone AudioDeviceImp::GetDefaultMicrophoneInternal() {
  CritScope scope(&m_deviceLock);
  return m_defaultMicrophone;
}

// Changes only the status kept here; neither the manager nor the application is told. Without a
// default microphone there is nothing to mark, and the answer is kNotFound.
int AudioDeviceImp::SetDefaultMicrophoneStatus(DeviceStatus status) {
  CritScope scope(&m_deviceLock);
  if (!m_defaultMicrophone.isValid()) return kNotFound;
  m_defaultMicrophone.status = status;
  return kOk;
}

// ------------------------------------------------------------ IAudioDevice

int AudioDeviceImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  return setSlotListener("audioDevice", m_listener, listener);
}

// Adds to the caller's vector without clearing it: with one entry already inside and two
// microphones known, it ends up with three. Once the room has ended it adds nothing and still
// answers kOk.
int AudioDeviceImp::getMicrophones(std::vector<Microphone>& microphones) {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return kOk;
  CritScope scope(&m_deviceLock);
  microphones.insert(microphones.end(), m_microphones.begin(), m_microphones.end());
  return kOk;
}

const Microphone& AudioDeviceImp::getMicrophone(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptyMicrophone;
  CritScope scope(&m_deviceLock);
  if (m_microphones.empty()) {
    ADEV_LOG(LS_WARNING) << "Not found Microphone device, list is empty.  this=" << this;
    return g_emptyMicrophone;
  }
  // The result is a reference that outlives the lock, so it may not refer to the list entry, which
  // an unplug could erase. threadCopy supplies an object apart from the list.
  if (const Microphone* found = findById(m_microphones, deviceId)) return threadCopy(*found);
  ADEV_LOG(LS_WARNING) << "Not found Microphone device in list.  this=" << this;
  return g_emptyMicrophone;
}

const Microphone& AudioDeviceImp::getRecordingMicrophone() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptyMicrophone;
  CritScope scope(&m_deviceLock);
  // May well be an invalid Microphone, when none is in use; callers should test isValid().
  return threadCopy(m_recordingMicrophone);
}

int AudioDeviceImp::setRecordingMicrophone(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  // The entry is copied and the lock dropped before the switch, because the switch calls into the
  // device manager. An id that is not listed leaves found invalid and gives kNotFound.
  Microphone found;
  {
    CritScope scope(&m_deviceLock);
    if (const Microphone* listed = findById(m_microphones, deviceId)) found = *listed;
  }
  if (!found.isValid()) return kNotFound;
  return SetRecordingMicrophoneInternal(found);
}

int AudioDeviceImp::SetRecordingMicrophoneInternal(const Microphone& microphone) {
  {
    // First of two shortcuts: the device is already recorded here as the one in use, so the
    // manager is not bothered.
    CritScope scope(&m_deviceLock);
    if (m_recordingMicrophone.isValid() && m_recordingMicrophone.id == microphone.id) return kOk;
  }
  DeviceManagerProxy* manager = m_deviceManager;
  if (manager) {
    // Second shortcut: the manager may have changed devices without this object knowing. If A is
    // stored, B is wanted and the manager already records from B, only the stored value is
    // corrected. The correction stays even if the switch below fails, so the member then holds
    // what the manager last reported.
    Microphone inUse;
    manager->getRecordingMicrophone(listenedUserId(), inUse);
    CritScope scope(&m_deviceLock);
    m_recordingMicrophone = inUse;
    if (inUse.isValid() && inUse.id == microphone.id) return kOk;
  }
  if (!manager) return kFailed;
  // The device's volume is kept across the switch.
  const unsigned volume = manager->getRecordingVolume();
  if (!manager->setRecordingMicrophone(microphone)) return kFailed;
  ADEV_LOG(LS_INFO) << "mic:" << microphone.id << "," << microphone.name << " this=" << this;
  // Written back only after a successful switch. Its result is not looked at, so trouble with the
  // volume does not turn the switch into a failure.
  manager->setRecordingVolume(volume, 0);
  CritScope scope(&m_deviceLock);
  m_recordingMicrophone = microphone;
  return kOk;
}

int AudioDeviceImp::setRecordingVolume(unsigned int volume) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "volume = " << volume << " this=" << this;
  // 100 is accepted and 101 is not. The type is unsigned, so a caller's -1 arrives as a huge
  // number and is refused here too.
  if (volume > 100) {
    ADEV_LOG(LS_ERROR) << "Recording volume must between 0 and 100. this=" << this;
    return kIllegalArgument;
  }
  DeviceManagerProxy* manager = m_deviceManager;
  // A missing manager and a refusal by the manager both give kFailed; the caller cannot tell them
  // apart.
  if (!manager || !manager->setRecordingVolume(volume, 1)) {
    ADEV_LOG(LS_ERROR) << "Recording volume set failed internal. this=" << this;
    return kFailed;
  }
  return kOk;
}

// Asks the manager each time and keeps no copy. A 0 can mean silence as well as the absence of a
// manager.
unsigned int AudioDeviceImp::getRecordingVolume() {
  const CallHold hold(this, m_owner);
  DeviceManagerProxy* manager = m_deviceManager;
  return manager ? manager->getRecordingVolume() : 0;
}

std::string AudioDeviceImp::getFakeMicrophoneId() {
  const CallHold hold(this, m_owner);
  // The fake microphone is recognised by its name, as its id is not fixed here. The first match
  // wins, and an empty string says that none is listed.
  CritScope scope(&m_deviceLock);
  for (const Microphone& m : m_microphones)
    if (m.name == kFakeMicrophoneName) return m.id;
  return std::string();
}

// Appends like getMicrophones, so a caller wanting just the current speakers starts with an empty
// vector.
int AudioDeviceImp::getSpeakers(std::vector<Speaker>& speakers) {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return kOk;
  CritScope scope(&m_deviceLock);
  speakers.insert(speakers.end(), m_speakers.begin(), m_speakers.end());
  return kOk;
}

const Speaker& AudioDeviceImp::getSpeaker(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  if (roomEnded()) return g_emptySpeaker;
  CritScope scope(&m_deviceLock);
  if (m_speakers.empty()) {
    ADEV_LOG(LS_WARNING) << "Not found Speaker device, list is empty.  this=" << this;
    return g_emptySpeaker;
  }
  // Copied for the same reason as in getMicrophone: the entry can vanish once the lock is
  // released.
  if (const Speaker* found = findById(m_speakers, deviceId)) return threadCopy(*found);
  ADEV_LOG(LS_WARNING) << "Not found Speaker device in list.  this=" << this;
  return g_emptySpeaker;
}

const Speaker& AudioDeviceImp::getPlayoutSpeaker() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptySpeaker;
  CritScope scope(&m_deviceLock);
  return threadCopy(m_playoutSpeaker);
}

int AudioDeviceImp::setPlayoutSpeaker(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  Speaker found;
  {
    CritScope scope(&m_deviceLock);
    if (const Speaker* listed = findById(m_speakers, deviceId)) found = *listed;
  }
  if (!found.isValid()) return kNotFound;
  return SetPlayoutSpeakerInternal(found);
}

int AudioDeviceImp::SetPlayoutSpeakerInternal(const Speaker& speaker) {
  {
    // Follows the two shortcuts of SetRecordingMicrophoneInternal, first the stored choice and
    // then the manager's. The playout volume is not carried over to the new speaker, unlike the
    // recording volume on a microphone switch.
    CritScope scope(&m_deviceLock);
    if (m_playoutSpeaker.isValid() && m_playoutSpeaker.id == speaker.id) return kOk;
  }
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager) return kFailed;
  Speaker inUse;
  manager->getPlayoutSpeaker(listenedUserId(), inUse);
  {
    CritScope scope(&m_deviceLock);
    m_playoutSpeaker = inUse;
    if (inUse.isValid() && inUse.id == speaker.id) return kOk;
  }
  if (!manager->setPlayoutSpeaker(speaker)) return kFailed;
  // Stored only after the manager has accepted the speaker, so a refused switch leaves the device
  // reported by the manager in place.
  CritScope scope(&m_deviceLock);
  m_playoutSpeaker = speaker;
  return kOk;
}

int AudioDeviceImp::setPlayoutVolume(unsigned int volume) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "volume = " << volume << " this=" << this;
  // The same range as for recording, 0 to 100 inclusive, tested before the manager is looked at.
  if (volume > 100) {
    ADEV_LOG(LS_ERROR) << "Playout volume must between 0 and 100. this=" << this;
    return kIllegalArgument;
  }
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager || !manager->setPlayoutVolume(volume)) {
    ADEV_LOG(LS_ERROR) << "Playout volume set failed internal. this=" << this;
    return kFailed;
  }
  return kOk;
}

unsigned int AudioDeviceImp::getPlayoutVolume() {
  const CallHold hold(this, m_owner);
  DeviceManagerProxy* manager = m_deviceManager;
  return manager ? manager->getPlayoutVolume() : 0;
}

int AudioDeviceImp::recordPlayStart() {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "this=" << this;
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager || !manager->recordPlayStart()) {
    ADEV_LOG(LS_ERROR) << "Recording test start failed. this=" << this;
    return kFailed;
  }
  return kOk;
}

int AudioDeviceImp::recordPlayStop() {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "this=" << this;
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager || !manager->recordPlayStop()) {
    ADEV_LOG(LS_ERROR) << "Recording test stop failed. this=" << this;
    return kFailed;
  }
  return kOk;
}

int AudioDeviceImp::playVoice(const std::string& file, bool loop, int volume) {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "file = " << file << ",loop = " << loop << ",volume = " << volume << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(file));
  // A file already playing is not replaced: the caller must call stopVoice first and gets
  // kWrongState otherwise. isPlayingVoice() takes its own CallHold within this one, so holds have
  // to nest.
  if (isPlayingVoice()) {
    ADEV_LOG(LS_ERROR) << "Already start play audio file, this=" << this;
    return kWrongState;
  }
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager || !manager->playVoice(file, loop, volume)) {
    ADEV_LOG(LS_ERROR) << "Play voice test failed. this=" << this;
    return kFailed;
  }
  return kOk;
}

int AudioDeviceImp::stopVoice() {
  const CallHold hold(this, m_owner);
  ADEV_LOG(LS_INFO) << "this=" << this;
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager || !manager->stopVoice()) {
    ADEV_LOG(LS_ERROR) << "Stop play voice test failed. this=" << this;
    return kFailed;
  }
  return kOk;
}

bool AudioDeviceImp::isPlayingVoice() {
  const CallHold hold(this, m_owner);
  DeviceManagerProxy* manager = m_deviceManager;
  // Without a manager nothing can be playing, so the answer is false and playVoice goes on to fail
  // with kFailed.
  return manager && manager->isPlayingVoice();
}

int AudioDeviceImp::getRecordLevel() {
  const CallHold hold(this, m_owner);
  DeviceManagerProxy* manager = m_deviceManager;
  return manager ? manager->getRecordLevel() : 0;
}

int AudioDeviceImp::getPlayoutLevel() {
  const CallHold hold(this, m_owner);
  DeviceManagerProxy* manager = m_deviceManager;
  return manager ? manager->getPlayoutLevel() : 0;
}

// ------------------------------------------------------------ device events

bool AudioDeviceImp::ShouldSwitchToPluggedMicrophone() {
  // Yes when nothing valid is in use, and no when a real microphone is: plugging in a headset does
  // not take over a working device. The recording device is copied out so that
  // getFakeMicrophoneId(), which takes the lock itself, is called without it.
  Microphone recording;
  {
    CritScope scope(&m_deviceLock);
    recording = m_recordingMicrophone;
  }
  if (!recording.isValid()) return true;
  // Only a fake microphone without its feed gives way; asking the capturer
  // without one would make one.
  if (recording.id != getFakeMicrophoneId()) return false;
  return !(FakeAudioCapturer::hasUsedCapturer() && FakeAudioCapturer::Instance()->isRunning());
}

void AudioDeviceImp::OnMicrophonePlugin(Microphone microphone) {
  ADEV_LOG(LS_INFO) << "deviceId=" << microphone.id << ",name=" << microphone.name << " this=" << this;
  // count and needDefault are fixed at the moment of insertion. The later steps run without the
  // lock, and another event may have changed the list by then.
  size_t count;
  bool needDefault;
  {
    CritScope scope(&m_deviceLock);
    if (findById(m_microphones, microphone.id)) {
      ADEV_LOG(LS_WARNING) << "microphone already listed, ignored: deviceId=" << microphone.id << " this=" << this;
      return;
    }
    m_microphones.push_back(microphone);
    count = m_microphones.size();
    needDefault = !m_defaultMicrophone.isValid();
  }
  // A failed switch does not stop the rest: the device is listed and the application still hears
  // of it.
  if (ShouldSwitchToPluggedMicrophone()) {
    ADEV_LOG(LS_INFO) << "mic switch to: deviceId=" << microphone.id << " this=" << this;
    SetRecordingMicrophoneInternal(microphone);
  }
  DeviceManagerProxy* manager = m_deviceManager;
  if (needDefault && manager) {
    Microphone chosen;
    manager->getDefaultMicrophone(listenedUserId(), chosen);
    CritScope scope(&m_deviceLock);
    // Tested again because the lock was open while the manager was asked; a default set in the
    // meantime is kept.
    if (!m_defaultMicrophone.isValid()) m_defaultMicrophone = chosen;
  }
  // The announcement (with its ready notice) first: an application that
  // opens the microphone on hearing of the plug-in then hears the ready
  // notice before the published one.
  AudioImp* audio = m_audio;
  // Only the step from no microphone to one is announced to the room. A second microphone gives
  // count 2 and just the callback below.
  if (audio && count == 1) audio->AnnounceMicrophone(GetDefaultMicrophoneInternal());
  CallBack_onMicrophonePlugin(microphone);
}

void AudioDeviceImp::OnMicrophonePlugout(Microphone microphone) {
  ADEV_LOG(LS_INFO) << "deviceId=" << microphone.id << ",name=" << microphone.name << " this=" << this;
  // Filled under the lock and acted on after it, so AudioImp is never called with the lock held.
  // If it stays invalid, nothing is withdrawn: with A and B listed and A published, unplugging A
  // leaves B in the list, and recording moves to B instead.
  Microphone withdrawn;
  {
    CritScope scope(&m_deviceLock);
    if (!eraseFirst(m_microphones, microphone.id)) {
      ADEV_LOG(LS_WARNING) << "microphone not listed, ignored: deviceId=" << microphone.id << " this=" << this;
      return;
    }
    // The last one going takes the own microphone resource with it when it
    // is in the room (published or muted); the record is cleared, so the next
    // microphone plugged in is announced afresh.
    const DeviceStatus status = m_defaultMicrophone.status;
    if (m_microphones.empty() && m_defaultMicrophone.isValid() &&
        (status == qorin::zmt::ds_published || status == qorin::zmt::ds_muted)) {
      withdrawn = m_defaultMicrophone;
      m_defaultMicrophone = Microphone();
    }
  }
  // The replacement is chosen before the application is told, so a listener that asks for the
  // recording microphone finds the new one. The room is told last.
  UpdateRecordingMicrophone();
  CallBack_onMicrophonePlugout(microphone);
  AudioImp* audio = m_audio;
  if (withdrawn.isValid() && audio) audio->WithdrawMicrophone(withdrawn);
}

void AudioDeviceImp::OnRecordingMicrophoneChanged(Microphone microphone) {
  CritScope scope(&m_deviceLock);
  // For an unchanged id the stored object is kept, together with whatever status it carries.
  if (microphone.id != m_recordingMicrophone.id) m_recordingMicrophone = microphone;
}

void AudioDeviceImp::OnMicrophoneVolumeChanged(unsigned volume) { CallBack_onMicrophoneVolumeChanged(volume); }

// Simpler than the microphone's handler: speakers are local only, so nothing is announced to the
// room. The new speaker is taken into use only when no valid one was chosen, and the application
// is told either way.
void AudioDeviceImp::OnSpeakerPlugin(Speaker speaker) {
  ADEV_LOG(LS_INFO) << "deviceId=" << speaker.id << ",name=" << speaker.name << " this=" << this;
  bool choose;
  {
    CritScope scope(&m_deviceLock);
    if (findById(m_speakers, speaker.id)) {
      ADEV_LOG(LS_WARNING) << "speaker already listed, ignored: deviceId=" << speaker.id << " this=" << this;
      return;
    }
    m_speakers.push_back(speaker);
    choose = !m_playoutSpeaker.isValid();
  }
  if (choose) SetPlayoutSpeakerInternal(speaker);
  CallBack_onSpeakerPlugin(speaker);
}

void AudioDeviceImp::OnSpeakerPlugout(Speaker speaker) {
  ADEV_LOG(LS_INFO) << "deviceId=" << speaker.id << ",name=" << speaker.name << " this=" << this;
  {
    CritScope scope(&m_deviceLock);
    // An unknown speaker is ignored entirely, so neither the choice nor the application is
    // disturbed by a repeated event.
    if (!eraseFirst(m_speakers, speaker.id)) {
      ADEV_LOG(LS_WARNING) << "speaker not listed, ignored: deviceId=" << speaker.id << " this=" << this;
      return;
    }
  }
  UpdatePlayoutSpeaker();
  CallBack_onSpeakerPlugout(speaker);
}

void AudioDeviceImp::OnPlayoutSpeakerChanged(Speaker speaker) {
  CritScope scope(&m_deviceLock);
  if (speaker.id != m_playoutSpeaker.id) m_playoutSpeaker = speaker;
}

void AudioDeviceImp::OnSpeakerVolumeChanged(unsigned volume) { CallBack_onSpeakerVolumeChanged(volume); }

void AudioDeviceImp::UpdateRecordingMicrophone() {
  // Three outcomes: no microphones left clears the choice, a choice still listed stays, and
  // otherwise the first in the list takes over. With A and C left after B was in use, A is chosen.
  // The switch happens after the lock is released, as it calls the manager.
  Microphone first;
  {
    CritScope scope(&m_deviceLock);
    if (m_microphones.empty()) {
      m_recordingMicrophone = Microphone();
      return;
    }
    if (findById(m_microphones, m_recordingMicrophone.id)) return;
    first = m_microphones.front();
  }
  SetRecordingMicrophoneInternal(first);
}

// The speaker's version of UpdateRecordingMicrophone, with the same three outcomes.
void AudioDeviceImp::UpdatePlayoutSpeaker() {
  Speaker first;
  {
    CritScope scope(&m_deviceLock);
    if (m_speakers.empty()) {
      m_playoutSpeaker = Speaker();
      return;
    }
    if (findById(m_speakers, m_playoutSpeaker.id)) return;
    first = m_speakers.front();
  }
  SetPlayoutSpeakerInternal(first);
}

// ------------------------------------------------------------ posting

void AudioDeviceImp::CallBack_onMicrophonePlugin(Microphone microphone) {
  // The listener slot is handed over, together with the method to call, and not used here. The
  // device travels by value, so the report does not depend on the list entry still being there.
  postCallback("rtcimp::AudioDeviceImp::CallBack_onMicrophonePlugin", m_listener, &IListener::onMicrophonePlugin,
               microphone);
}

void AudioDeviceImp::CallBack_onMicrophonePlugout(Microphone microphone) {
  postCallback("rtcimp::AudioDeviceImp::CallBack_onMicrophonePlugout", m_listener, &IListener::onMicrophonePlugout,
               microphone);
}

void AudioDeviceImp::CallBack_onSpeakerPlugin(Speaker speaker) {
  postCallback("rtcimp::AudioDeviceImp::CallBack_onSpeakerPlugin", m_listener, &IListener::onSpeakerPlugin, speaker);
}

void AudioDeviceImp::CallBack_onSpeakerPlugout(Speaker speaker) {
  postCallback("rtcimp::AudioDeviceImp::CallBack_onSpeakerPlugout", m_listener, &IListener::onSpeakerPlugout,
               speaker);
}

void AudioDeviceImp::CallBack_onMicrophoneVolumeChanged(unsigned int volume) {
  postCallback("rtcimp::AudioDeviceImp::CallBack_onMicrophoneVolumeChanged", m_listener,
               &IListener::onMicrophoneVolumeChanged, volume);
}

void AudioDeviceImp::CallBack_onSpeakerVolumeChanged(unsigned int volume) {
  postCallback("rtcimp::AudioDeviceImp::CallBack_onSpeakerVolumeChanged", m_listener,
               &IListener::onSpeakerVolumeChanged, volume);
}

// ------------------------------------------------------------ other users

int AudioDeviceImp::AddRemoteMicrophone(const std::string& userId, Microphone& mic) {
  // Fetched before the lock is taken, to keep the room's code out of the locked part. mic is a
  // non-const reference passed on to PutRemoteDevice, so a caller should expect that it may come
  // back changed.
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  CritScope scope(&m_deviceLock);
  PutRemoteDevice(ids, m_remoteMicrophones, userId, mic);
  return kOk;
}

// An unknown user or device is no error. When the last microphone goes, the user's entry remains
// with an empty list, which is why GetRemoteMicrophoneStatus tests for an empty list as well as
// for a missing entry.
int AudioDeviceImp::RemoveRemoteMicrophone(const std::string& userId, const std::string& deviceId) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it != m_remoteMicrophones.end()) eraseFirst(it->second, deviceId);
  return kOk;
}

int AudioDeviceImp::RemoveUserMicrophones(const std::string& userId) {
  // Drops the user's entry as a whole, in contrast to RemoveRemoteMicrophone. A user with no entry
  // is accepted, so the call can be repeated.
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it == m_remoteMicrophones.end()) return kOk;
  ADEV_LOG(LS_INFO) << "userId = " << userId << ", microphones = " << it->second.size() << " this=" << this;
  m_remoteMicrophones.erase(it);
  return kOk;
}

Microphone AudioDeviceImp::GetRemoteMicrophone(const std::string& userId, unsigned int index) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it == m_remoteMicrophones.end()) {
    ADEV_LOG(LS_WARNING) << "Not found user's device ,userId = " << userId << " this=" << this;
    return Microphone();
  }
  // Index 0 is the first microphone kept for the user. With two entries, 0 and 1 are valid and 2
  // gives an invalid Microphone, as does an unknown user.
  if (index < it->second.size()) return it->second[index];
  ADEV_LOG(LS_WARNING) << "Not found Microphone by index ,userId = " << userId << ",index = " << index
                       << ",devices.size = " << it->second.size() << " this=" << this;
  return Microphone();
}

std::vector<Microphone> AudioDeviceImp::GetRemoteMicrophones(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  return DevicesOf(m_remoteMicrophones, userId);
}

int AudioDeviceImp::GetRemoteMicrophoneCount(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it == m_remoteMicrophones.end()) {
    ADEV_LOG(LS_INFO) << "Not found user's device ,userId = " << userId << " this=" << this;
    return 0;
  }
  return static_cast<int>(it->second.size());
}

bool AudioDeviceImp::HasRemoteMicrophone(const std::string& userId, const std::string& deviceId) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  return it != m_remoteMicrophones.end() && findById(it->second, deviceId) != nullptr;
}

// Sums up several microphones in one status: the first that is not merely ready decides, in list
// order. For ready, muted, published the answer is ds_muted; if all are ready it is ds_ready, and
// with no microphones it is ds_none.
DeviceStatus AudioDeviceImp::GetRemoteMicrophoneStatus(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it == m_remoteMicrophones.end() || it->second.empty()) return qorin::zmt::ds_none;
  for (const Microphone& m : it->second)
    if (m.status != qorin::zmt::ds_ready) return m.status;
  return qorin::zmt::ds_ready;
}

int AudioDeviceImp::UpdateRemoteMicrophoneStatus(std::string userId, const std::string& deviceId,
                                                 DeviceStatus status, bool add) {
  CritScope scope(&m_deviceLock);
  auto it = m_remoteMicrophones.find(userId);
  if (it == m_remoteMicrophones.end()) {
    // Ordinary: a microphone opened before its owner announced it (the
    // session's word and the room's messages travel apart). It is kept, and
    // the announcement finds it open.
    std::vector<Microphone>& list = m_remoteMicrophones[userId];
    // The name is not known yet, so the id stands in for it. The answer is kNotFound even though
    // the microphone has been kept: it says that the user had no entry before this call.
    if (add) list.push_back(Microphone(deviceId, deviceId, status));
    ADEV_LOG(LS_INFO) << "Not found user's device ,userId = " << userId << " this=" << this;
    return kNotFound;
  }
  // The entry is changed in place, so name and position stay. For a known user the answer is kOk
  // in each case, even when the device is not listed and add is false; kOk is thus no proof that
  // the device exists.
  for (Microphone& m : it->second) {
    if (m.id == deviceId) {
      m.status = status;
      return kOk;
    }
  }
  if (add) it->second.push_back(Microphone(deviceId, deviceId, status));
  return kOk;
}

// The own user's microphones come from the local list, those of others from what they announced,
// so callers need not know which user they ask about.
int AudioDeviceImp::GetMicrophoneCount(const std::string& userId) {
  if (userId == getSelfUserId()) return GetLocalMicrophoneCount();
  return GetRemoteMicrophoneCount(userId);
}

DeviceStatus AudioDeviceImp::GetMicrophoneStatus(const std::string& userId) {
  // For the own user the default microphone alone counts, whatever else is plugged in; for others
  // the whole list is summed up.
  if (userId == getSelfUserId()) return GetDefaultMicrophoneInternal().status;
  return GetRemoteMicrophoneStatus(userId);
}

}  // namespace rtcimp
