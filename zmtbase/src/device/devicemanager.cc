/*
 * Keeps the process's virtual cameras, microphones and speakers, the selected recording and
 * playout devices, and hands out the sources that media is read from. Devices come from the
 * environment's list, from plug() and from the fake audio capturer; changes reach the listeners
 * through events posted to events_. mu_ guards the list and the selection, and methods ending in
 * Locked expect the caller to hold it. The loopback test has its own loop_mu_, taken before mu_,
 * so code holding mu_ must not call into the loopback.
 */
#include "device/devicemanagerimp.h"

#include <algorithm>

#include "capture/fakecapturers.h"
#include "screen/x11screens.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

std::mutex g_instance_mu;
DeviceManagerImp* g_instance = nullptr;

const char kFakeMicrophoneId[] = "fakemic";
const char kFakeMicrophoneName[] = "fake_audio_device";

// Device ids given out are the user's id and the device's own id joined by '_', so two users see
// different ids for one device.
std::string fullId(const std::string& userId, const std::string& ownId) { return userId + "_" + ownId; }

}  // namespace

// Stops the devices' threads before the process's static objects go.
struct DeviceManagerExit {
  ~DeviceManagerExit() {
    std::lock_guard<std::mutex> g(g_instance_mu);
    if (g_instance) g_instance->shutdown();
  }
};

void OnFakeAudioCapturerChanged(bool exists) { DeviceManagerImp::Get()->fakeAudioChanged(exists); }

DeviceManagerProxy* GetDeviceManagerProxy() { return DeviceManagerImp::Get(); }

DeviceManagerImp* DeviceManagerImp::Get() {
  // Static objects are destroyed in reverse order of construction, so this guard, built at the
  // first Get(), runs before those built earlier are destroyed.
  static DeviceManagerExit exitGuard;
  std::lock_guard<std::mutex> g(g_instance_mu);
  if (!g_instance) g_instance = new DeviceManagerImp();  // process-wide, never freed
  return g_instance;
}

std::vector<qorin::zmt::CameraCapability> getSupportedCapabilities() {
  return VideoDeviceOptions::knownCapabilities(30);
}

// Gives the X11 number as decimal text, or an empty string when the own id does not parse as an
// X11 item.
std::string GetRealDeviceIdByFakeId(const std::string& deviceId) {
  bool isScreen;
  unsigned long number;
  if (!ParseX11OwnId(DeviceManagerImp::OwnIdOf(deviceId), &isScreen, &number)) return "";
  return std::to_string(number);
}

// Cuts at the last '_', so a user id may contain underscores but an own id may not: "user_1_cam"
// gives "cam". An id without '_' is taken as an own id already.
std::string DeviceManagerImp::OwnIdOf(const std::string& deviceId) {
  size_t us = deviceId.rfind('_');
  return us == std::string::npos ? deviceId : deviceId.substr(us + 1);
}

DeviceManagerImp::DeviceManagerImp() : invoker_(this) {
  // Their starts do not hold the first user (a stream session's thread,
  // say) while a library loads: only work posted to them waits.
  events_.reset(new rtcbase::RtThread());
  events_->SetName("zmt device events");
  events_->StartSoon();
  audio_.reset(new rtcbase::RtThread());
  audio_->SetName("zmt audio devices");
  audio_->StartSoon();
  // The output gets the address of playoutVolume_, so setPlayoutVolume needs only to store the new
  // value.
  speaker_.reset(new SpeakerOutput(audio_.get(), &playoutVolume_));
  loadEnvironment();
}

// The order matters. The loopback and the voice stop first, while their devices still exist. The
// devices are then unplugged, and the threads stop last, because the microphones and the speaker
// output were given audio_ to work with.
void DeviceManagerImp::shutdown() {
  recordPlayStop();
  speaker_->StopVoice();
  invoker_.Clear();
  std::vector<Entry> devices;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Swapped out so that endMedia runs without mu_.
    devices.swap(devices_);
  }
  endMedia(devices);
  events_->Stop();
  audio_->Stop();
}

