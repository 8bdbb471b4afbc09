#pragma once
// The client against the local deployment in process: a conference service
// that knows one application key and names an in-process room server, the
// settings file that points the client at them, and the login window the
// user works with.
#include <QApplication>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "AppConfig.h"
#include "UIManager.h"
#include "Window/LoginWnd.h"
#include "Window/RoomWindow.h"
#include "client_support.h"
#include "confservice/confservice.h"
#include "kit/LineEdit.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextButton1Disable.h"
#include "waitlimits.h"
#include "room_cmd.pb.h"
#include "roomserver/roomserver.h"
#include "zmtbase/rtthread.h"

namespace clienttest {

// Runs `step` from a timer once `ready` holds, while a modal dialog's own
// loop is running; returns once `done` holds.
inline bool WhileModal(const std::function<bool()>& ready, const std::function<void()>& step,
                const std::function<bool()>& done) {
  bool stepped = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!stepped && ready()) {
      stepped = true;
      step();
    }
  });
  poll.start(5);
  return WaitFor([&] { return stepped && done(); }, 15000);
}

// The deployment and the client's login window: what a test of the client
// against it works with.
class ClientDeployment {
 public:
  static constexpr const char* kAccessKey = "5A6B7C8D9E0F11223344556677889900";
  static constexpr const char* kSecretKey = "00998877665544332211F0E9D8C7B6A5";
  static constexpr const char* kUserId = "client-user";

  // Starts the room server and points the service at it; false on failure.
  bool StartServers() {
    port = server.start();
    if (port == 0) return false;
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
    return true;
  }

  void StopServers() {
    CloseLogin();
    server.stop();
  }

  // The settings file: the service, the key pair, the user id, a log file in
  // the settings directory, then `extra` (an empty value removes a key).
  void Configure(const QMap<QString, QString>& extra = {}) {
    QMap<QString, QString> values = {{"init_site", QString::fromStdString(service.url())},
                                     {"accessKey", kAccessKey},
                                     {"secretKey", kSecretKey},
                                     {"userid", kUserId},
                                     {"logfile", SettingsDir() + "/client.log"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      if (it.value().isEmpty()) {
        values.remove(it.key());
      } else {
        values[it.key()] = it.value();
      }
    }
    WriteSettings(values);
    AppConfig::Instance()->Load();
  }

  // Builds and shows the login window (which starts the engine).
  LoginWindow* OpenLogin() {
    login = new LoginWindow();
    login->show();
    return login;
  }

  // Configures, opens the login window and waits for the engine's success
  // (its init's answer comes within the SDK's request limit).
  bool Ready(const QMap<QString, QString>& extra = {}) {
    Configure(extra);
    OpenLogin();
    return WaitFor([&] { return login->GetEnterButton()->isEnabled(); }, zmttest::kOutlastRequestMs);
  }

  void Type(const QString& name, const QString& room, const QString& password = QString()) {
    login->GetNameEdit()->SetText(name);
    login->GetRoomEdit()->SetText(room);
    login->GetPasswordEdit()->SetText(password);
  }

  void PressEnter() { Click(login->GetEnterButton()); }

  // Types, presses enter and waits until the room's window is shown (the
  // join's answer comes within the SDK's limits).
  RoomWindow* Join(const QString& room, const QString& name = "Ann", const QString& password = QString()) {
    Type(name, room, password);
    PressEnter();
    RoomWindow* window = nullptr;
    WaitFor(
        [&] {
          window = UIManager::Instance()->FindRoomWnd(room);
          return window && window->IsJoined() && window->isVisible();
        },
        zmttest::kOutlastJoinMs);
    return window && window->IsJoined() ? window : nullptr;
  }

  // The server's record of the client in a room (node 0 when absent).
  zmtserver::RoomServer::Member MemberOf(const std::string& room) const {
    for (const auto& m : server.members(room)) {
      if (m.userId == kUserId) return m;
    }
    return {};
  }

  // Until the connection has told the server that its member leaves.
  bool WaitForLeave(int conn) {
    return WaitFor([&] {
      for (const room_pdu::Packet& packet : server.packetsOfType(conn, room_pdu::USER_MSG)) {
        room_pdu::UserMsg msg;
        if (msg.ParseFromString(packet.body()) && msg.opt() == room_pdu::leave) return true;
      }
      return false;
    });
  }

  // Closes the login window from inside the application's loop, as the
  // program does: rooms are left, the engine released, the loop ended.
  void CloseLogin() {
    if (!login) return;
    QTimer::singleShot(0, login, &LoginWindow::close);
    QApplication::exec();
    delete login;
    login = nullptr;
  }

  // Removes the notices shown so far (each lives for seconds).
  void ClearNotices() {
    for (QWidget* parent : QApplication::topLevelWidgets()) {
      for (ChildMessageNoticeBox* notice : parent->findChildren<ChildMessageNoticeBox*>()) delete notice;
    }
  }

  zmtserver::ConfService service;
  zmtserver::RoomServer server;
  int port = 0;
  LoginWindow* login = nullptr;
};

class ClientRoom : public ::testing::Test, public ClientDeployment {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServers()); }
  void TearDown() override { StopServers(); }
};

}  // namespace clienttest
