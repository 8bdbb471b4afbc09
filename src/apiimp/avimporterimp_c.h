#pragma once
// The importer family of the C interface.
//
// The importer calls its listener under its own lock. So this family never
// calls an importer while holding CApiLock (its adapter takes CApiLock inside
// such a call), and a replaced or dropped adapter is freed on the main thread
// after the calls already queued for it (Retire).
#include <string>

#include "apiimp/capiframe.h"
#include "apiimp/pendingjoins.h"
#include "iavimporter.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IAVImporter;

// Hands the importers' engine start result to the C callback of
// zmt_avimporter_initEngine, once. The latest init's adapter is kept until
// the next init (which frees this one after installing its own) or
// zmt_avimporter_uninitEngine. Calls arrive on the main thread.
class AVEngineListener : public IAVImporter::EngineListener {
 public:
  explicit AVEngineListener(ZMTImporterInitCallback callback) : callback_(callback) {}

  // Under CApiLock: no result is reported any more.
  void retireLocked() { callback_ = nullptr; }

  void onInitResult(int result) override;

 private:
  ZMTImporterInitCallback callback_;  // under CApiLock; cleared by the first result
};

// Reports an importer's listener calls to its C table, and a join's outcome
// to the join callback of that join when it is the latest (PendingJoins).
// One per importer: a second init puts its table in force here and keeps
// the joins waiting for their results. Calls
// arrive on the main thread.
class AVImporterListener : public IAVImporter::IListener {
 public:
  AVImporterListener(IAVImporter* importer, const std::string& roomId, const ZMTImporterCallbacks* table)
      : table_(table), importer_(importer), roomId_(roomId) {}

  IAVImporter* module() const { return importer_; }
  ZMTImporter* handle() const { return ToHandle<ZMTImporter>(importer_); }

  // Under CApiLock.
  void replaceTableLocked(const ZMTImporterCallbacks* table) { table_.replaceLocked(table); }
  void retireLocked() {
    table_.retireLocked();
    joins_.clearLocked();
  }
  PendingJoins<ZMTImporterJoinCallback>& joinsLocked() { return joins_; }

  void onStatus(int status) override;
  void onError(int code) override;
  void onJoinResult(int result) override;

 private:
  CallbackTable<ZMTImporterCallbacks> table_;
  IAVImporter* const importer_;
  const std::string roomId_;
  PendingJoins<ZMTImporterJoinCallback> joins_;  // under CApiLock
};

}  // namespace rtcimp
