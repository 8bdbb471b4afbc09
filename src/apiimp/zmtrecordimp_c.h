#pragma once
// The cloud-recording family of the C interface.
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "izmtrecord.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports the record service's answers to the table of the latest
// zmt_record_init. One adapter serves the process, so the service (and
// answers already queued for it) never reach a freed listener; an init puts
// its table in force, an uninit retires it. Calls arrive on the main thread.
class ZMTRecordListener : public qorin::zmt::IZMTRecord::IListener {
 public:
  static ZMTRecordListener* instance();

  void onWorkingRooms(unsigned int callId, int result, unsigned int total, unsigned int begin,
                      const std::vector<std::string>& roomIds) override {}
  void onPublishedVideos(unsigned int callId, int result, const std::string& roomId,
                         const std::vector<std::string>& videos) override {}
  void onCreateRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                            const std::string& media) override;
  void onCreateUserRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onStopRecord(unsigned int callId, int result, const std::string& recordId) override;
  void onRecordInfo(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                     const std::vector<qorin::zmt::RecordInfo>& records) override;
  void onDeleteRecord(unsigned int callId, int result, const std::string& recordId) override;

  // Under CApiLock: the table, the state of the family.
  CallbackTable<ZMTRecordCallbacks>& tableLocked() { return table_; }
  bool active = false;                 // between an init and an uninit
  unsigned int boundGeneration = 0;    // the engine generation it was bound in
  qorin::zmt::IZMTRecord* bound = nullptr;

 private:
  ZMTRecordListener() : table_(nullptr) {}
  ~ZMTRecordListener() override = default;
  void reportRecord(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const ZMTRecordInfo*),
                    unsigned int callId, int result, const qorin::zmt::RecordInfo& record);
  void reportId(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const char*), unsigned int callId, int result,
                const std::string& recordId);

  CallbackTable<ZMTRecordCallbacks> table_;
};

}  // namespace rtcimp
