#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "izmtengine.h"

class RoomWindow;

// The client's one engine listener and the registry of its room windows,
// one per room id. Starts the engine with the configured service address and
// keys, passes the remaining engine options once the engine has answered, and
// turns a scheduled room into a join. Created on first use, never destroyed;
// GUI thread only.
class UIManager : public QObject, public qorin::zmt::IZMTEngine::IListener {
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

 public slots:
  // The registered window of the room id; a new one (registered) when there is none.
  RoomWindow* CreateRoomWnd(QString room_id);
  // Unregisters the room's window, hides it, gives its room back at once and
  // deletes the widget from the event loop. Nothing for an unknown id.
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

 private:
  UIManager();
  ~UIManager() override;

  void Dispose(RoomWindow* window);

  QMap<QString, RoomWindow*> rooms;
};
