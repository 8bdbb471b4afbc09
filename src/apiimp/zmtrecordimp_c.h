/*
 * Turns the answers of the cloud-recording service into calls on a C callback table. The service
 * calls the overridden methods on the single adapter; most of them go on to one of two private
 * helpers, which pick the slot of the table by member pointer. The table itself comes from the
 * CloudFamily base, so the adapter can outlive many init and uninit rounds.
 */
#pragma once
// The cloud-recording family of the C interface.
#include <string>
#include <vector>

#include "apiimp/cloudfamily_c.h"
#include "izmtrecord.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports the record service's answers to the table of the latest
// zmt_record_init (see CloudFamily). Calls arrive on the main thread.
class ZMTRecordListener : public qorin::zmt::IZMTRecord::IListener,
                          public CloudFamily<qorin::zmt::IZMTRecord, ZMTRecordCallbacks> {
 public:
  static ZMTRecordListener* instance();

  // The service's interface demands this override and the next one, but their answers go no
  // further: the bodies are empty, so a C application hears nothing of them.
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

 private:
  // Construction and destruction are private, so instance() is the sole way to get an adapter.
  ZMTRecordListener() = default;
  ~ZMTRecordListener() override = default;
  // entry selects the slot, for example &ZMTRecordCallbacks::onRecordInfo; its type ties it to
  // callbacks that take a record.
  void reportRecord(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const ZMTRecordInfo*),
                    unsigned int callId, int result, const qorin::zmt::RecordInfo& record);
  void reportId(void (*ZMTRecordCallbacks::*entry)(unsigned int, int, const char*), unsigned int callId, int result,
                const std::string& recordId);
};

}  // namespace rtcimp
