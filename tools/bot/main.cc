// zmt_bot: one participant of a room, on the public SDK, driven over stdin
// and reporting on stdout one event per line (zmt_bot --help lists both).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/cliflags.h"
#include "common/textfield.h"
#include "imchat.h"
#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;
using zmtserver::quoteField;

// Exit statuses.
constexpr int kExitLeft = 0;       // joined, then left (command, end of input, signal, or the room's end)
constexpr int kExitJoinFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitGaveUp = 3;     // the connection was lost and the room stopped rejoining

constexpr const char* kLogEnv = "ZMT_BOT_LOG";

volatile sig_atomic_t g_signal = 0;

void onSignal(int sig) { g_signal = sig; }

// One event: its name and fields, each free text quoted when it needs it, so
// an event is always one line with fixed fields.
void emit(const char* event, std::initializer_list<std::string> fields = {}) {
  std::string line = event;
  for (const std::string& f : fields) line += " " + quoteField(f);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string num(int64_t v) { return std::to_string(v); }

const char* statusWord(ConnectionStatus status) {
  switch (status) {
    case cn_init: return "init";
    case cn_connecting: return "connecting";
    case cn_connected: return "connected";
    case cn_connectFailed: return "failed";
  }
  return "unknown";
}

struct Options {
  std::string service;
  std::string room;
  std::string user;
  std::string name;
  std::string data;
  std::string password;
  std::string key;
  std::string secret;
  std::string logFile;
};

class Bot : public IZMTEngine::IListener,
            public IRoom::IListener,
            public IMUserManager::IListener,
            public IMChat::IListener {
 public:
  // ---- engine
  void onInitResult(int result) override {
    initResult = result;
    emit("init", {num(result)});
  }
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}

  // ---- room
  void onJoinResult(int result) override {
    joinResult = result;
    emit("joined", {num(result)});
  }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    emit("leave-indication", {num(reason), fromId, IZMTEngine::getErrorMessage(reason)});
    done = true;
  }
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    emit("data-public", {fromId, std::string(data, len)});
  }
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {
    emit("data-private", {fromId, std::string(data, len)});
  }
  void onAppDataNotify(const std::string& key, const std::string& value) override { emit("app-data", {key, value}); }
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus status) override {
    emit("connection", {statusWord(status)});
    // The room reports a failed connection once it has stopped rejoining.
    if (status == cn_connectFailed && joinResult == 0) {
      emit("gave-up", {"the connection to the room server was lost and rejoining failed"});
      gaveUp = true;
    }
  }

  // ---- participants
  void onUserJoinNotify(const User& u) override { emit("user-join", {u.userId, num(u.nodeId), u.userName, u.userData}); }
  void onUserLeaveNotify(const User& u) override { emit("user-leave", {u.userId}); }
  void onUserUpdateNotify(const User& u) override {
    emit("user-update", {u.userId, num(u.nodeId), u.userName, u.userData});
  }
  void onUserStatusNotify(UserStatus status, const std::string& fromId) override {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", status.value);
    emit("user-status", {fromId, hex});
  }
  void onUserDataNotify(const std::string& data, const std::string& fromId) override {
    emit("user-data", {fromId, data});
  }

  // ---- chat
  void onPublicMessage(const Message& m) override { emit("chat-public", {m.fromId, m.message}); }
  void onPrivateMessage(const Message& m) override { emit("chat-private", {m.fromId, m.message}); }

  int initResult = -1;
  int joinResult = -1;
  bool done = false;
  bool gaveUp = false;
};

// Runs the listener calls that arrived, waiting up to ms for one.
void pump(int ms) { rtcbase::RtThread::mainThread()->ProcessMessages(ms); }

template <class Pred>
bool pumpUntil(Pred pred, int timeoutMs) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited >= timeoutMs || g_signal) return false;
    pump(10);
  }
  return true;
}

// The rest of a command line after its first n words.
std::string rest(const std::string& line, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  return line.substr(at);
}

std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