void DeviceManagerImp::loadEnvironment() {
  std::string baseDir;
  std::string text = EnvironmentDeviceList(&baseDir);
  std::vector<std::string> taken, errors;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Own ids already in the list, such as the fake microphone's after a reset, are passed to the
    // parser as taken.
    for (const Entry& e : devices_) taken.push_back(e.spec.ownId);
  }
  std::vector<DeviceSpec> specs = ParseDeviceList(text, baseDir, &taken, &errors);
  for (const std::string& e : errors) ZMT_LOG(rtcbase::LS_WARNING) << "virtual devices: skipped " << e;
  // mu_ must be free here, since addEntry locks it for each device. These devices are not
  // announced.
  for (const DeviceSpec& s : specs) addEntry(s, false, false);
  ZMT_LOG(rtcbase::LS_INFO) << "virtual devices: " << specs.size() << " devices";
}

// Does not look for duplicates: the caller has to bring an own id that is not in use. A fake entry
// gets no media object; its source is the fake audio capturer.
void DeviceManagerImp::addEntry(const DeviceSpec& spec, bool fake, bool announce) {
  Entry e;
  e.spec = spec;
  e.fake = fake;
  std::lock_guard<std::mutex> g(mu_);
  if (!fake && spec.kind == DeviceKind::camera) e.camera = std::make_shared<VirtualCamera>(spec);
  if (!fake && spec.kind == DeviceKind::microphone) {
    // An explicit tone wins. Otherwise a microphone with a WAV file gets 0, and the others get
    // tones 110 Hz apart so they can be told apart: 440, 550, 660 and so on.
    int tone = spec.toneHz > 0 ? spec.toneHz : (spec.wavPath.empty() ? 440 + 110 * nextTone_++ : 0);
    e.microphone = std::make_shared<VirtualMicrophone>(spec, tone, audio_.get(), &recordingVolume_);
  }
  devices_.push_back(e);
  // Announced under mu_, so events are posted in the order in which the list changed.
  if (announce) announcePlug(devices_.back(), true);
}

// Takes the entry out and, if it was the selected microphone or speaker, moves the selection to
// the first one left, where a microphone must also be ready. With none left the selection is
// empty. The entry is returned by value so that the caller can end its media after releasing mu_.
DeviceManagerImp::Entry DeviceManagerImp::removeEntryLocked(size_t index, bool announce) {
  Entry e = devices_[index];
  devices_.erase(devices_.begin() + static_cast<long>(index));
  if (announce) announcePlug(e, false);
  if (e.spec.kind == DeviceKind::microphone && e.spec.ownId == recording_) {
    // The entry is already erased, so the search below cannot choose it again.
    recording_.clear();
    for (const Entry& m : devices_) {
      if (m.spec.kind == DeviceKind::microphone && m.ready()) {
        recording_ = m.spec.ownId;
        if (announce) announceRecording(recording_);
        break;
      }
    }
  }
  if (e.spec.kind == DeviceKind::speaker && e.spec.ownId == playout_) {
    playout_.clear();
    for (const Entry& s : devices_) {
      if (s.spec.kind == DeviceKind::speaker) {
        playout_ = s.spec.ownId;
        if (announce) announcePlayout(playout_);
        break;
      }
    }
  }
  return e;
}

// Called without mu_ held, on entries already out of the list, so no new user can find a device
// while it is being unplugged.
void DeviceManagerImp::endMedia(const std::vector<Entry>& removed) {
  for (const Entry& e : removed) {
    if (e.camera) e.camera->Unplug();
    if (e.microphone) e.microphone->Unplug();
  }
}

// The pointer goes into devices_ and is good only while mu_ is held: adding or erasing an entry
// may move the others.
const DeviceManagerImp::Entry* DeviceManagerImp::findLocked(const std::string& ownId, DeviceKind kind) const {
  for (const Entry& e : devices_)
    if (e.spec.kind == kind && e.spec.ownId == ownId) return &e;
  return nullptr;
}

void DeviceManagerImp::post(std::function<void()> event) { invoker_.DoInvoke(events_.get(), std::move(event)); }

