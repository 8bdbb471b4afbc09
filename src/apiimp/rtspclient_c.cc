// The RTSP client family of the C interface: zmt_rtspclient_*, its tables'
// initialisers and the adapter. Clients made here are registered in the
// handle table (a client made elsewhere fails the check); each keeps at most
// one adapter per side, replaced by the next set-listener.
#include "apiimp/rtspclient_c.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "ivideorender.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using rtcbase::result::kFailed;
using rtcbase::result::kOk;
using rtcbase::result::kWrongState;
using rtcimp::AddHandleLocked;
using rtcimp::CApiLock;
using rtcimp::CApiScope;
using rtcimp::CFamily;
using rtcimp::CheckHandle;
using rtcimp::FakeAudioCapturer;
using rtcimp::FakeVideoCapturer;
using rtcimp::HeldModule;
using rtcimp::InputHandleArgValid;
using rtcimp::InputPointArgValid;
using rtcimp::InputStringArgValid;
using rtcimp::RemoveHandleLocked;
using rtcimp::RtspClient;
using rtcimp::RtspClientListener;
using rtcimp::ToHandle;

namespace rtcimp {

namespace {

// The adapter whose call runs on this thread (a client's listener calls do
// not nest).
thread_local RtspClientListener* t_running = nullptr;
// Null while no listener call runs on this thread. Call sets and clears it together with
// t_running, so that zmt_rtspclient_destroy can tell that it was called from inside a callback of
// the same client.
thread_local const RtspClient* t_runningClient = nullptr;

// Adapters constructed and not yet destroyed. Atomic because adapters are made and freed on
// whichever threads set listeners, destroy clients or return from a callback.
std::atomic<int> g_liveAdapters{0};

}  // namespace

// Scope guard for one listener call: marks the adapter as running on this thread, and on leaving
// frees it if Dispose was asked for meanwhile. Each listener method declares it first, so it is
// destroyed last, after the C callback has returned.
class RtspClientListener::Call {
 public:
  explicit Call(RtspClientListener* adapter) : adapter_(adapter) {
    t_running = adapter;
    t_runningClient = adapter->client_;
  }
  ~Call() {
    t_running = nullptr;
    t_runningClient = nullptr;
    // May free the object whose method is just ending, so a listener method must not touch its
    // members once its Call is gone.
    if (adapter_->disposeOnReturn_) delete adapter_;
  }

 private:
  RtspClientListener* const adapter_;
};

// The tables are copied, so the caller's struct need not outlive the call. A null table is
// replaced by the initialiser's; the set-listeners pass one table and null for the other, which
// makes each adapter serve one side.
RtspClientListener::RtspClientListener(RtspClient* client, const ZMTRtspVideoCallbacks* video,
                                       const ZMTRtspAudioCallbacks* audio)
    : client_(client),
      video_(video ? *video : ZMTRtspVideoCallbacks ZMT_RTSPVIDEOCALLBACKS_INITIALIZER),
      audio_(audio ? *audio : ZMTRtspAudioCallbacks ZMT_RTSPAUDIOCALLBACKS_INITIALIZER) {
  ++g_liveAdapters;
}

RtspClientListener::~RtspClientListener() { --g_liveAdapters; }

// The pattern of all four listener methods: guard first, then the table's member if it is set.
// Buffers are handed on uncopied. The callback may replace its own listener, because the guard
// delays freeing this adapter.
void RtspClientListener::onVideoFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int64_t dtsMs,
                                             int codec, bool keyFrame, int width, int height) {
  Call call(this);
  if (video_.onVideoCallbackEncoded)
    video_.onVideoCallbackEncoded(data, length, ptsMs, dtsMs, codec, keyFrame, width, height);
}

void RtspClientListener::onVideoFrameYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yPitch,
                                         int uPitch, int vPitch, int width, int height, int64_t ptsMs,
                                         uint32_t fourcc, int rotation) {
  Call call(this);
  if (video_.onVideoCallbackYUV)
    video_.onVideoCallbackYUV(y, u, v, yPitch, uPitch, vPitch, width, height, ptsMs, fourcc, rotation);
}

void RtspClientListener::onAudioFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                                             int sampleRate, int channels, int samples) {
  Call call(this);
  if (audio_.onAudioCallbackEncoded)
    audio_.onAudioCallbackEncoded(data, length, ptsMs, codec, sampleRate, channels, samples);
}

