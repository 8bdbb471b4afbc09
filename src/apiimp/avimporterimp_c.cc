// The importer family of the C interface: zmt_avimporter_*, its table's
// initialiser, and the engine and importer adapters.
//
// A handle is the importer's interface pointer, registered in the handle
// table together with its adapter from init to uninit. Every function holds
// a reference to the importer for the call, taken under CApiLock while the
// handle is still registered: an uninit on another thread (which takes the
// handle out before it releases) then frees the importer only after the
// call, and the call meets an importer that has left (inputs answer 1008).
#include "apiimp/avimporterimp_c.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "apiimp/roomimp_c.h"
#include "apiimp/zmtengineimp_c.h"
#include "livecast/avimporterimp.h"
#include "zmtbase/refcount.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtrecord/restfulclient.h"

using qorin::zmt::User;

namespace rtcimp {

using ImporterRegistry = AdapterRegistry<AVImporterListener>;

namespace {

// Under CApiLock: the adapter of the latest zmt_avimporter_initEngine.
std::unique_ptr<AVEngineListener>& engineAdapter() {
  static auto* adapter = new std::unique_ptr<AVEngineListener>();
  return *adapter;
}

}  // namespace

void AVEngineListener::onInitResult(int result) {
  ZMTImporterInitCallback callback = nullptr;
  {
    CApiScope lock(CApiLock());
    std::swap(callback, callback_);
  }
  if (callback) callback(result);
}

void AVImporterListener::onStatus(int status) {
  ZMTImporterCallbacks t;
  if (table_.snapshot(&t) && t.onStatus) t.onStatus(handle(), status);
}

void AVImporterListener::onError(int code) {
  ZMTImporterCallbacks t;
  if (table_.snapshot(&t) && t.onError) t.onError(handle(), code);
}

void AVImporterListener::onJoinResult(int result) {
  ZMTImporterJoinCallback join = nullptr;
  {
    CApiScope lock(CApiLock());
    join = joins_.takeLocked();
  }
  if (join) join(roomId_.c_str(), result);
}

}  // namespace rtcimp

using rtcbase::result::kFailed;
using rtcbase::result::kIllegalArgument;
using rtcbase::result::kOk;
using rtcimp::AddHandleLocked;
using rtcimp::AVEngineListener;
using rtcimp::AVImporterImp;
using rtcimp::AVImporterListener;
using rtcimp::AVImporterManager;
using rtcimp::CApiLock;
using rtcimp::CApiScope;
using rtcimp::CFamily;
using rtcimp::CheckHandle;
using rtcimp::engineAdapter;
using rtcimp::EngineStepScope;
using rtcimp::HeldModule;
using rtcimp::IAVImporter;
using rtcimp::ImporterRegistry;
using rtcimp::InputPointArgValid;
using rtcimp::NextEngineGeneration;
using rtcimp::PendingJoins;
using rtcimp::ReleaseCApiRuntimeAtExit;
using rtcimp::ReleaseCRooms;
using rtcimp::RemoveHandleLocked;
using rtcimp::RestFulClient;
using rtcimp::Retire;
using rtcimp::StartCApiRuntime;
using rtcimp::StringCpp2C;
using rtcimp::ToHandle;
using rtcimp::UsableServerUrl;

namespace {

using ImporterRef = rtcbase::scoped_refptr<AVImporterImp>;

// The C interface obtains its importers from IAVImporter::obtain only, which
// makes them all.
AVImporterImp* implOf(IAVImporter* importer) { return static_cast<AVImporterImp*>(importer); }

// The importer of a handle, held for the call. 1008 (after the check's line)
// for a null, unknown or uninit handle.
int holdImporter(ZMTImporter* handle, ImporterRef* held) {
  HeldModule<IAVImporter> importer;
  if (const int rv = CheckHandle(handle, CFamily::kImporter, &importer)) return rv;
  CApiScope lock(CApiLock());
  // Uninit takes the handle and its adapter out before it releases.
  if (!ImporterRegistry::instance().findLocked(importer)) return kIllegalArgument;
  *held = implOf(importer);
  return kOk;
}

}  // namespace

int zmt_importerCallbacks_init(ZMTImporterCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTImporterCallbacks ZMT_IMPORTERCALLBACKS_INITIALIZER;
  return kOk;
}