void DeviceManagerImp::announcePlug(const Entry& e, bool in) {
  // The event runs later, when the entry may be gone, so it works on copies of the spec and of the
  // ready state as they are now.
  const DeviceSpec spec = e.spec;
  const bool ready = e.ready();
  switch (spec.kind) {
    case DeviceKind::camera: {
      VideoDeviceOptions options;
      options.setCapabilities(spec.caps.empty() ? DefaultCameraCapabilities() : spec.caps);
      post([this, spec, in, options] {
        // The id is built inside the loop because each listener registered with its own user id.
        cameraListeners_.forEach([&](CameraListener* l, const std::string& user) {
          Camera c(fullId(user, spec.ownId), spec.name, spec.type);
          c.status = qorin::zmt::ds_ready;
          c.deviceOptions = options;
          if (in) {
            l->OnCameraPlugin(c);
          } else {
            l->OnCameraPlugout(c);
          }
        });
      });
      break;
    }
    case DeviceKind::microphone:
      post([this, spec, in, ready] {
        microphoneListeners_.forEach([&](MicrophoneListener* l, const std::string& user) {
          Microphone m(fullId(user, spec.ownId), spec.name, ready ? qorin::zmt::ds_ready : qorin::zmt::ds_none);
          if (in) {
            l->OnMicrophonePlugin(m);
          } else {
            l->OnMicrophonePlugout(m);
          }
        });
      });
      break;
    case DeviceKind::speaker:
      post([this, spec, in] {
        speakerListeners_.forEach([&](SpeakerListener* l, const std::string& user) {
          Speaker s(fullId(user, spec.ownId), spec.name, qorin::zmt::ds_ready);
          if (in) {
            l->OnSpeakerPlugin(s);
          } else {
            l->OnSpeakerPlugout(s);
          }
        });
      });
      break;
  }
}

// Needs mu_ held for findLocked. The name is copied for the event; an own id that is not in the
// list posts nothing.
void DeviceManagerImp::announceRecording(const std::string& ownId) {
  const Entry* e = findLocked(ownId, DeviceKind::microphone);
  if (!e) return;
  std::string name = e->spec.name;
  post([this, ownId, name] {
    microphoneListeners_.forEach([&](MicrophoneListener* l, const std::string& user) {
      l->OnRecordingMicrophoneChanged(Microphone(fullId(user, ownId), name, qorin::zmt::ds_ready));
    });
  });
}

void DeviceManagerImp::announcePlayout(const std::string& ownId) {
  const Entry* e = findLocked(ownId, DeviceKind::speaker);
  if (!e) return;
  std::string name = e->spec.name;
  post([this, ownId, name] {
    speakerListeners_.forEach([&](SpeakerListener* l, const std::string& user) {
      l->OnPlayoutSpeakerChanged(Speaker(fullId(user, ownId), name, qorin::zmt::ds_ready));
    });
  });
}

// ---- listeners ----

int DeviceManagerImp::addCameraListener(CameraListener* listener, const std::string& userId) {
  // The user id is required because it becomes the front part of the device ids this listener is
  // told.
  if (!listener || userId.empty()) return rtcbase::kIllegalArgument;
  cameraListeners_.add(listener, userId);
  return rtcbase::kOk;
}

int DeviceManagerImp::removeCameraListener(CameraListener* listener) {
  return cameraListeners_.remove(listener) ? rtcbase::kOk : rtcbase::kNotFound;
}

int DeviceManagerImp::addMicrophoneListener(MicrophoneListener* listener, const std::string& userId) {
  if (!listener || userId.empty()) return rtcbase::kIllegalArgument;
  microphoneListeners_.add(listener, userId);
  return rtcbase::kOk;
}

int DeviceManagerImp::removeMicrophoneListener(MicrophoneListener* listener) {
  return microphoneListeners_.remove(listener) ? rtcbase::kOk : rtcbase::kNotFound;
}

int DeviceManagerImp::addSpeakerListener(SpeakerListener* listener, const std::string& userId) {
  if (!listener || userId.empty()) return rtcbase::kIllegalArgument;
  speakerListeners_.add(listener, userId);
  return rtcbase::kOk;
}

