#pragma once
// The engine family of the C interface.
#include "apiimp/capiframe.h"
#include "izmtengine.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports the engine's listener calls to the table of the latest engine init
// of the interface. One adapter serves the process: an init puts its table in
// force before the engine is called, so the engine never holds a freed
// listener; zmt_engine_uninit retires the table. Calls arrive on the main
// thread.
class ZMTEngineListener : public qorin::zmt::IZMTEngine::IListener {
 public:
  static ZMTEngineListener* instance();

  void setTable(const ZMTEngineCallbacks* table) { table_.replace(table); }
  void retire() {
    CApiScope lock(CApiLock());
    table_.retireLocked();
  }

  void onInitResult(int result) override;
  void onUninitResult(int result) override;
  void onRoomInfo(unsigned int callId, int result, const qorin::zmt::RoomInfo& info) override;
  void onRoomInfos(unsigned int callId, int result, const std::vector<qorin::zmt::RoomInfo>& infos) override;
  void onScheduleRoom(unsigned int callId, int result, const std::string& roomId) override;
  void onCancelRoom(unsigned int callId, int result, const std::string& roomId) override;
  void onGetUsersCount(unsigned int callId, int result, unsigned int count, const std::string& roomId) override;

 private:
  ZMTEngineListener() : table_(nullptr) {}
  ~ZMTEngineListener() override = default;

  CallbackTable<ZMTEngineCallbacks> table_;
};

// The engine takes serverUri (it parses into a REST binding, the engine's
// own test); an init with arguments it takes tears a working engine down.
bool UsableServerUrl(const char* serverUri);

}  // namespace rtcimp
