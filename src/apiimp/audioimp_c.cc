// The audio families of the C interface: zmt_audio_* over the room's audio
// module with its adapter, the injected-audio functions over the base
// library's audio capturer, and zmt_audiodevice_* over the room's audio
// devices with the lists their count functions take.
#include "apiimp/audioimp_c.h"

#include <cstring>
#include <string>
#include <vector>

#include "apiimp/rtspclient_c.h"
#include "izmtengine.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;
using qorin::zmt::AudioInfo;
using qorin::zmt::Device;
using qorin::zmt::DeviceStatus;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;

namespace rtcimp {

// ------------------------------------------------------------------- audio

void AudioListener::onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) {
  // The table is copied into t first, so the entry tested for null is the entry called. The string
  // belongs to the caller's argument, so a callback that wants to keep the id must copy the text
  // before it returns.
  ZMTAudioCallbacks t;
  if (snapshot(&t) && t.onMicrophoneStatusNotify) t.onMicrophoneStatusNotify(handle(), status, fromId.c_str());
}

// Turns the report's vector of id and value pairs into the two parallel arrays a C caller can
// read: userIds[i] and levels[i] describe the same user, for i below count. Nothing is converted
// when no callback is set.
void AudioListener::onAudioLevelMonitorNotify(const AudioInfo& info) {
  ZMTAudioCallbacks t;
  if (!snapshot(&t) || !t.onAudioLevelMonitorNotify) return;
  ZMTAudioInfo c = ZMT_AUDIOINFO_INITIALIZER;
  c.info1 = info.localLevel;
  c.info2 = info.reserved;
  c.count = static_cast<uint32_t>(info.levels.size());
  if (c.count > 0) {
    // The three vectors change size together, so testing one is enough. After a report of 3 users,
    // one of 2 skips this block: the vectors stay at 3, count is 2, and the third slot holds old
    // data that count keeps out of reach.
    if (ids_.size() < c.count) {
      ids_.resize(c.count);
      levels_.resize(c.count);
      idPointers_.resize(c.count);
      // Growing ids_ may move its storage, which leaves the earlier pointers dangling. That is why
      // the loop starts at 0 and not at the first new slot.
      for (size_t i = 0; i < ids_.size(); ++i) idPointers_[i] = ids_[i].text;
    }
    for (uint32_t i = 0; i < c.count; ++i) {
      TextCpp2C(info.levels[i].id, ids_[i].text);
      levels_[i] = info.levels[i].value;
    }
    // Set only for a report with users; an empty one reaches the callback with count 0 and these
    // pointers as the initialiser left them. The next report overwrites the arrays, so the
    // callback must copy what it wants to keep.
    c.userIds = idPointers_.data();
    c.levels = levels_.data();
  }
  t.onAudioLevelMonitorNotify(handle(), &c);
}

// The result code is handed on unchanged, as in the other result callbacks; with no callback set
// it is dropped.
void AudioListener::onOpenMicrophoneResult(int result) {
  ZMTAudioCallbacks t;
  if (snapshot(&t) && t.onOpenMicrophoneResult) t.onOpenMicrophoneResult(handle(), result);
}

void AudioListener::onCloseMicrophoneResult(int result) {
  ZMTAudioCallbacks t;
  if (snapshot(&t) && t.onCloseMicrophoneResult) t.onCloseMicrophoneResult(handle(), result);
}

void AudioListener::onSubscribeResult(int result, const std::string& userId) {
  ZMTAudioCallbacks t;
  if (snapshot(&t) && t.onSubscribeResult) t.onSubscribeResult(handle(), result, userId.c_str());
}

void AudioListener::onUnsubscribeResult(int result, const std::string& userId) {
  ZMTAudioCallbacks t;
  if (snapshot(&t) && t.onUnsubscribeResult) t.onUnsubscribeResult(handle(), result, userId.c_str());
}

// ------------------------------------------------------------ audio device

void AudioDeviceListener::reportDevice(void (*ZMTAudioDeviceCallbacks::*entry)(ZMTAudioDevice*, const ZMTDevice*),
                                       const Device& device) {
  // The plug callbacks differ only in the table entry they end in, so entry, a pointer to a member
  // of the table, picks it. It is applied to the local copy t, for the null test and for the call
  // alike.
  ZMTAudioDeviceCallbacks t;
  if (!snapshot(&t) || !(t.*entry)) return;
  // The C struct lives on this stack frame: the pointer the callback gets is good until the
  // callback returns.
  ZMTDevice c = ZMT_DEVICE_INITIALIZER;
  DeviceCpp2C(device, c);
  (t.*entry)(handle(), &c);
}

