// The cloud-recording family of the C interface: zmt_record_*, the record
// struct's initialiser and the record adapter.
#include "apiimp/zmtrecordimp_c.h"

#include <memory>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtrecord/zmtrecordimp.h"

using namespace rtcimp;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTRecord;
using qorin::zmt::RecordInfo;

namespace rtcimp {

// Built on first use and kept for the whole process, so the service can be given the same listener
// pointer again and again across init and uninit.
ZMTRecordListener* ZMTRecordListener::instance() {
  static auto* adapter = new ZMTRecordListener();  // the service may hold it until the process ends
  return adapter;
}

// Shared by the answers that carry one whole record. The entry argument is a pointer to a member
// of the callback table, so the caller names the slot, and the slot is read from the snapshot
// taken here, not from the live table. An unset slot means the answer is dropped before any
// conversion.
void ZMTRecordListener::reportRecord(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const ZMTRecordInfo*),
                                     unsigned int callId, int result, const RecordInfo& record) {
  ZMTRecordCallbacks t;
  if (!table_.snapshot(&t) || !(t.*entry)) return;
  // The C record is a local, so the pointer handed out is dead once the callback returns.
  ZMTRecordInfo c = ZMT_RECORDINFO_INITIALIZER;
  RecordCpp2C(record, c);
  (t.*entry)(callId, result, &c);
}

// The counterpart of reportRecord for answers that carry just a record id. The text belongs to
// recordId and must be copied by an application that keeps it.
void ZMTRecordListener::reportId(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const char*),
                                 unsigned int callId, int result, const std::string& recordId) {
  ZMTRecordCallbacks t;
  if (table_.snapshot(&t) && (t.*entry)) (t.*entry)(callId, result, recordId.c_str());
}

void ZMTRecordListener::onCreateRecord(unsigned int callId, int result, const RecordInfo& record) {
  reportRecord(&ZMTRecordCallbacks::onCreateRecord, callId, result, record);
}

// Written out because its callback takes two strings, which fits neither reportRecord nor
// reportId.
void ZMTRecordListener::onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                                             const std::string& media) {
  ZMTRecordCallbacks t;
  if (table_.snapshot(&t) && t.onSelectMedia4Record)
    t.onSelectMedia4Record(callId, result, recordId.c_str(), media.c_str());
}

void ZMTRecordListener::onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record) {
  reportRecord(&ZMTRecordCallbacks::onCreateUserRecord, callId, result, record);
}

void ZMTRecordListener::onStopRecord(unsigned int callId, int result, const std::string& recordId) {
  reportId(&ZMTRecordCallbacks::onStopRecord, callId, result, recordId);
}

void ZMTRecordListener::onRecordInfo(unsigned int callId, int result, const RecordInfo& record) {
  reportRecord(&ZMTRecordCallbacks::onRecordInfo, callId, result, record);
}

// total and begin are passed through unchanged, while the last callback argument is the number of
// records in this answer. With total 50, begin 20 and ten records delivered, the callback gets 50,
// 20 and 10, and may read (*array)[0] to (*array)[9].
void ZMTRecordListener::onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                                      const std::vector<RecordInfo>& records) {
  ZMTRecordCallbacks t;
  if (!table_.snapshot(&t) || !t.onRecordInfos) return;
  std::vector<ZMTRecordInfo> array(records.size());
  for (size_t i = 0; i < records.size(); ++i) RecordCpp2C(records[i], array[i]);
  // An empty answer is still delivered, with count 0. The pointer behind first may then be null,
  // so the count has to be looked at before the array.
  ZMTRecordInfo* first = array.data();
  t.onRecordInfos(callId, result, total, begin, &first, static_cast<unsigned int>(array.size()));
}

void ZMTRecordListener::onDeleteRecord(unsigned int callId, int result, const std::string& recordId) {
  reportId(&ZMTRecordCallbacks::onDeleteRecord, callId, result, recordId);
}

}  // namespace rtcimp