int DeviceManagerImp::removeSpeakerListener(SpeakerListener* listener) {
  return speakerListeners_.remove(listener) ? rtcbase::kOk : rtcbase::kNotFound;
}

// ---- lists ----

int DeviceManagerImp::getCameras(const std::string& userId, std::vector<Camera>& out) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Entry& e : devices_) {
    if (e.spec.kind != DeviceKind::camera) continue;
    Camera c(fullId(userId, e.spec.ownId), e.spec.name, e.spec.type);
    c.status = qorin::zmt::ds_ready;
    VideoDeviceOptions options;
    // A camera without capabilities of its own reports the default ones, the same as in its plug
    // event and in getCameraCapability.
    options.setCapabilities(e.spec.caps.empty() ? DefaultCameraCapabilities() : e.spec.caps);
    c.deviceOptions = options;
    out.push_back(c);
  }
  return rtcbase::kOk;
}

std::vector<qorin::zmt::CameraCapability> DeviceManagerImp::getCameraCapability(const std::string& deviceId) {
  std::lock_guard<std::mutex> g(mu_);
  const Entry* e = findLocked(OwnIdOf(deviceId), DeviceKind::camera);
  if (!e) return {};
  return e->spec.caps.empty() ? DefaultCameraCapabilities() : e->spec.caps;
}

int DeviceManagerImp::getMicrophones(const std::string& userId, std::vector<Microphone>& out) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Entry& e : devices_)
    if (e.spec.kind == DeviceKind::microphone)
      out.emplace_back(fullId(userId, e.spec.ownId), e.spec.name, e.ready() ? qorin::zmt::ds_ready : qorin::zmt::ds_none);
  return rtcbase::kOk;
}

int DeviceManagerImp::getSpeakers(const std::string& userId, std::vector<Speaker>& out) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Entry& e : devices_)
    if (e.spec.kind == DeviceKind::speaker) out.emplace_back(fullId(userId, e.spec.ownId), e.spec.name, qorin::zmt::ds_ready);
  return rtcbase::kOk;
}

int DeviceManagerImp::getScreenWindows(const std::string& userId, std::vector<ScreenWindow>& out) {
  // Asks X11 afresh at each call and keeps no list, so mu_ is not needed.
  for (const X11Item& it : ListX11Items()) {
    ScreenWindow w(fullId(userId, it.ownId()), it.name, it.isScreen ? 1 : 2);
    w.status = qorin::zmt::ds_ready;
    out.push_back(w);
  }
  return rtcbase::kOk;
}

// ---- selection ----

int DeviceManagerImp::getDefaultMicrophone(const std::string& userId, Microphone& out) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Entry& e : devices_) {
    // First ready microphone in list order, whatever is selected for recording. With none ready,
    // out becomes an empty Microphone and the result is still kOk.
    if (e.spec.kind == DeviceKind::microphone && e.ready()) {
      out = Microphone(fullId(userId, e.spec.ownId), e.spec.name, qorin::zmt::ds_ready);
      return rtcbase::kOk;
    }
  }
  out = Microphone();
  return rtcbase::kOk;
}

int DeviceManagerImp::getRecordingMicrophone(const std::string& userId, Microphone& out) {
  std::lock_guard<std::mutex> g(mu_);
  const Entry* e = recording_.empty() ? nullptr : findLocked(recording_, DeviceKind::microphone);
  // With nothing selected, out keeps what the caller put in and the result is still kOk.
  if (e) out = Microphone(fullId(userId, e->spec.ownId), e->spec.name, e->ready() ? qorin::zmt::ds_ready : qorin::zmt::ds_none);
  return rtcbase::kOk;
}

int DeviceManagerImp::getPlayoutSpeaker(const std::string& userId, Speaker& out) {
  std::lock_guard<std::mutex> g(mu_);
  const Entry* e = playout_.empty() ? nullptr : findLocked(playout_, DeviceKind::speaker);
  if (e) out = Speaker(fullId(userId, e->spec.ownId), e->spec.name, qorin::zmt::ds_ready);
  return rtcbase::kOk;
}