// ------------------------------------------------------------------- engine

int zmt_avimporter_initEngine(ZMTImporterInitCallback onInitResult, const char* serverUri, const char* accessKey,
                              const char* secretKey) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(serverUri));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(accessKey));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(secretKey));
  // Secrets a query of the address may carry are not logged (as by the engine).
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": initresult=" << reinterpret_cast<void*>(onInitResult)
                            << ",severuri=" << RestFulClient::redactPath(serverUri);
  StartCApiRuntime();
  // No room obtained meanwhile is handed out (the engine may end it).
  EngineStepScope running;
  // The importers run on the engine of zmt_engine_init. An init the engine
  // takes tears a working engine down, which frees its rooms: the
  // interface's rooms go first, with their adapters, and the importers end
  // as in uninitEngine (their handles stay good until their uninit).
  if (*accessKey && *secretKey && UsableServerUrl(serverUri) && IAVImporter::isEngineWorking()) {
    ReleaseCRooms();
    IAVImporter::uninitEngine();
    NextEngineGeneration();
  }
  auto adapter = std::make_unique<AVEngineListener>(onInitResult);
  const int rv = IAVImporter::initEngine(adapter.get(), serverUri, accessKey, secretKey);
  // The new adapter is installed, and is the one the engine's result goes to
  // in the same step: with inits racing on several threads, the result must
  // never go to an adapter another init has replaced (and freed). The
  // previous one gets no result any more and goes once a call of it running
  // now has returned.
  std::unique_ptr<AVEngineListener> previous;
  {
    CApiScope lock(CApiLock());
    previous = std::move(engineAdapter());
    if (previous) previous->retireLocked();
    engineAdapter() = std::move(adapter);
    AVImporterManager::setEngineListener(engineAdapter().get());
  }
  Retire(std::move(previous));
  return rv;
}

int zmt_avimporter_uninitEngine(void) {
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": ";
  // The engine closes its rooms: the interface's go first, as in
  // zmt_engine_uninit, and none obtained meanwhile is handed out.
  EngineStepScope running;
  ReleaseCRooms();
  const int rv = IAVImporter::uninitEngine();
  NextEngineGeneration();
  std::unique_ptr<AVEngineListener> adapter;
  {
    CApiScope lock(CApiLock());
    adapter = std::move(engineAdapter());
    if (adapter) adapter->retireLocked();
    AVImporterManager::setEngineListener(nullptr);
  }
  Retire(std::move(adapter));
  ReleaseCApiRuntimeAtExit();
  return rv;
}

// ---------------------------------------------------------------- importers

int zmt_avimporter_init(const char* roomId, const ZMTImporterCallbacks* callbacks, ZMTImporter** importer) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(importer));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": roomId=" << roomId << ",cb:" << static_cast<const void*>(callbacks);
  StartCApiRuntime();
  IAVImporter* obtained = IAVImporter::obtain(roomId);
  if (!obtained) return kFailed;  // obtain logged why
  bool known = false;
  {
    CApiScope lock(CApiLock());
    if (AVImporterListener* adapter = ImporterRegistry::instance().findLocked(obtained)) {
      // One adapter per importer: the new table takes over, a pending join
      // callback stays.
      adapter->replaceTableLocked(callbacks);
      known = true;
    }
  }
  if (known) {
    // The handle holds one reference: the one obtain added now goes, so one
    // uninit ends the importer.
    implOf(obtained)->Release();
    *importer = ToHandle<ZMTImporter>(obtained);
    return kOk;
  }
  auto adapter = std::make_unique<AVImporterListener>(obtained, roomId, callbacks);
  const int rv = obtained->setListener(adapter.get());
  if (rv != 0) {
    // No room (the engine does not work): nothing would ever be reported.
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": setListener failed. rv=" << rv << ",roomId=" << roomId;
    obtained->release();
    return rv;
  }
  {
    CApiScope lock(CApiLock());
    AddHandleLocked(obtained, CFamily::kImporter, nullptr);
    ImporterRegistry::instance().addLocked(obtained, nullptr, std::move(adapter));
  }
  *importer = ToHandle<ZMTImporter>(obtained);
  return kOk;
}

