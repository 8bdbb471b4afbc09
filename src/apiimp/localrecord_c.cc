// The local-record family of the C interface: zmt_localrecord_*, its table's
// initialiser and the stream-output adapter. The module has no listener: the
// registry keeps, per handle, the adapters of its stream recorders. Every
// road that drops an adapter (stop, stop all, uninit, the room's uninit)
// stops its recorder through the module first; the adapter then goes once
// its recorder has ended too, whichever session's stop ended it and on
// whichever thread, so no packet reaches a freed adapter.
#include "apiimp/localrecord_c.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;

namespace rtcimp {

namespace {

std::atomic<int> g_liveAdapters{0};

}  // namespace

StreamOutListener::StreamOutListener(const ZMTStreamOutCallbacks* table)
    : table_(table ? *table : ZMTStreamOutCallbacks ZMT_STREAMOUTCALLBACKS_INITIALIZER) {
  ++g_liveAdapters;
}

StreamOutListener::~StreamOutListener() { --g_liveAdapters; }

// The recorder passes its id with each packet: the same id the adapter is
// told once the recorder exists, and there from the first packet on. A
// dropped adapter hands nothing on: its stop has returned to the application.
void StreamOutListener::onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length,
                                      int64_t ptsMs, int codec, bool keyFrame, int width, int height) {
  if (state_.load() & kDropped) return;
  if (table_.onVideoPacket) table_.onVideoPacket(recorderId.c_str(), data, length, ptsMs, codec, keyFrame, width, height);
}

void StreamOutListener::onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length,
                                      int64_t ptsMs, int codec, int sampleRate, int channels) {
  if (state_.load() & kDropped) return;
  if (table_.onAudioPacket) table_.onAudioPacket(recorderId.c_str(), data, length, ptsMs, codec, sampleRate, channels);
}

// The recorder's last call: nothing of it follows, so the adapter goes here
// when the interface has dropped it already.
void StreamOutListener::onRecorderEnded(const std::string&) {
  if (state_.fetch_or(kEnded) & kDropped) delete this;
}

void StreamOutListener::Dispose(StreamOutListener* adapter) {
  if (!adapter) return;
  if (adapter->state_.fetch_or(kDropped) & kEnded) delete adapter;
}

int StreamOutListener::LiveCount() { return g_liveAdapters.load(); }

}  // namespace rtcimp

namespace {

// One handle's stream recorders. The adapters are owned here until they are
// handed to Dispose.
struct LocalRecordEntry {
  IMLocalRecord* record = nullptr;
  std::vector<StreamOutListener*> adapters;
};

using Registry = AdapterRegistry<LocalRecordEntry>;

// Stops each adapter's recorder, then frees the adapter.
void stopAndDispose(IMLocalRecord* record, const std::vector<StreamOutListener*>& adapters) {
  for (StreamOutListener* a : adapters) {
    record->stopRecorder(a->recorderId());
    StreamOutListener::Dispose(a);
  }
}

void dropLocalRecordsOf(IRoom* room) {
  std::vector<std::unique_ptr<LocalRecordEntry>> entries;
  {
    CApiScope lock(CApiLock());
    entries = Registry::instance().takeRoomLocked(room);
  }
  for (auto& e : entries) stopAndDispose(e->record, e->adapters);
}

const RoomTeardownStep kTeardown(CFamily::kLocalRecord, &dropLocalRecordsOf);

int checkRecord(ZMTLocalRecord* handle, HeldModule<IMLocalRecord>* record) {
  return CheckHandle(handle, CFamily::kLocalRecord, record);
}

bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

// The id buffer of both creates, before anything is made: the wanted id as
// the caller wrote it (never read past the buffer). 1008 for a null buffer or
// length, or a negative length.
int readWantedId(const char* name, char* buffer, const int* length, std::string* wanted) {
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(length));
  ZMT_FAIL_IF_AS(name, *length < 0, kIllegalArgument);
  wanted->assign(buffer, strnlen(buffer, static_cast<size_t>(*length)));
  return kOk;
}

// The new recorder's id into the caller's buffer by the text rule. An id that
// does not fit answers 1019 (length: the size needed).
int writeId(const std::string& id, char* buffer, int* length) {
  unsigned int size = static_cast<unsigned int>(*length);
  const int rv = StringCpp2C(id, buffer, size);
  *length = static_cast<int>(size);
  return rv;
}

}  // namespace

int zmt_streamOutCallbacks_init(ZMTStreamOutCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTStreamOutCallbacks ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  return kOk;
}

int zmt_localrecord_init(ZMTRoom* room, ZMTLocalRecord** record) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(record));
  IMLocalRecord* module = IMLocalRecord::getRecord(r);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room);
  CApiScope lock(CApiLock());
  ZMT_FAIL_IF(!IsRoomHeldLocked(r), kIllegalArgument);
  AddHandleLocked(module, CFamily::kLocalRecord, r);
  *record = ToHandle<ZMTLocalRecord>(module);
  Registry& registry = Registry::instance();
  if (!registry.findLocked(module)) {
    auto entry = std::make_unique<LocalRecordEntry>();
    entry->record = module;
    registry.addLocked(module, r, std::move(entry));
  }
  return kOk;
}

