#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"

class RoomWindow;

// The client's one engine listener and the registry of its room windows,
// one per room id. Starts the engine with the configured service address and
// keys, passes the remaining engine options once the engine has answered, and
// turns a scheduled room into a join. Created on first use, never destroyed;
// GUI thread only.
//
// It is also the one listener of the cloud recording, live and outgoing
// services (set once the engine's initialisation succeeded). A page or
// dialog sends a request with call id 0 and hands the id the engine wrote
// back to KeepCall with its room window; the answer goes to that window's
// video page (recordings, lives) or invite dialog (outgoing users). An answer
// whose window is gone, or whose id nobody kept, is logged and dropped.
class UIManager : public QObject,
                  public qorin::zmt::IZMTEngine::IListener,
                  public qorin::zmt::IZMTRecord::IListener,
                  public qorin::zmt::IZMTLive::IListener,
                  public qorin::zmt::IZMTOutgoing::IListener {
  Q_OBJECT

 public:
  static UIManager* Instance();

  // Starts the engine's initialisation; true when the engine took the call.
  // With the service address or a key missing the engine is not called and
  // the login window says which settings are missing.
  bool InitEngine();

  // The registered window of the room, or null.
  RoomWindow* FindRoomWnd(const QString& roomId) const;
  int GetRoomWndCount() const { return rooms.size(); }

  // The cloud services while the engine works (this object their listener);
  // null otherwise.
  qorin::zmt::IZMTRecord* GetRecord();
  qorin::zmt::IZMTLive* GetLive();
  qorin::zmt::IZMTOutgoing* GetOutgoing();

  enum class Service { kRecord, kLive, kOutgoing };
  // The answer to callId of that service goes to the window's page.
  void KeepCall(Service service, unsigned int callId, RoomWindow* window);
  // Calls still waiting for an answer (all services).
  int GetPendingCallCount() const { return calls.size(); }
  // A stop of a recording (kRecord) or an end of a live (kLive) whose answer
  // the program's end waits for.
  void KeepStop(Service service, unsigned int callId);
  int GetPendingStopCount() const { return stops.size(); }
  // Runs the event loop until every kept stop has had its answer (or
  // failed), at most timeoutMs; true when none is left.
  bool WaitForStops(int timeoutMs);

 public slots:
  // The registered window of the room id; a new one (registered) when there is none.
  RoomWindow* CreateRoomWnd(QString room_id);
  // Unregisters the room's window, stops the cloud recording and live its
  // user started, hides it, gives its room back at once and deletes the
  // widget from the event loop. Nothing for an unknown id.
  void RemoveRoomWnd(QString room_id);
  // The same for every registered window, in ascending room-id order.
  void RemoveRoomWnd();

 public:
  // ---- IZMTEngine::IListener (GUI thread) ----
  void onInitResult(int result) override;
  void onUninitResult(int result) override;
  void onRoomInfo(unsigned int callId, int result, const qorin::zmt::RoomInfo& info) override;
  void onRoomInfos(unsigned int callId, int result, const std::vector<qorin::zmt::RoomInfo>& infos) override;
  void onScheduleRoom(unsigned int callId, int result, const std::string& roomId) override;
  void onCancelRoom(unsigned int callId, int result, const std::string& roomId) override;
  void onGetUsersCount(unsigned int callId, int result, unsigned int count, const std::string& roomId) override;

  // ---- IZMTRecord::IListener and IZMTLive::IListener (GUI thread) ----
  // The first two of either service are never called.
  void onWorkingRooms(unsigned int callId, int result, unsigned int total, unsigned int begin,
                      const std::vector<std::string>& roomIds) override;
  void onPublishedVideos(unsigned int callId, int result, const std::string& roomId,
                         const std::vector<std::string>& videos) override;
  void onCreateRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                            const std::string& media) override;
  void onCreateUserRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onStopRecord(unsigned int callId, int result, const std::string& recordId) override;
  void onRecordInfo(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                     const std::vector<qorin::zmt::RecordInfo>& records) override;
  void onDeleteRecord(unsigned int callId, int result, const std::string& recordId) override;
  void onCreateLive(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onSelectMedia4Live(unsigned int callId, int result, const std::string& liveId,
                          const std::string& media) override;
  void onCreateUserLive(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onStopLive(unsigned int callId, int result, const std::string& liveId) override;
  void onLiveInfo(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                   const std::vector<qorin::zmt::LiveInfo>& infos) override;
  void onDeleteLive(unsigned int callId, int result, const std::string& liveId) override;

  // ---- IZMTOutgoing::IListener (GUI thread) ----
  void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                            const std::string& userAddress) override;
  void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress) override;
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<qorin::zmt::User>& users) override;

 private:
  UIManager();
  ~UIManager() override;

  void Dispose(RoomWindow* window);
  // The window that kept the call, taken out of the list; null (logged) when
  // nobody kept it or its window is gone.
  RoomWindow* TakeCall(Service service, unsigned int callId, const char* answer);
  // Makes this object the listener of the services of a working engine.
  void ListenToServices();

  QMap<QString, RoomWindow*> rooms;
  struct Call {
    Service service;
    unsigned int id;
    bool operator<(const Call& o) const {
      return service != o.service ? service < o.service : id < o.id;
    }
  };
  QMap<Call, QPointer<RoomWindow>> calls;
  QMap<Call, bool> stops;
};