void RtspClientListener::onAudioFramePCM(const int16_t* data, int64_t length, int64_t ptsMs, int sampleRate,
                                         int channels, int samples) {
  Call call(this);
  if (audio_.onAudioCallbackPCM) audio_.onAudioCallbackPCM(data, length, ptsMs, sampleRate, channels, samples);
}

// Answers for the calling thread only: a callback running on another thread is not seen here.
const RtspClient* RtspClientListener::RunningClient() { return t_runningClient; }

// Frees an adapter its client no longer calls, or leaves that to the running call. Example: a
// callback of adapter A calls zmt_rtspclient_setVideoListener, which installs B and disposes A. A
// equals t_running, so it is only flagged, and ~Call deletes it once the callback has returned.
// Deleting at once would pull the table and the guard's adapter from under that call.
void RtspClientListener::Dispose(RtspClientListener* adapter) {
  if (!adapter) return;
  if (adapter == t_running) {
    adapter->disposeOnReturn_ = true;
    return;
  }
  delete adapter;
}

int RtspClientListener::LiveCount() { return g_liveAdapters.load(); }

}  // namespace rtcimp

namespace {

// A client made here, its current adapters and the capturers it feeds.
struct RtspClientEntry {
  // The key of the entry. Not owned: zmt_rtspclient_destroy destroys the client itself, the
  // entry's deleter does not.
  RtspClient* client = nullptr;
  // Owned by the entry, as is audio; null until the first successful set-listener of that side.
  RtspClientListener* video = nullptr;
  RtspClientListener* audio = nullptr;
  // Only an address to compare with, never dereferenced and not owned; the same holds for
  // audioCapture. Null means that no capturer is noted.
  const void* videoCapture = nullptr;
  const void* audioCapture = nullptr;
};

// Frees an entry's adapters after its client let them go.
struct EntryAdapters {
  // Runs wherever an EntryPtr lets go of its entry, so the client must have stopped calling both
  // adapters by then. A side never set is null, which Dispose ignores.
  void operator()(RtspClientEntry* entry) const {
    RtspClientListener::Dispose(entry->video);
    RtspClientListener::Dispose(entry->audio);
    delete entry;
  }
};
using EntryPtr = std::unique_ptr<RtspClientEntry, EntryAdapters>;

// Under CApiLock: the clients made here, found by handle.
struct RtspRegistry {
  std::vector<EntryPtr> entries;
  // The entry stays at its address when the vector grows, since the vector holds pointers. Use the
  // result only under the same lock: afterwards another thread may take and free the entry.
  RtspClientEntry* findLocked(const RtspClient* client) {
    for (EntryPtr& e : entries)
      if (e->client == client) return e.get();
    return nullptr;
  }
  // Hands the entry to the caller, so its adapters are freed when the caller's pointer goes, not
  // here under the lock. Empty when the client is unknown.
  EntryPtr takeLocked(const RtspClient* client) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if ((*it)->client != client) continue;
      // Moved out before the erase; erasing a filled pointer would run the deleter while the
      // client can still call the adapters.
      EntryPtr out = std::move(*it);
      entries.erase(it);
      return out;
    }
    return EntryPtr();
  }
};

// Allocated once and never deleted, so it is still there for calls made during static destruction
// at process exit.
RtspRegistry& registry() {
  static auto* r = new RtspRegistry();
  return *r;
}

int checkClient(ZMTRtspClient* handle, HeldModule<RtspClient>* client) {
  return CheckHandle(handle, CFamily::kRtspClient, client);
}

// Both set-listeners after their checks: the client takes the new adapter,
// then the side's previous one is freed.
int setListener(const char* name, const char* operation, RtspClient* client, RtspClientListener* adapter,
                RtspClientListener* RtspClientEntry::*side, int (*set)(RtspClient*, RtspClientListener*)) {
  // Called without CApiLock: the client may have to wait for a running callback of the old
  // adapter, and that callback may itself need the lock, for instance to set a listener.
  const int rv = set(client, adapter);
  if (rv != 0) {
    ZMT_LOG(rtcbase::LS_ERROR) << name << ": " << operation << " failed. handle:" << static_cast<const void*>(client);
    // The client refused the adapter, so nothing else refers to it. The entry is untouched and
    // keeps its previous adapter.
    delete adapter;
    return rv;
  }
  RtspClientListener* previous = nullptr;
  // Needed because a null previous has two meanings. On a first set the entry exists with an empty
  // side: registered is true, previous is null and the result is kOk. If the client was destroyed
  // since the handle check, registered stays false and the result is kWrongState.
  bool registered = false;
  {
    CApiScope lock(CApiLock());
    if (RtspClientEntry* entry = registry().findLocked(client)) {
      registered = true;
      previous = entry->*side;
      entry->*side = adapter;
    }
  }
  if (!registered) {
    // Destroyed meanwhile: the client and its adapters are gone already.
    ZMT_LOG(rtcbase::LS_ERROR) << name << ": invalid handle, getItem failed. handle:"
                               << static_cast<const void*>(client);
    delete adapter;
    return kWrongState;
  }
  // The client's set returned: the previous adapter is not called any more
  // (or, set from inside its own call, is freed when that call returns).
  RtspClientListener::Dispose(previous);
  return kOk;
}