// Passes the microphone on as its base Device, so reportDevice needs one conversion for both kinds
// of device. The cached microphone list is not touched here: it changes at the next
// zmt_audiodevice_getMicrophoneCount.
void AudioDeviceListener::onMicrophonePlugin(const Microphone& microphone) {
  reportDevice(&ZMTAudioDeviceCallbacks::onMicrophonePlugin, microphone);
}

void AudioDeviceListener::onMicrophonePlugout(const Microphone& microphone) {
  reportDevice(&ZMTAudioDeviceCallbacks::onMicrophonePlugout, microphone);
}

// As for microphones, the cached speaker list stays as it was until the next
// zmt_audiodevice_getSpeakerCount.
void AudioDeviceListener::onSpeakerPlugin(const Speaker& speaker) {
  reportDevice(&ZMTAudioDeviceCallbacks::onSpeakerPlugin, speaker);
}

void AudioDeviceListener::onSpeakerPlugout(const Speaker& speaker) {
  reportDevice(&ZMTAudioDeviceCallbacks::onSpeakerPlugout, speaker);
}

// The volume goes through as the module gave it, without scaling or a range check.
void AudioDeviceListener::onMicrophoneVolumeChanged(unsigned int volume) {
  ZMTAudioDeviceCallbacks t;
  if (snapshot(&t) && t.onMicrophoneVolumeChanged) t.onMicrophoneVolumeChanged(handle(), volume);
}

void AudioDeviceListener::onSpeakerVolumeChanged(unsigned int volume) {
  ZMTAudioDeviceCallbacks t;
  if (snapshot(&t) && t.onSpeakerVolumeChanged) t.onSpeakerVolumeChanged(handle(), volume);
}

}  // namespace rtcimp

namespace {

using AudioRegistry = AdapterRegistry<AudioListener>;
using AudioDeviceRegistry = AdapterRegistry<AudioDeviceListener>;

// The family tag and the adapter type on a line must belong together, as each step names its
// family by the tag and drops adapters by the type.
const RoomTeardownStep kAudioDeviceTeardown(CFamily::kAudioDevice, &DropModuleFamily<AudioDeviceListener>);
const RoomTeardownStep kAudioTeardown(CFamily::kAudio, &DropModuleFamily<AudioListener>);

// Fixes the family to kAudio, so a caller cannot pass the wrong tag. Returns 0 when the handle is
// good, with the module in *audio. The room is asked for by zmt_audiodevice_init, which has an
// audio handle but no room handle; the others leave it null.
int checkAudio(ZMTAudio* handle, HeldModule<IMAudio>* audio, IRoom** room = nullptr) {
  return CheckHandle(handle, CFamily::kAudio, audio, room);
}

int checkDevice(ZMTAudioDevice* handle, HeldModule<IAudioDevice>* device) {
  return CheckHandle(handle, CFamily::kAudioDevice, device);
}

// Asked by the two uninit functions before they look the handle up.
bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

}  // namespace

// -------------------------------------------------------------------- audio

int zmt_audioCallbacks_init(ZMTAudioCallbacks* callbacks) {
  // Must come first, as the next statement writes the whole table through the pointer.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTAudioCallbacks ZMT_AUDIOCALLBACKS_INITIALIZER;
  return kOk;
}

// Checks the room handle, then the out pointer, then the module, so a bad room is reported even
// when audio is null as well. The callbacks pointer is not checked here but handed to
// InitModuleFamily as it came.
int zmt_audio_init(ZMTRoom* room, const ZMTAudioCallbacks* callbacks, ZMTAudio** audio) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(audio));
  IMAudio* module = IMAudio::getAudio(r);
  // A room that yields no audio module is answered with the same code as a null argument, and no
  // adapter is set up.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED((InitModuleFamily<AudioListener>(CFamily::kAudio, r, module, callbacks, audio)));
  return kOk;
}

// The order of the checks decides the answer: a null handle is refused as such whatever the
// engine's state, while any other handle gets kWrongState once the engine has stopped, before it
// is looked up.
int zmt_audio_uninit(ZMTAudio* audio) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(audio));
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(audio);
  return UninitModuleFamily<AudioListener>(m.get());
}

// The pattern of the plain commands below: a handle that fails the check returns that code and the
// module is not called; otherwise the module's own answer is returned unchanged.
int zmt_audio_openMicrophone(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->openMicrophone();
}

