// The shipped client while libavcodec's loading never returns (its file a
// FIFO nobody writes, as a library on a hung network file system): the
// engine's init starts that loading, and while it runs the dynamic loader's
// lock is held, so any dlopen of the process (Qt's plug-ins for a window on
// an X server) or thread start waits for it. Under an X server of the test's
// own (xcb, not offscreen: the platform plug-in loads more plug-ins for a
// window), the client still shows its login and room windows, its own
// camera's tile is painted, and on SIGTERM it leaves the room; once the
// loading is let go (it fails), the program ends.
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "botmeeting.h"
#include "client_support.h"
#include "hangingload.h"
#include "meeting_client.h"
#include "xvfb/xvfb.h"

namespace hungloading_test {

namespace {

using clienttest::MeetingClient;

const char* const kAccess = "hungloading-access-key";
const char* const kSecret = "hungloading-secret-key-0123456789";
const char* const kRoom = "hungloading";

TEST(HungLoading, TheClientShowsItsRoomAndLeavesWhileLibavcodecNeverLoads) {
  zmttest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.describe();
  zmttest::HangingLibrary library("libavcodec.so.59");
  ASSERT_FALSE(library.dir().empty());
  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  servers.readRoomServerLog = true;
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();

  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString dir = temp.path() + "/client1";
  ASSERT_TRUE(QDir().mkpath(dir));
  MeetingClient::Options o = MeetingClient::Options::First(url, kRoom, kAccess, kSecret);
  o.platform = "xcb";
  o.driver = {{"VINDORO_DRIVER_CAMERA", "1"},
              {"VINDORO_DRIVER_TILES", "200"},
              {"DISPLAY", QByteArray::fromStdString(x.display())},
              {"LD_LIBRARY_PATH", QByteArray::fromStdString(library.dir())}};
  MeetingClient client;
  ASSERT_TRUE(client.start(dir, o));

  // The room window shows, its own camera's tile painted, while the loading
  // the engine's init began still holds.
  EXPECT_TRUE(client.awaitOwnTile(zmttest::kProgramJoinMs)) << client.file("client.err") << client.file("client.log");
  EXPECT_TRUE(library.opening()) << "the client never began loading libavcodec";

  // SIGTERM: the client leaves; its exit then waits for the loading, which
  // is let go once the leave is seen (or at the deadline).
  // The room server's word that the client left (its own log may not reach
  // its file while the program waits at its exit).
  std::atomic<bool> left{false};
  std::thread watcher([&] {
    left = bool(servers.roomServer.waitForLine("left room=hungloading node=1 user=client1 road=leave", 15000));
    library.letGo();
  });
  const int status = client.terminate();
  watcher.join();
  EXPECT_TRUE(left) << "no leave while the loading held";
  EXPECT_EQ(0, status) << client.file("client.err");
}

}  // namespace

}  // namespace hungloading_test