// Plain functions, so that setListener takes either side through one pointer type.
int setVideo(RtspClient* client, RtspClientListener* adapter) { return client->setVideoListener(adapter); }
int setAudio(RtspClient* client, RtspClientListener* adapter) { return client->setAudioListener(adapter); }

// Notes the capturer a client now feeds on one side.
void noteCapture(RtspClient* client, const void* RtspClientEntry::*side, const void* capturer) {
  // A client destroyed since its set call has no entry any more; then nothing is noted.
  CApiScope lock(CApiLock());
  if (RtspClientEntry* entry = registry().findLocked(client)) entry->*side = capturer;
}

}  // namespace

namespace rtcimp {

// Detaches a capturer from the clients noted as fed by it. The lists are collected and the notes
// cleared under the lock, the clients called after it is released. Example: A and B feed X on the
// video side, C feeds Y; dropping X gives video = {A, B}, and C keeps its note.
void DropCapturerFromRtspClients(const void* capturer) {
  // Without this, null would match every entry that has no capturer noted.
  if (!capturer) return;
  std::vector<RtspClient*> video, audio;
  {
    CApiScope lock(CApiLock());
    for (EntryPtr& e : registry().entries) {
      if (e->videoCapture == capturer) {
        e->videoCapture = nullptr;
        video.push_back(e->client);
      }
      if (e->audioCapture == capturer) {
        e->audioCapture = nullptr;
        audio.push_back(e->client);
      }
    }
  }
  for (RtspClient* client : video) client->setVideoCapture(nullptr);
  for (RtspClient* client : audio) client->setAudioCapture(nullptr);
}

}  // namespace rtcimp

// Overwrites the whole struct, so call it before filling in members; callbacks set earlier are
// lost.
int zmt_rtspVideoCallbacks_init(ZMTRtspVideoCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTRtspVideoCallbacks ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  return kOk;
}

int zmt_rtspAudioCallbacks_init(ZMTRtspAudioCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTRtspAudioCallbacks ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  return kOk;
}

// The handle is the client's own address, and the caller keeps it until zmt_rtspclient_destroy. If
// creation fails, the caller's pointer is set to null.
int zmt_rtspclient_create(ZMTRtspClient** client) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(client));
  RtspClient* made = RtspClient::create();
  if (!made) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": RtspClient::create failed.";
    *client = nullptr;
    return kFailed;
  }
  {
    CApiScope lock(CApiLock());
    // Handle and entry are added in one lock scope, as destroy removes them in one, so another
    // thread never finds a valid handle without its entry.
    AddHandleLocked(made, CFamily::kRtspClient, nullptr);
    EntryPtr entry(new RtspClientEntry());
    entry->client = made;
    registry().entries.push_back(std::move(entry));
  }
  *client = ToHandle<ZMTRtspClient>(made);
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": client=" << static_cast<const void*>(made);
  return kOk;
}

void zmt_rtspclient_destroy(ZMTRtspClient* handle) {
  if (!handle) return;
  // Only a key at this point: the pointer is compared and looked up, and used as a client only
  // after the handle table has confirmed it.
  RtspClient* client = reinterpret_cast<RtspClient*>(handle);
  // Concerns this client alone: a callback of one client may destroy another. When refused, the
  // client stays registered and usable.
  if (RtspClientListener::RunningClient() == client) {
    // Destroying would free the adapter that runs this call; the caller
    // destroys the client from another thread.
    ZMT_LOG_FAILED("RtspClientListener::RunningClient() == client");
    return;
  }
  // Declared outside the lock scope so that the adapters are freed at the end of the function,
  // after RtspClient::destroy has returned and without the lock.
  EntryPtr entry;
  {
    CApiScope lock(CApiLock());
    // Decides between concurrent destroys of one handle: the first removes it and goes on, a later
    // one finds nothing and returns, so the client is destroyed once.
    if (!RemoveHandleLocked(client, CFamily::kRtspClient)) {
      ZMT_LOG(rtcbase::LS_WARNING) << __FUNCTION__ << ": unknown client=" << static_cast<const void*>(client);
      return;
    }
    entry = registry().takeLocked(client);
  }
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": client=" << static_cast<const void*>(client);
  // No listener call follows; the adapters go with the entry.
  RtspClient::destroy(client);
}