bool DeviceManagerImp::setRecordingMicrophone(const Microphone& microphone) {
  // A failure ordered through failNextSetter() is used up here, before the arguments are looked
  // at.
  if (takeFailure()) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    std::string own = OwnIdOf(microphone.id);
    if (!findLocked(own, DeviceKind::microphone)) return false;
    // Choosing the selected microphone again succeeds without an event and leaves the loopback
    // alone.
    if (own == recording_) return true;
    recording_ = own;
    announceRecording(own);
    ZMT_LOG(rtcbase::LS_INFO) << "DeviceManager: recording microphone " << own;
  }
  // Only after mu_ is released: switchLoopback takes loop_mu_ and then, through recordingSource,
  // mu_ again, which would deadlock on a mutex this thread already holds.
  switchLoopback();
  return true;
}

bool DeviceManagerImp::setPlayoutSpeaker(Speaker speaker) {
  if (takeFailure()) return false;
  std::lock_guard<std::mutex> g(mu_);
  std::string own = OwnIdOf(speaker.id);
  if (!findLocked(own, DeviceKind::speaker)) return false;
  // No event when nothing changes.
  if (own == playout_) return true;
  playout_ = own;
  announcePlayout(own);
  return true;
}

bool DeviceManagerImp::setRecordingVolume(unsigned volume, int flag) {
  // The range is tested first, so a volume above 100 is refused without reaching takeFailure().
  if (volume > 100 || takeFailure()) return false;
  recordingVolume_ = volume;
  // The volume is stored in either case; flag decides only whether the listeners hear of it.
  if (flag == 1) {
    post([this, volume] {
      microphoneListeners_.forEach([volume](MicrophoneListener* l, const std::string&) { l->OnMicrophoneVolumeChanged(volume); });
    });
  }
  return true;
}

bool DeviceManagerImp::setPlayoutVolume(unsigned volume) {
  if (volume > 100 || takeFailure()) return false;
  playoutVolume_ = volume;
  post([this, volume] {
    speakerListeners_.forEach([volume](SpeakerListener* l, const std::string&) { l->OnSpeakerVolumeChanged(volume); });
  });
  return true;
}

int DeviceManagerImp::getRecordLevel() {
  std::shared_ptr<rtcbase::AudioSource> source = recordingSource();
  // Only a virtual microphone has a level here. With the fake capturer as the source, or with no
  // source, the cast gives null and the level is 0.
  auto* mic = dynamic_cast<VirtualMicrophone*>(source.get());
  return mic && mic->IsRunning() ? mic->level() : 0;
}

// ---- device tests ----

bool DeviceManagerImp::recordPlayStart() {
  std::lock_guard<std::mutex> g(loop_mu_);
  // Starting twice is harmless: the running loopback stays and the answer is true.
  if (loopSource_) return true;
  std::shared_ptr<rtcbase::AudioSource> source = recordingSource();
  if (!source) return false;
  auto input = speaker_->AddInput("loopback");
  // The source gets a bare pointer, so the sink must be removed before input is let go, as the
  // failure path below does.
  source->AddSink(input.get());
  if (source->Acquire() != rtcbase::kOk) {
    source->RemoveSink(input.get());
    speaker_->RemoveInput(input);
    return false;
  }
  // loopSource_ and loopInput_ are set together, only once the source has been acquired. A set
  // loopSource_ therefore means a running loopback that owes one Release().
  loopSource_ = source;
  loopInput_ = input;
  return true;
}

bool DeviceManagerImp::recordPlayStop() {
  std::lock_guard<std::mutex> g(loop_mu_);
  if (!loopSource_) return false;
  // Undoes the start: the sink goes before the input it points to is dropped.
  loopSource_->RemoveSink(loopInput_.get());
  loopSource_->Release();
  speaker_->RemoveInput(loopInput_);
  loopSource_.reset();
  loopInput_.reset();
  return true;
}