int zmt_avimporter_uninit(ZMTImporter* importer) {
  HeldModule<IAVImporter> m;
  ZMT_RETURN_IF_FAILED(CheckHandle(importer, CFamily::kImporter, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": importer=" << static_cast<const void*>(importer);
  std::unique_ptr<AVImporterListener> adapter;
  {
    CApiScope lock(CApiLock());
    adapter = ImporterRegistry::instance().takeLocked(m);
    // Uninit on another thread meanwhile: that one releases.
    if (!adapter) return kIllegalArgument;
    RemoveHandleLocked(m, CFamily::kImporter);
    adapter->retireLocked();
  }
  // Nothing reaches the adapter once the listener is cleared (1015 when the
  // importer has no room any more: then it reports nothing anyway).
  m->setListener(nullptr);
  m->release();
  Retire(std::move(adapter));
  return kOk;
}

int zmt_avimporter_join(ZMTImporter* importer, const char* userId, const char* userName,
                        ZMTImporterJoinCallback onJoinResult) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userName));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(reinterpret_cast<const void*>(onJoinResult)));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": importer=" << static_cast<const void*>(importer)
                            << ",userId=" << userId << ",userName=" << userName;
  User user;
  user.userId = userId;
  user.userName = userName;
  // The registry keys adapters by the handle, the interface pointer.
  IAVImporter* const face = m.get();
  PendingJoins<ZMTImporterJoinCallback>::Ticket ticket = 0;
  {
    CApiScope lock(CApiLock());
    AVImporterListener* adapter = ImporterRegistry::instance().findLocked(face);
    if (adapter) {
      ticket = adapter->joinsLocked().addLocked(onJoinResult);
    } else {
      // Uninit on another thread meanwhile: the join goes ahead unreported.
      ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::AVImporterListener::get: handle="
                                   << reinterpret_cast<uintptr_t>(importer);
    }
  }
  const int rv = m->join(user);
  if (rv != 0) {
    CApiScope lock(CApiLock());
    AVImporterListener* adapter = ImporterRegistry::instance().findLocked(face);
    if (adapter) adapter->joinsLocked().refusedLocked(ticket);
  }
  return rv;
}

int zmt_avimporter_getRoomId(ZMTImporter* importer, char* buffer, unsigned int* size) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  const std::string roomId = m->getRoomId();
  return StringCpp2C(roomId, buffer, *size);
}

int zmt_avimporter_enableAudio(ZMTImporter* importer, int enable) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  return m->enableAudio(enable != 0);
}

int zmt_avimporter_enableVideo(ZMTImporter* importer, int enable) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  return m->enableVideo(enable != 0);
}

int zmt_avimporter_isWorking(ZMTImporter* importer) {
  ImporterRef m;
  ZMT_RETURN_VALUE_IF_FAILED(holdImporter(importer, &m), 0);
  return m->isWorking() ? 1 : 0;
}

// ------------------------------------------------------------------- inputs

int zmt_avimporter_audio_inputPCMFrame(ZMTImporter* importer, uint64_t timestampNs, int sampleRate, int channels,
                                       const uint8_t* data, unsigned int length) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return m->audio_inputPCMFrame(timestampNs, sampleRate, channels, data, length);
}

int zmt_avimporter_audio_inputAACFrame(ZMTImporter* importer, uint64_t timestampNs, int sampleRate, int channels,
                                       const uint8_t* data, unsigned int length, int hasAdts) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return m->audio_inputAACFrame(timestampNs, sampleRate, channels, data, length, hasAdts);
}

int zmt_avimporter_video_inputRAWFrame(ZMTImporter* importer, int64_t timestampNs, uint32_t fourcc, int width,
                                       int height, const uint8_t* data, uint32_t length, int rotation,
                                       bool stampArrival) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return m->video_inputRAWFrame(timestampNs, fourcc, width, height, data, length, rotation, stampArrival);
}

int zmt_avimporter_video_input264Frame(ZMTImporter* importer, int64_t timestampNs, const uint8_t* data,
                                       uint32_t length, int width, int height, bool keyFrame) {
  ImporterRef m;
  ZMT_RETURN_IF_FAILED(holdImporter(importer, &m));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return m->video_input264Frame(timestampNs, data, length, width, height, keyFrame);
}