int zmt_rtspclient_start(ZMTRtspClient* handle, const char* url, const char* user, const char* password) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(url));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(url));
  // A null user or password reaches the client as an empty string, so callers may leave either
  // out.
  return client->start(url, user ? user : "", password ? password : "");
}

// The handle, the listeners and the noted capturers are kept; the client still has to be
// destroyed.
int zmt_rtspclient_stop(ZMTRtspClient* handle) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  return client->stop();
}

int zmt_rtspclient_setVideoListener(ZMTRtspClient* handle, const ZMTRtspVideoCallbacks* callbacks) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  auto* adapter = new RtspClientListener(client, callbacks, nullptr);
  // From here setListener owns the adapter: it ends up in the entry or is deleted, so there is
  // nothing to free here on failure.
  return setListener(__FUNCTION__, "setVideoListener", client, adapter, &RtspClientEntry::video, &setVideo);
}

// Replaces the audio side's adapter only; the video side keeps its own, and the other way round.
int zmt_rtspclient_setAudioListener(ZMTRtspClient* handle, const ZMTRtspAudioCallbacks* callbacks) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  auto* adapter = new RtspClientListener(client, nullptr, callbacks);
  return setListener(__FUNCTION__, "setAudioListener", client, adapter, &RtspClientEntry::audio, &setAudio);
}

int zmt_rtspclient_setRender(ZMTRtspClient* handle, ZMTRender* render) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  HeldModule<qorin::zmt::IVideoRender> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(render, CFamily::kRender, &r));
  // Unlike a capturer, the render is not noted in the entry, so DropCapturerFromRtspClients has no
  // counterpart for it here.
  return client->setRender(r);
}

int zmt_rtspclient_setVideoCapture(ZMTRtspClient* handle, ZMTVideoCapturer* capturer) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  HeldModule<FakeVideoCapturer> c;
  ZMT_RETURN_IF_FAILED(CheckHandle(capturer, CFamily::kVideoCapturer, &c));
  const int rv = client->setVideoCapture(c);
  // Noted only once the client has accepted the capturer; a refused one leaves the earlier note.
  // DropCapturerFromRtspClients compares plain addresses, so it must be given this same pointer.
  if (rv == 0) noteCapture(client, &RtspClientEntry::videoCapture, c);
  return rv;
}

int zmt_rtspclient_setAudioCapture(ZMTRtspClient* handle, ZMTAudioCapturer* capturer) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  // The injected audio capturer is the base library's own: never made here,
  // so not in the handle table.
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(capturer));
  // The handle is taken to be the address of a FakeAudioCapturer, without the family check of the
  // video side, so the caller must pass exactly that type.
  FakeAudioCapturer* c = reinterpret_cast<FakeAudioCapturer*>(capturer);
  const int rv = client->setAudioCapture(c);
  if (rv == 0) noteCapture(client, &RtspClientEntry::audioCapture, c);
  return rv;
}

// Goes to the client alone; the adapter's table is neither read nor changed. A callback left null
// in the table is still skipped when its kind is enabled here.
int zmt_rtspclient_enableVideoCallbackEncoded(ZMTRtspClient* handle, bool enable) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  return client->enableVideoCallbackEncoded(enable);
}

int zmt_rtspclient_enableVideoCallbackYUV(ZMTRtspClient* handle, bool enable) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  return client->enableVideoCallbackYUV(enable);
}

int zmt_rtspclient_enableAudioCallbackEncoded(ZMTRtspClient* handle, bool enable) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  return client->enableAudioCallbackEncoded(enable);
}

// Whether an audio listener is set is not checked here; the result is the client's own.
int zmt_rtspclient_enableAudioCallbackPCM(ZMTRtspClient* handle, bool enable) {
  HeldModule<RtspClient> client;
  ZMT_RETURN_IF_FAILED(checkClient(handle, &client));
  return client->enableAudioCallbackPCM(enable);
}