// One command; false once the bot has left.
bool command(const std::string& line, IRoom* room, Bot& bot) {
  const std::string verb = word(line, 0);
  int rv = 0;
  if (verb == "say") {
    rv = IMChat::getChat(room)->sendPublicMessage(rest(line, 1));
  } else if (verb == "tell") {
    rv = IMChat::getChat(room)->sendPrivateMessage(rest(line, 2), word(line, 1));
  } else if (verb == "data") {
    const std::string text = rest(line, 1);
    rv = room->sendPublicData(text.data(), static_cast<uint32_t>(text.size()));
  } else if (verb == "send") {
    const std::string text = rest(line, 2);
    rv = room->sendPrivateData(text.data(), static_cast<uint32_t>(text.size()), word(line, 1));
  } else if (verb == "app-data") {
    rv = room->updateAppData(word(line, 1), rest(line, 2));
  } else if (verb == "user-data") {
    rv = IMUserManager::getUserManager(room)->updateSelfUserData(rest(line, 1));
  } else if (verb == "kick") {
    rv = room->kickoutUser(0, word(line, 1));
  } else if (verb == "users") {
    IMUserManager* users = IMUserManager::getUserManager(room);
    uint32_t count = users->getParticipantsCount();
    std::vector<User> list;
    users->getParticipants(0, count, list);
    std::string out = "users";
    for (const User& u : list) out += " " + quoteField(u.userId);
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  } else if (verb == "leave") {
    room->leave(0);
    bot.done = true;
    return false;
  } else if (!verb.empty()) {
    rv = 1004;
  }
  if (rv != 0) emit("error", {verb, num(rv), IZMTEngine::getErrorMessage(rv)});
  return true;
}

const char* kCommandsAndEvents =
    "Commands, one per line on stdin (end of input leaves too):\n"
    "  say TEXT               public chat message\n"
    "  tell USER TEXT         private chat message\n"
    "  data TEXT              public data to the room\n"
    "  send USER TEXT         private data to one user\n"
    "  app-data KEY VALUE     the room's application data\n"
    "  user-data DATA         the bot's own user data\n"
    "  kick USER              remove a user (the server obeys a host or owner only)\n"
    "  users                  list the participants\n"
    "  leave                  leave the room and exit\n"
    "\n"
    "Events, one per line on stdout: a name, then fixed fields separated by one blank.\n"
    "A field that is empty or holds a blank, a quote, a backslash or a control\n"
    "character is written in double quotes with \\\\ \\\" \\n \\r \\t and \\xHH escapes,\n"
    "so a peer's text can never add a line or shift a field.\n"
    "  init RESULT                            the engine's authentication\n"
    "  joined RESULT                          the join (0: joined)\n"
    "  connection connecting|connected|failed the room's connection while joined\n"
    "  gave-up TEXT                           the room stopped rejoining; the bot exits 3\n"
    "  user-join ID NODE NAME DATA            a participant came\n"
    "  user-update ID NODE NAME DATA          a participant's record changed\n"
    "  user-leave ID                          a participant left\n"
    "  user-status ID HEX                     a participant's status bits\n"
    "  user-data ID DATA                      a participant's user data\n"
    "  chat-public FROM TEXT | chat-private FROM TEXT\n"
    "  data-public FROM TEXT | data-private FROM TEXT\n"
    "  app-data KEY VALUE                     the room's application data changed\n"
    "  leave-indication REASON FROM TEXT      the bot was removed (FROM \"\": by the server)\n"
    "  users ID...                            answer to users\n"
    "  error COMMAND RESULT TEXT              a command failed\n"
    "  left                                   the bot has left; it exits next\n"
    "\n"
    "Environment:\n"
    "  ZMT_ACCESS_KEY, ZMT_SECRET_KEY   the key pair, when --key and --secret are not given\n"
    "  ZMT_BOT_LOG                      the SDK log file, when --log is not given\n"
    "\n"
    "Exit status: 0 joined and left (by command, end of input, SIGINT or SIGTERM, or\n"
    "removed), 1 the join failed, 2 bad arguments, 3 the room gave up rejoining.";

}  // namespace