int zmt_audio_closeMicrophone(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->closeMicrophone();
}

// There is no separate error value: a null handle and one that fails the check both give 0, which
// the caller cannot tell from a status of 0.
int zmt_audio_getMicrophoneStatus(ZMTAudio* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMAudio> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkAudio(handle, &m), 0);
  return m->getMicrophoneStatus();
}

int zmt_audio_muteMicrophone(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->muteMicrophone();
}

int zmt_audio_unmuteMicrophone(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->unmuteMicrophone();
}

// Gives 1 or 0 for C callers. A bad handle also gives 0, so 0 means either not muted or not a
// valid handle.
int zmt_audio_ismuteMicrophone(ZMTAudio* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMAudio> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkAudio(handle, &m), 0);
  return m->ismuteMicrophone() ? 1 : 0;
}

int zmt_audio_muteSpeaker(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->muteSpeaker();
}

int zmt_audio_unmuteSpeaker(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->unmuteSpeaker();
}

int zmt_audio_ismuteSpeaker(ZMTAudio* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMAudio> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkAudio(handle, &m), 0);
  return m->ismuteSpeaker() ? 1 : 0;
}

int zmt_audio_monitorAudioLevel(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->monitorAudioLevel();
}

int zmt_audio_unmonitorAudioLevel(ZMTAudio* audio) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  return m->unmonitorAudioLevel();
}

// 0 stands for monitoring being off as well as for a bad handle, as with the mute queries.
int zmt_audio_ismonitorAudioLevel(ZMTAudio* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMAudio> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkAudio(handle, &m), 0);
  return m->ismonitorAudioLevel() ? 1 : 0;
}

// Both pointers are tested before the handle is looked up, and each failure gives 0, so a null id
// never reaches the module.
int zmt_audio_getRemoteMicrophoneStatus(ZMTAudio* handle, const char* deviceId) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == deviceId, 0);
  HeldModule<IMAudio> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkAudio(handle, &m), 0);
  return m->getRemoteMicrophoneStatus(deviceId);
}

// The handle is checked before the id, so a bad handle together with a null id returns the
// handle's code. An empty id is not refused here; the module decides on it.
int zmt_audio_subscribe(ZMTAudio* audio, const char* userId) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return m->subscribe(userId);
}

int zmt_audio_unsubscribe(ZMTAudio* audio, const char* userId) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return m->unsubscribe(userId);
}

// Takes the same checks in the same order as zmt_audio_subscribe.
int zmt_audio_remotecmdOpenMicrophone(ZMTAudio* audio, const char* userId) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return m->remotecmdOpenMicrophone(userId);
}

int zmt_audio_remotecmdCloseMicrophone(ZMTAudio* audio, const char* userId) {
  HeldModule<IMAudio> m;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return m->remotecmdCloseMicrophone(userId);
}

// Needs no handle: it works on the one capturer behind FakeAudioCapturer::Instance(). Any nonzero
// value enables and returns the capturer's answer; zero switches off and takes the capturer down,
// returning kOk.
int zmt_audio_enableImportAudioData(int enable) {
  if (enable) return FakeAudioCapturer::Instance()->enable(true);
  // Disabling before any use ends here, so Instance() is not called merely to destroy what it
  // returns.
  if (!FakeAudioCapturer::hasUsedCapturer()) return kOk;
  FakeAudioCapturer* capturer = FakeAudioCapturer::Instance();
  // Switched off first, then taken from its feeders, then destroyed. Destroying it earlier would
  // leave the RTSP clients with a pointer to a capturer that is gone.
  capturer->enable(false);
  // The RTSP clients feeding it let it go before it goes.
  DropCapturerFromRtspClients(capturer);
  FakeAudioCapturer::Destroy(nullptr);
  return kOk;
}

// Null data is accepted only with length 0: null with 0 goes on to the capturer, null with 960
// returns kIllegalArgument. Sample rate and channels are not checked here.
int zmt_audio_importCapturedFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                  uint32_t length) {
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return FakeAudioCapturer::Instance()->inputCapturedFrame(timestampNs, sampleRate, channels, data, length);
}

// Has the same rule for null data as zmt_audio_importCapturedFrame. hasAdts is handed on as given,
// not reduced to 0 or 1.
int zmt_audio_importAACFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data, uint32_t length,
                             int hasAdts) {
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return FakeAudioCapturer::Instance()->inputAACFrame(timestampNs, sampleRate, channels, data, length, hasAdts);
}