// Moves a running loopback to the source that recordingSource() names now. Call it after the
// selection or the list has changed, without mu_ held.
void DeviceManagerImp::switchLoopback() {
  std::lock_guard<std::mutex> g(loop_mu_);
  if (!loopSource_) return;
  std::shared_ptr<rtcbase::AudioSource> next = recordingSource();
  // Compares the object pointed to, so it also recognises the fake capturer, which arrives in a
  // new shared pointer each time.
  if (next == loopSource_) return;
  loopSource_->RemoveSink(loopInput_.get());
  loopSource_->Release();
  loopSource_.reset();
  // The speaker input is kept across the switch. Only when no source can be acquired is it
  // removed, which ends the loopback, as if recordPlayStop had been called.
  if (next && next->Acquire() == rtcbase::kOk) {
    next->AddSink(loopInput_.get());
    loopSource_ = next;
  } else {
    speaker_->RemoveInput(loopInput_);
    loopInput_.reset();
  }
}

bool DeviceManagerImp::playVoice(const std::string& file, bool loop, int volume) {
  if (file.empty()) return false;
  return speaker_->PlayVoice(file, loop, volume);
}

// ---- media ----

std::shared_ptr<rtcbase::VideoSource> DeviceManagerImp::cameraSource(const std::string& deviceId) {
  std::lock_guard<std::mutex> g(mu_);
  const Entry* e = findLocked(OwnIdOf(deviceId), DeviceKind::camera);
  // The caller shares ownership, so the camera object outlives its removal from the list while
  // someone still holds it.
  return e ? e->camera : nullptr;
}

std::shared_ptr<rtcbase::AudioSource> DeviceManagerImp::microphoneSource(const std::string& deviceId) {
  std::lock_guard<std::mutex> g(mu_);
  const Entry* e = findLocked(OwnIdOf(deviceId), DeviceKind::microphone);
  if (!e) return nullptr;
  if (e->fake) {
    // Owned by FakeAudioCapturer::Destroy, which ends its users first.
    FakeAudioCapturerImp* fake = FakeAudioCapturerImp::Current();
    // Built on an empty shared pointer, this one points at the capturer without owning it: letting
    // it go deletes nothing, and holding it does not keep the capturer alive.
    return fake ? std::shared_ptr<rtcbase::AudioSource>(std::shared_ptr<void>(), fake) : nullptr;
  }
  return e->microphone;
}

// Chooses in this order: the enabled fake capturer, the selected microphone, the first ready
// microphone that is not fake. Null when none fits. The fallback is not stored in recording_, so
// it is worked out again at each call.
std::shared_ptr<rtcbase::AudioSource> DeviceManagerImp::recordingSource() {
  FakeAudioCapturerImp* fake = FakeAudioCapturerImp::Current();
  if (fake && fake->isEnabled()) return std::shared_ptr<rtcbase::AudioSource>(std::shared_ptr<void>(), fake);
  std::string own;
  {
    std::lock_guard<std::mutex> g(mu_);
    own = recording_;
    if (own.empty() || !findLocked(own, DeviceKind::microphone)) {
      own.clear();
      for (const Entry& e : devices_) {
        if (e.spec.kind == DeviceKind::microphone && e.ready() && !e.fake) {
          own = e.spec.ownId;
          break;
        }
      }
    }
  }
  // mu_ is released by now, as microphoneSource locks it again. If the device goes in between, the
  // lookup there gives null.
  return own.empty() ? nullptr : microphoneSource(own);
}

std::shared_ptr<X11CaptureSource> DeviceManagerImp::screenSource(const std::string& deviceId) {
  std::string own = OwnIdOf(deviceId);
  bool isScreen;
  unsigned long number;
  if (!ParseX11OwnId(own, &isScreen, &number)) return nullptr;
  std::lock_guard<std::mutex> g(mu_);
  // Only weak pointers are kept, so users of one screen or window share a capture and the last of
  // them ends it. An expired or ended capture is replaced by a new one.
  std::shared_ptr<X11CaptureSource> source = screens_[own].lock();
  if (!source || source->HasEnded()) {
    source = std::make_shared<X11CaptureSource>(own);
    screens_[own] = source;
  }
  return source;
}