int main(int argc, char** argv) {
  Options o;
  zmtserver::CliFlags flags("zmt_bot", "--service URL --room ROOM --user ID [options]",
                            "One participant of a room on the public SDK, for scripts and tests: it joins,\n"
                            "reports what happens in the room on stdout and takes commands on stdin.");
  auto text = [](std::string* to, const char* what) {
    return [to, what](const std::string& v) {
      if (v.empty()) return std::string("wants ") + what;
      *to = v;
      return std::string();
    };
  };
  flags.option("--service", "URL", "the conference service (http://HOST:PORT)", [&](const std::string& v) {
    if (v.compare(0, 7, "http://") != 0 && v.compare(0, 8, "https://") != 0)
      return std::string("wants an http:// or https:// address");
    o.service = v;
    return std::string();
  });
  flags.option("--room", "ROOM", "the room to join", text(&o.room, "a room id"));
  flags.option("--user", "ID", "the bot's user id", text(&o.user, "a user id"));
  flags.option("--name", "NAME", "the bot's user name (default: the user id)", text(&o.name, "a name"));
  flags.option("--data", "DATA", "the bot's user data", [&](const std::string& v) {
    o.data = v;
    return std::string();
  });
  flags.option("--password", "PW", "the room's password", [&](const std::string& v) {
    o.password = v;
    return std::string();
  });
  flags.option("--key", "KEY", "the application's access key (or ZMT_ACCESS_KEY)", text(&o.key, "a key"));
  flags.option("--secret", "SECRET", "the application's secret key (or ZMT_SECRET_KEY)", text(&o.secret, "a key"));
  flags.option("--log", "FILE", "write the SDK's log (level info) to FILE (or ZMT_BOT_LOG)", text(&o.logFile, "a file"));
  flags.epilogue(kCommandsAndEvents);
  switch (flags.parse(argc, argv)) {
    case zmtserver::CliFlags::kExitOk:
      return 0;
    case zmtserver::CliFlags::kExitUsage:
      return kExitUsage;
    case zmtserver::CliFlags::kRun:
      break;
  }
  if (o.key.empty() && std::getenv("ZMT_ACCESS_KEY")) o.key = std::getenv("ZMT_ACCESS_KEY");
  if (o.secret.empty() && std::getenv("ZMT_SECRET_KEY")) o.secret = std::getenv("ZMT_SECRET_KEY");
  if (o.logFile.empty() && std::getenv(kLogEnv)) o.logFile = std::getenv(kLogEnv);
  if (o.service.empty() || o.room.empty() || o.user.empty()) {
    flags.fail("--service, --room and --user are needed");
    return kExitUsage;
  }
  if (o.key.empty() || o.secret.empty()) {
    flags.fail("no key pair: give --key and --secret, or set ZMT_ACCESS_KEY and ZMT_SECRET_KEY");
    return kExitUsage;
  }

  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  if (!o.logFile.empty() && IZMTEngine::setLogParams("info", o.logFile) != 0) {
    flags.fail("cannot write the log file " + o.logFile);
    return kExitUsage;
  }
  rtcbase::InitZmtBase();
  Bot bot;
  IZMTEngine* engine = IZMTEngine::Instance();
  int exitCode = kExitJoinFailed;
  if (engine->init(&bot, o.service, o.key, o.secret) == 0 &&
      pumpUntil([&] { return bot.initResult >= 0; }, 15000) && bot.initResult == 0) {
    IRoom* room = IRoom::obtain(o.room, o.user);
    if (room) {
      room->setListener(&bot);
      IMUserManager::getUserManager(room)->setListener(&bot);
      IMChat::getChat(room)->setListener(&bot);
      User self(o.user, o.name);
      self.userData = o.data;
      const int rv = room->join(self, o.password, nullptr);
      if (rv != 0) {
        bot.joinResult = rv;
        emit("joined", {num(rv)});
      }
      std::string pending;
      bool running = rv == 0;
      while (running && !bot.done && !bot.gaveUp && bot.joinResult <= 0) {
        if (g_signal) {
          room->leave(0);
          break;
        }
        pump(5);
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n <= 0) {
          room->leave(0);
          break;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while (running && (nl = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          running = command(line, room, bot);
        }
      }
      if (bot.gaveUp) room->leave(0);
      room->release();
      emit("left");
      exitCode = bot.joinResult != 0 ? kExitJoinFailed : bot.gaveUp ? kExitGaveUp : kExitLeft;
    }
  }
  engine->release();
  rtcbase::UninitZmtBase();
  return exitCode;
}