// ------------------------------------------------------------- audio device

int zmt_audioDeviceCallbacks_init(ZMTAudioDeviceCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTAudioDeviceCallbacks ZMT_AUDIODEVICECALLBACKS_INITIALIZER;
  return kOk;
}

// A device handle is made from an audio handle, so zmt_audio_init has to come first. The room
// comes out of the audio handle's check and is passed on, so the device family is set up for the
// same room as the audio family.
int zmt_audiodevice_init(ZMTAudio* audio, const ZMTAudioDeviceCallbacks* callbacks, ZMTAudioDevice** device) {
  HeldModule<IMAudio> a;
  IRoom* room = nullptr;
  ZMT_RETURN_IF_FAILED(checkAudio(audio, &a, &room));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(device));
  IAudioDevice* module = a->getAudioDevice();
  // Audio without a device module fails here like a null argument, before an adapter is made.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": audio=" << static_cast<const void*>(audio)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED(
      (InitModuleFamily<AudioDeviceListener>(CFamily::kAudioDevice, room, module, callbacks, device)));
  return kOk;
}

// Follows the order of zmt_audio_uninit: null handle, engine state, then lookup.
int zmt_audiodevice_uninit(ZMTAudioDevice* device) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(device));
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(device);
  return UninitModuleFamily<AudioDeviceListener>(m.get());
}

namespace {

// The count functions: the module's list taken into the adapter's cache.
// 0 for a handle without an adapter.
template <class List>
int refresh(IAudioDevice* m, int (IAudioDevice::*get)(List&), List AudioDeviceListener::*cache) {
  // Filled before CApiLock is taken, so the module is not called under the lock. After the swap it
  // holds the old cache, and because it was declared before the lock it is destroyed after the
  // unlock.
  List list;
  (m->*get)(list);
  CApiScope lock(CApiLock());
  // Looked up again under the lock because an uninit on another thread may have removed the
  // adapter since the handle check.
  AudioDeviceListener* adapter = AudioDeviceRegistry::instance().findLocked(m);
  if (!adapter) return 0;
  (adapter->*cache).swap(list);
  // Read while still locked, so the count belongs to the list just swapped in and not to that of
  // another thread's refresh.
  return static_cast<int>((adapter->*cache).size());
}

// The entry functions: entry index of the cache into *out.
template <class List>
int entryOut(const char* name, ZMTAudioDevice* device, int index, ZMTDevice* out, List AudioDeviceListener::*cache) {
  // name is the public function's __FUNCTION__, passed to the checks so that a failure is put down
  // to the function the caller used and not to this helper.
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(out));
  // Held until the entry is copied out: a count call on another thread swaps the cache and would
  // leave the list reference below pointing at changed contents.
  CApiScope lock(CApiLock());
  AudioDeviceListener* adapter = AudioDeviceRegistry::instance().findLocked(m);
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  const List& list = adapter->*cache;
  // The cast lets one comparison catch both ends: -1 becomes 4294967295, beyond any real list.
  // With 2 entries, 0 and 1 pass and 2 fails. Before the first count call the cache is empty and
  // every index is refused.
  ZMT_FAIL_IF_AS(name, static_cast<unsigned int>(index) >= list.size(), kIllegalArgument);
  DeviceCpp2C(list[static_cast<unsigned int>(index)], *out);
  return kOk;
}

// The list functions: the cache by the list-out rule.
template <class List>
int listOut(const char* name, ZMTAudioDevice* device, unsigned int* count, ZMTDevice** array,
            List AudioDeviceListener::*cache) {
  // Reads the cache and does not ask the module, so the result is the list of the last count call,
  // or an empty one if there was none.
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(count));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(array));
  // Covers the lookup and the whole conversion, as both the adapter and its list may change once
  // the lock is free.
  CApiScope lock(CApiLock());
  AudioDeviceListener* adapter = AudioDeviceRegistry::instance().findLocked(m);
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  ZMT_RETURN_IF_FAILED_AS(name, DeviceListCpp2C(adapter->*cache, count, array));
  return kOk;
}

}  // namespace

// Asks the module for its microphones and stores them, which makes this the first call of a
// listing: then getMicrophone for 0 to count - 1, or getMicrophones for all. Indexes keep their
// meaning until the next count call, even if a device is plugged in meanwhile.
int zmt_audiodevice_getMicrophoneCount(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return refresh(m, &IAudioDevice::getMicrophones, &AudioDeviceListener::microphones);
}

