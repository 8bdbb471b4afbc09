// A connection that cannot be won back, on the manual clock; and the shipped
// program stopped by SIGTERM while joined.
#include <signal.h>

#include <cstdio>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "childprocess.h"
#include "kit/MessageDialog.h"
#include "mainloop.h"
#include "program_support.h"
#include "room_support.h"

namespace {

using clienttest::ClientRoom;
using clienttest::WaitFor;

class LostConnection : public ClientRoom {
 protected:
  void SetUp() override {
    clock = std::make_unique<zmttest::ManualClockScope>();
    ClientRoom::SetUp();
  }
  void TearDown() override {
    ClientRoom::TearDown();
    clock.reset();
  }
  void AdvanceMs(int ms) {
    clock->advanceMs(ms);
    rtcbase::RtThread::sdkThread()->Send([] { return 0; });
  }
  size_t Invites() {
    size_t n = 0;
    for (int conn : server.connections()) n += server.packetsOfType(conn, room_pdu::INVITE_ROOM_REQ1).size();
    return n;
  }

  std::unique_ptr<zmttest::ManualClockScope> clock;
};

TEST_F(LostConnection, TheDialogComesFirstThenTheRoomIsLeft) {
  ASSERT_TRUE(Ready());
  QPointer<RoomWindow> window = Join("lost");
  ASSERT_NE(window, nullptr);
  const auto member = MemberOf("lost");
  // The media connection opens after the answer, in real time: wait for it
  // before the clock moves past the room's media check.
  ASSERT_TRUE(WaitFor([&] { return server.mediaConnectionOf("lost", member.nodeId) != 0; }));

  server.setIgnoreInvites(true);
  ASSERT_TRUE(server.dropConnection(member.connId));
  // Three unanswered rejoins, 10 s apart, and the room gives up.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(WaitFor([&] { return Invites() >= static_cast<size_t>(1 + attempt); })) << attempt;
    AdvanceMs(10000);
  }
  // The question runs its own loop; it is answered from inside it.
  CMessageDialog* dialog = nullptr;
  QString text;
  bool stillRegistered = false;
  ASSERT_TRUE(clienttest::WhileModal(
      [&] {
        for (CMessageDialog* d : window->findChildren<CMessageDialog*>()) {
          if (d->isVisible()) dialog = d;
        }
        return dialog != nullptr;
      },
      [&] {
        text = dialog->GetText();
        stillRegistered = UIManager::Instance()->FindRoomWnd("lost") == window.data();
        clienttest::Click(dialog->findChild<QWidget*>("confirmButton"));
      },
      [&] { return window.isNull(); }));
  EXPECT_EQ(text, "流媒体服务连接重连失败，请关闭会议后重新启动。");
  EXPECT_TRUE(stillRegistered);
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd("lost"), nullptr);
  EXPECT_TRUE(login->isVisible());
}

// The shipped program, offscreen, joined through its login window by the
// driver plug-in and stopped with SIGTERM: it leaves the room and exits 0.
TEST_F(ClientRoom, SigtermWhileJoinedLeavesAndExitsZero) {
  QTemporaryDir dir;
  clienttest::WriteSettingsIn(dir.path(), {{"init_site", QString::fromStdString(service.url())},
                                           {"accessKey", kAccessKey},
                                           {"secretKey", kSecretKey},
                                           {"userid", kUserId},
                                           {"roomid", "term"},
                                           {"logfile", dir.path() + "/client.log"}});
  const QString outPath = dir.path() + "/client.out";
  const int out = open(outPath.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = clienttest::StartClientProgram(dir.path(), "Terry", {}, out, out);
  close(out);
  ASSERT_GT(pid, 0);

  int conn = 0;
  // Joined: the window has had the join's answer (it says so on its output),
  // and the server knows the member under the typed name.
  auto output = [&] {
    QFile file(outPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // From the program's start: its engine's init and its join, each within
  // the SDK's limits.
  ASSERT_TRUE(WaitFor([&] { return output().contains("VNX-- onJoinResult, roomId=term, result=0"); },
                      zmttest::scaledMs(zmttest::kProgramJoinMs)))
      << "no join answer on the client's output: " << output().toStdString();
  const auto member = MemberOf("term");
  conn = member.connId;
  ASSERT_NE(conn, 0);
  EXPECT_EQ(member.userName, "Terry");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(zmttest::ReapChild(&pid, 20000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitForLeave(conn));
  EXPECT_TRUE(output().contains("VNX-- IZMTEngine.release, end."));
}

// The shipped program with a full chat board (10,000 messages that came
// while the panel was closed): opening the panel makes visible only the
// messages that fit its view, and SIGTERM still ends the program. The times
// are printed; the deadlines are for "never".
TEST_F(ClientRoom, AFullChatBoardOpensAndTheProgramStillEndsOnSigterm) {
  constexpr int kMessages = 10000;
  QTemporaryDir dir;
  clienttest::WriteSettingsIn(dir.path(), {{"init_site", QString::fromStdString(service.url())},
                                           {"accessKey", kAccessKey},
                                           {"secretKey", kSecretKey},
                                           {"userid", kUserId},
                                           {"roomid", "board"},
                                           {"logfile", dir.path() + "/client.log"}});
  const QString outPath = dir.path() + "/client.out";
  const int out = open(outPath.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = clienttest::StartClientProgram(dir.path(), "Terry", {{"VINDORO_DRIVER_CHAT", QByteArray::number(kMessages)}},
                                             out, out);
  close(out);
  ASSERT_GT(pid, 0);
  auto output = [&] {
    QFile file(outPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // From the program's start: its engine's init and its join, each within
  // the SDK's limits.
  ASSERT_TRUE(WaitFor([&] { return output().contains("VNX-- onJoinResult, roomId=board, result=0"); },
                      zmttest::scaledMs(zmttest::kProgramJoinMs)))
      << "no join answer on the client's output: " << output().toStdString();

  zmttest::ChildProcess bot;
  ASSERT_TRUE(bot.start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", "board", "--user-id", "bot1", "--name",
                         "Bot 1", "--key", kAccessKey, "--secret", kSecretKey}));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(bot.writeLine("say message " + std::to_string(i) + " of the meeting's notes, 会议记录"));
  }
  QByteArray opened;
  ASSERT_TRUE(WaitFor(
      [&] {
        const QByteArray all = output();
        const int at = all.indexOf("chat-open ");
        if (at < 0 || all.indexOf('\n', at) < 0) return false;
        opened = all.mid(at, all.indexOf('\n', at) - at);
        return true;
      },
      zmttest::scaledMs(120000)))
      << "no chat-open line on the client's output: " << output().right(2000).toStdString();
  std::printf("%s (milliseconds, messages made visible)\n", opened.constData());
  const QList<QByteArray> fields = opened.split(' ');
  ASSERT_EQ(fields.size(), 3);
  // The panel's list is 380 pixels high and a message row at least 40; rows
  // that grow once measured may bring others in, never more than twice that.
  EXPECT_GT(fields[2].toInt(), 0);
  EXPECT_LE(fields[2].toInt(), 2 * (380 / 40 + 2));

  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(zmttest::ReapChild(&pid, 60000, &status)) << "no exit within a minute of SIGTERM";
  std::printf("exited %lld ms after SIGTERM\n", static_cast<long long>(clock.elapsed()));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(bot.writeLine("leave"));
  EXPECT_EQ(bot.wait(10000), 0);
}

}  // namespace