int zmt_localrecord_uninit(ZMTLocalRecord* record) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(record));
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(record);
  std::unique_ptr<LocalRecordEntry> entry;
  {
    CApiScope lock(CApiLock());
    entry = Registry::instance().takeLocked(m);
  }
  if (entry) stopAndDispose(m, entry->adapters);
  return kOk;
}

int zmt_localrecord_createRecorder(ZMTLocalRecord* record, const char* filePath, char* recorderId, int* length,
                                   int continueDecode) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(filePath));
  std::string id;
  ZMT_RETURN_IF_FAILED(readWantedId(__FUNCTION__, recorderId, length, &id));
  const int rv = m->createRecorder(std::string(filePath), id, continueDecode != 0);
  if (rv != 0) return rv;
  const int written = writeId(id, recorderId, length);
  if (written != 0) {
    // Nothing runs under an id the caller could not read.
    m->stopRecorder(id);
    ZMT_LOG_FAILED("(RT_FAILED(rv))");
  }
  return written;
}

int zmt_localrecord_createRecorderWithStreamOut(ZMTLocalRecord* record, const ZMTStreamOutCallbacks* callbacks,
                                                char* recorderId, int* length, int continueDecode) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  std::string id;
  ZMT_RETURN_IF_FAILED(readWantedId(__FUNCTION__, recorderId, length, &id));
  {
    CApiScope lock(CApiLock());
    if (!Registry::instance().findLocked(m)) {
      ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": invalid handle, getItem failed. handle:"
                                 << static_cast<const void*>(record);
      return kWrongState;
    }
  }
  auto* adapter = new StreamOutListener(callbacks);
  const int rv = m->createRecorder(adapter, id, continueDecode != 0);
  if (rv != 0) {
    // No recorder was made: nothing else holds the adapter.
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": createRecorder failed. handle:"
                               << static_cast<const void*>(record);
    delete adapter;
    return rv;
  }
  const int written = writeId(id, recorderId, length);
  if (written != 0) {
    m->stopRecorder(id);
    StreamOutListener::Dispose(adapter);
    ZMT_LOG_FAILED("(RT_FAILED(rv))");
    return written;
  }
  {
    CApiScope lock(CApiLock());
    if (LocalRecordEntry* entry = Registry::instance().findLocked(m)) {
      adapter->setRecorderId(id);
      entry->adapters.push_back(adapter);
      return kOk;
    }
  }
  // Uninit meanwhile: the recorder does not outlive its entry.
  ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": invalid handle, getItem failed. handle:"
                             << static_cast<const void*>(record);
  m->stopRecorder(id);
  StreamOutListener::Dispose(adapter);
  return kWrongState;
}

int zmt_localrecord_selectVideo4Recorder(ZMTLocalRecord* record, const char* recorderId, const char* deviceId) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recorderId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->selectVideo4Recorder(recorderId, deviceId);
}

int zmt_localrecord_selectAudio4Recorder(ZMTLocalRecord* record, const char* recorderId, const char* userId) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recorderId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return m->selectAudio4Recorder(recorderId, userId);
}

int zmt_localrecord_selectAllAudio4Recorder(ZMTLocalRecord* record, const char* recorderId) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recorderId));
  return m->selectAllAudio4Recorder(recorderId);
}

int zmt_localrecord_selectAllAudioWithoutMe4Recorder(ZMTLocalRecord* record, const char* recorderId) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recorderId));
  return m->selectAllAudioWithoutMe4Recorder(recorderId);
}

int zmt_localrecord_stopRecorder(ZMTLocalRecord* record, const char* recorderId) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recorderId));
  // Returns once no packet of the recorder is being handed on.
  const int rv = m->stopRecorder(recorderId);
  std::vector<StreamOutListener*> stopped;
  {
    CApiScope lock(CApiLock());
    if (LocalRecordEntry* entry = Registry::instance().findLocked(m)) {
      auto& adapters = entry->adapters;
      for (auto it = adapters.begin(); it != adapters.end();) {
        if ((*it)->recorderId() == recorderId) {
          stopped.push_back(*it);
          it = adapters.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (StreamOutListener* a : stopped) StreamOutListener::Dispose(a);
  return rv;
}

int zmt_localrecord_stopRecorderAll(ZMTLocalRecord* record) {
  HeldModule<IMLocalRecord> m;
  ZMT_RETURN_IF_FAILED(checkRecord(record, &m));
  const int rv = m->stopRecorderAll();
  std::vector<StreamOutListener*> stopped;
  {
    CApiScope lock(CApiLock());
    if (LocalRecordEntry* entry = Registry::instance().findLocked(m)) stopped.swap(entry->adapters);
  }
  for (StreamOutListener* a : stopped) StreamOutListener::Dispose(a);
  return rv;
}