int zmt_audiodevice_getMicrophone(ZMTAudioDevice* device, int index, ZMTDevice* microphone) {
  return entryOut(__FUNCTION__, device, index, microphone, &AudioDeviceListener::microphones);
}

int zmt_audiodevice_getMicrophones(ZMTAudioDevice* device, unsigned int* count, ZMTDevice** array) {
  return listOut(__FUNCTION__, device, count, array, &AudioDeviceListener::microphones);
}

// Does for speakers what zmt_audiodevice_getMicrophoneCount does for microphones. The two caches
// are separate, so refreshing one leaves the other's indexes valid.
int zmt_audiodevice_getSpeakerCount(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return refresh(m, &IAudioDevice::getSpeakers, &AudioDeviceListener::speakers);
}

int zmt_audiodevice_getSpeaker(ZMTAudioDevice* device, int index, ZMTDevice* speaker) {
  return entryOut(__FUNCTION__, device, index, speaker, &AudioDeviceListener::speakers);
}

int zmt_audiodevice_getSpeakers(ZMTAudioDevice* device, unsigned int* count, ZMTDevice** array) {
  return listOut(__FUNCTION__, device, count, array, &AudioDeviceListener::speakers);
}

// Asks the module directly, so no count call is needed first. *microphone is left untouched when a
// check fails.
int zmt_audiodevice_getRecordingMicrophone(ZMTAudioDevice* device, ZMTDevice* microphone) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(microphone));
  const Microphone copy = m->getRecordingMicrophone();
  DeviceCpp2C(copy, *microphone);
  return kOk;
}

// The id is not compared with the cached list; whether it names a usable device is the module's
// answer.
int zmt_audiodevice_setRecordingMicrophone(ZMTAudioDevice* device, const char* deviceId) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->setRecordingMicrophone(deviceId);
}

int zmt_audiodevice_getPlayoutSpeaker(ZMTAudioDevice* device, ZMTDevice* speaker) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(speaker));
  const Speaker copy = m->getPlayoutSpeaker();
  DeviceCpp2C(copy, *speaker);
  return kOk;
}

int zmt_audiodevice_setPlayoutSpeaker(ZMTAudioDevice* device, const char* deviceId) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->setPlayoutSpeaker(deviceId);
}

// The module's volume is cast to int for the C interface. 0 may be a real volume or a bad handle.
int zmt_audiodevice_getRecordingVolume(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return static_cast<int>(m->getRecordingVolume());
}

int zmt_audiodevice_getPlayoutVolume(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return static_cast<int>(m->getPlayoutVolume());
}

// The volume is not limited here; an out-of-range value is for the module to judge.
int zmt_audiodevice_setRecordingVolume(ZMTAudioDevice* device, unsigned int volume) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  return m->setRecordingVolume(volume);
}

int zmt_audiodevice_setPlayoutVolume(ZMTAudioDevice* device, unsigned int volume) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  return m->setPlayoutVolume(volume);
}

int zmt_audiodevice_recordPlayStart(ZMTAudioDevice* device) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  return m->recordPlayStart();
}

int zmt_audiodevice_recordPlayStop(ZMTAudioDevice* device) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  return m->recordPlayStop();
}

// Any nonzero loop counts as true, so 2 loops just as 1 does. The file must not be null, but
// whether it exists is not checked here.
int zmt_audiodevice_playVoice(ZMTAudioDevice* device, const char* file, int loop, int volume) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(file));
  return m->playVoice(file, loop != 0, volume);
}

int zmt_audiodevice_stopVoice(ZMTAudioDevice* device) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  return m->stopVoice();
}

// 0 covers both nothing playing and a bad handle.
int zmt_audiodevice_isPlayingVoice(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return m->isPlayingVoice() ? 1 : 0;
}

// Answers at once from the module, without the cache or CApiLock; a bad handle reads as level 0.
int zmt_audiodevice_getRecordLevel(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return m->getRecordLevel();
}

int zmt_audiodevice_getPlayoutLevel(ZMTAudioDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return m->getPlayoutLevel();
}

// Both pointers are checked before *size is dereferenced. The result is that of StringCpp2C, so a
// caller must test it before using the buffer.
int zmt_audiodevice_getFakeMicrophoneId(ZMTAudioDevice* device, char* buffer, unsigned int* size) {
  HeldModule<IAudioDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(m->getFakeMicrophoneId(), buffer, *size);
}