// ---- hooks ----

std::string DeviceManagerImp::plug(const std::string& entry) {
  DeviceSpec spec;
  std::string error;
  if (!ParseDeviceEntry(entry, "", &spec, &error)) {
    ZMT_LOG(rtcbase::LS_WARNING) << "virtual devices: refused \"" << entry << "\": " << error;
    return "";
  }
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const Entry& e : devices_) taken.push_back(e.spec.ownId);
  }
  // The fake microphone's id is reserved even while no fake capturer exists, so one created later
  // cannot clash with a plugged device.
  taken.push_back(kFakeMicrophoneId);
  if (!AssignOwnId(&spec, &taken)) {
    ZMT_LOG(rtcbase::LS_WARNING) << "virtual devices: refused \"" << entry << "\": id taken";
    return "";
  }
  addEntry(spec, false, true);
  return spec.ownId;
}

bool DeviceManagerImp::unplug(const std::string& deviceId) {
  std::string own = OwnIdOf(deviceId);
  std::vector<Entry> removed;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < devices_.size(); ++i) {
      // The fake microphone cannot be unplugged this way; it goes only through fakeAudioChanged.
      if (devices_[i].spec.ownId == own && !devices_[i].fake) {
        removed.push_back(removeEntryLocked(i, true));
        break;
      }
    }
  }
  if (removed.empty()) return false;
  // The list and selection are already updated, so a loopback on the removed microphone moves to
  // the next source before endMedia unplugs the old one.
  switchLoopback();
  endMedia(removed);
  return true;
}

// Returns to the state the environment describes, without plug events. The fake microphone stays,
// since its capturer still exists.
void DeviceManagerImp::reset() {
  recordPlayStop();
  speaker_->StopVoice();
  std::vector<Entry> removed;
  {
    std::lock_guard<std::mutex> g(mu_);
    // From the back, so that erasing an entry does not shift those still to be visited.
    for (size_t i = devices_.size(); i-- > 0;)
      if (!devices_[i].fake) removed.push_back(removeEntryLocked(i, false));
    // Cleared after the loop, because each removal may have moved the selection to a device that
    // was still there.
    recording_.clear();
    playout_.clear();
    // The tones start at 440 Hz again, so a reload gives the same devices the same tones.
    nextTone_ = 0;
    screens_.clear();
  }
  endMedia(removed);
  recordingVolume_ = 100;
  playoutVolume_ = 100;
  failNext_ = false;
  loadEnvironment();
}

void DeviceManagerImp::fakeAudioChanged(bool exists) {
  if (exists) {
    DeviceSpec spec;
    spec.kind = DeviceKind::microphone;
    spec.ownId = kFakeMicrophoneId;
    spec.name = kFakeMicrophoneName;
    addEntry(spec, true, true);
    return;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].fake) {
        // The returned entry is dropped: a fake one holds no camera or microphone to unplug.
        removeEntryLocked(i, true);
        break;
      }
    }
  }
  switchLoopback();  // the capturer's own users are ended by FakeAudioCapturer::Destroy
}

// ---- VirtualDeviceHooks and the speaker's taps ----

std::string VirtualDeviceHooks::plug(const std::string& entry) { return DeviceManagerImp::Get()->plug(entry); }
bool VirtualDeviceHooks::unplug(const std::string& deviceId) { return DeviceManagerImp::Get()->unplug(deviceId); }
void VirtualDeviceHooks::failNextSetter() { DeviceManagerImp::Get()->failNextSetter(); }
void VirtualDeviceHooks::reset() { DeviceManagerImp::Get()->reset(); }
// Get() creates the manager if need be, so a tap can be added before any device is used.
void AddSpeakerTap(SpeakerTap* tap) { DeviceManagerImp::Get()->speaker().AddTap(tap); }
void RemoveSpeakerTap(SpeakerTap* tap) { DeviceManagerImp::Get()->speaker().RemoveTap(tap); }

}  // namespace rtcimp