namespace {

// Names the adapter and the accessor of the shared service together. The same pair is used in
// init, uninit and recordService(), and they must agree, or the adapter would be attached to one
// service and the requests sent to another.
int bindRecordService() { return BindCloudService(ZMTRecordListener::instance(), &rtcimp::SharedRecordService); }

// Registers the binding during static initialisation, so it is in place before an engine can
// report that it works. The lambda discards the result because a working step has no caller to
// give it to.
const EngineWorkingStep kBindOnEngineWorking([] { bindRecordService(); });

// The shared_ptr handed out keeps the service alive for the length of one request. A failure code
// from here is returned to the C caller unchanged.
int recordService(std::shared_ptr<IZMTRecord>* service) {
  return CloudServiceFor(ZMTRecordListener::instance(), &rtcimp::SharedRecordService, service);
}

}  // namespace

int zmt_recordInfo_init(ZMTRecordInfo* record) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(record));
  *record = ZMTRecordInfo ZMT_RECORDINFO_INITIALIZER;
  return kOk;
}

int zmt_recordCallbacks_init(ZMTRecordCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTRecordCallbacks ZMT_RECORDCALLBACKS_INITIALIZER;
  return kOk;
}

// Logs the table's address and leaves the work, including the handling of a null table, to
// InitCloudFamily.
int zmt_record_init(const ZMTRecordCallbacks* callbacks) {
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": cb:" << static_cast<const void*>(callbacks);
  return InitCloudFamily(ZMTRecordListener::instance(), &rtcimp::SharedRecordService, callbacks);
}

int zmt_record_uninit(void) { return UninitCloudFamily(ZMTRecordListener::instance(), &rtcimp::SharedRecordService); }

// The order is the same in each request below: check the pointers, get the service, convert, call.
// A null argument is therefore reported as such whether or not the service is available, and no
// conversion is done for a request that cannot be sent.
int zmt_record_createRecord(unsigned int* callId, const ZMTRecordInfo* record) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(record));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  RecordInfo info;
  RecordC2Cpp(*record, info);
  return service->createRecord(*callId, info);
}

// All pointers are required here, so a caller with nothing to say for one of the texts has to pass
// an empty string and not null.
int zmt_record_selectMedia4Record(unsigned int* callId, const char* recordId, const char* text1, const char* text2) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recordId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(text1));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(text2));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  return service->selectMedia4Record(*callId, recordId, text1, text2);
}

// Takes the same C record as zmt_record_createRecord and converts it the same way; only the
// service method differs, and with it the callback slot that hears the answer.
int zmt_record_createUserRecord(unsigned int* callId, const ZMTRecordInfo* record) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(record));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  RecordInfo info;
  RecordC2Cpp(*record, info);
  return service->createUserRecord(*callId, info);
}

int zmt_record_stopRecord(unsigned int* callId, const char* recordId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recordId));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  return service->stopRecord(*callId, recordId);
}

int zmt_record_getRecordInfo(unsigned int* callId, const char* recordId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recordId));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  return service->getRecordInfo(*callId, recordId);
}

int zmt_record_findRecordInfos(unsigned int* callId, int begin, int count, const char* filter) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(filter));
  // The C interface takes signed numbers and the service unsigned ones. Without this test a begin
  // of -1 would turn into 4294967295 in the cast below. Zero is accepted for both.
  ZMT_FAIL_IF(begin < 0 || count < 0, kIllegalArgument);
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  return service->findRecordInfos(*callId, static_cast<unsigned int>(begin), static_cast<unsigned int>(count),
                                  filter);
}

int zmt_record_deleteRecord(unsigned int* callId, const char* recordId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(recordId));
  std::shared_ptr<IZMTRecord> service;
  ZMT_RETURN_IF_FAILED(recordService(&service));
  return service->deleteRecord(*callId, recordId);
}
