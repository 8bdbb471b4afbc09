// zmt_bot: one participant of a room, on the public SDK, driven over stdin
// and reporting on stdout one event per line (zmt_bot --help lists both).
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "botmedia.h"
#include "stopsignals.h"
#include "common/cliflags.h"
#include "common/textfield.h"
#include "imaudio.h"
#include "imchat.h"
#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;
using zmtserver::quoteField;

// Exit statuses.
constexpr int kExitLeft = 0;       // joined, then left (command, end of input, signal, or the room's end)
// Also the status when the engine's init fails or times out, or when no room object is obtained.
constexpr int kExitJoinFailed = 1;
// Also used when the signals cannot be blocked or the log file cannot be set up.
constexpr int kExitUsage = 2;
constexpr int kExitGaveUp = 3;     // the connection was lost and the room stopped rejoining

constexpr const char* kLogEnv = "ZMT_BOT_LOG";

// SIGINT and SIGTERM, read on the main thread only.
zmtbot::StopSignals g_stops;

// One event: its name and fields, each free text quoted when it needs it, so
// an event is always one line with fixed fields.
void emit(const char* event, std::initializer_list<std::string> fields = {}) {
  // The line is built whole, written with one call and flushed, so a reader on a pipe gets each
  // event at once instead of when the buffer fills. emit("joined", {"0"}) writes "joined 0" and a
  // newline.
  std::string line = event;
  for (const std::string& f : fields) line += " " + quoteField(f);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string num(int64_t v) { return std::to_string(v); }

// The words are part of the output format that the help text lists. The return after the switch
// covers a value outside the four cases.
const char* statusWord(ConnectionStatus status) {
  switch (status) {
    case cn_init: return "init";
    case cn_connecting: return "connecting";
    case cn_connected: return "connected";
    case cn_connectFailed: return "failed";
  }
  return "unknown";
}

// The command line after parsing, with the environment filled in for the key pair and the log
// file. tone is kept as text because it goes into the virtual device string; it and wav are never
// both set once main's checks have passed.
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
  bool mic = false;
  std::string tone;
  std::string wav;
  int cameras = 0;
};

// What the speaker played last (half a second), and the loudest tone in it.
class SpeakerEar : public rtcimp::SpeakerTap {
 public:
  // Counted in samples: at the 48000 per second that amplitude() assumes, 24000 are 0.5 s.
  static constexpr size_t kKeep = 24000;
  void onSpeakerPcm(int64_t, const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> g(mu_);
    // Appends and then drops the oldest surplus: 23900 kept samples and 480 new ones make 24380,
    // so the first 380 go.
    recent_.insert(recent_.end(), samples, samples + count);
    if (recent_.size() > kKeep) recent_.erase(recent_.begin(), recent_.end() - kKeep);
  }
  // 0 when it is silent.
  int loudestHz() {
    // The samples are copied under the lock and searched outside it. The search runs up to 191
    // coarse and 21 fine passes over as many as 24000 samples, and the caller of onSpeakerPcm
    // should not wait for that.
    std::vector<int16_t> s;
    {
      std::lock_guard<std::mutex> g(mu_);
      s = recent_;
    }
    int best = 0;
    // In units of 16-bit samples, whose full scale is 32767. A tone must be strictly louder than
    // this to be reported.
    double bestAmplitude = 100;  // below this it counts as silence
    // Both calls share best and bestAmplitude, so a later frequency wins only if it is strictly
    // louder than the best so far.
    auto scan = [&](int from, int to, int step) {
      for (int hz = from; hz <= to; hz += step) {
        const double a = amplitude(s, hz);
        if (a > bestAmplitude) bestAmplitude = a, best = hz;
      }
    };
    scan(100, 2000, 10);
    // Refines the coarse hit in steps of 1 Hz. For a 440 Hz tone the first pass stops at 440, and
    // this one tries 430 to 450 and keeps 440. The bounds are passed by value, so a change of best
    // during the scan does not move them.
    if (best != 0) scan(best - 10, best + 10, 1);
    return best;
  }

 private:
  // Goertzel at 48 kHz.
  static double amplitude(const std::vector<int16_t>& s, double hz) {
    // Avoids the division by zero at the end when nothing has been played yet.
    if (s.empty()) return 0;
    // The one factor the recurrence needs for a frequency; q1 and q2 carry the last two states, so
    // each sample costs one multiplication.
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
      const double q0 = coeff * q1 - q2 + v;
      q2 = q1;
      q1 = q0;
    }
    // For a sine of amplitude A over N samples the root is about N * A / 2, so 2 / N scales it
    // back to A: amplitude 8000 over 24000 samples gives 96000000, then 8000. The max keeps a tiny
    // negative rounding error from turning the root into NaN.
    return 2.0 * std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - coeff * q1 * q2)) / static_cast<double>(s.size());
  }
  // Guards recent_, which is filled by the speaker tap and read by the level command.
  std::mutex mu_;
  std::vector<int16_t> recent_;
};

// One object listens to the engine, the room, the participants, the chat and the audio. Its
// callbacks run inside pump(), write their event and at most set a field; main's loop looks at
// those fields between pumps and does the leaving and cleaning up, so no callback tears anything
// down. The fields need no lock for that reason, while ear has its own.
class Bot : public IZMTEngine::IListener,
            public IRoom::IListener,
            public IMUserManager::IListener,
            public IMChat::IListener,
            public IMAudio::IListener {
 public:
  // ---- engine
  void onInitResult(int result) override {
    // main waits for this to move from -1 to a result, so it must be set even when the result is a
    // failure.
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
    // Ends main's loop when it is above 0; 0 lets the loop start the audio and the cameras.
    joinResult = result;
    emit("joined", {num(result)});
  }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    emit("leave-indication", {num(reason), fromId, IZMTEngine::getErrorMessage(reason)});
    // The bot is already out of the room here, so the loop ends without a call to leave, and the
    // exit status is that of a normal leave if the join had succeeded.
    done = true;
  }
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    // Built from pointer and length, so the data needs no terminator and may hold zero bytes.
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
    // Eight hex digits padded with zeros, so the field has a fixed width.
    std::snprintf(hex, sizeof(hex), "%08x", status.value);
    emit("user-status", {fromId, hex});
  }
  void onUserDataNotify(const std::string& data, const std::string& fromId) override {
    emit("user-data", {fromId, data});
  }

  // ---- chat
  void onPublicMessage(const Message& m) override {
    emit("chat-public", {m.fromId, m.message});
    // Neither the bot's own messages nor those that start with the prefix are answered; otherwise
    // two bots in one room would echo each other without end. "hi" from another user is answered
    // with "echo: hi", and a second bot that receives this stays silent. The 6 is the length of
    // the prefix and must change with it.
    if (chat && m.fromId != selfId && m.message.compare(0, 6, "echo: ") != 0) {
      const int rv = chat->sendPublicMessage("echo: " + m.message);
      if (rv != 0) emit("error", {"echo", num(rv), IZMTEngine::getErrorMessage(rv)});
    }
  }
  void onPrivateMessage(const Message& m) override { emit("chat-private", {m.fromId, m.message}); }

  // ---- audio
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    emit("mic", {num(status), fromId});
  }
  // Kept without an event; the level command prints the latest one.
  void onAudioLevelMonitorNotify(const AudioInfo& info) override { lastLevels = info; }
  void onOpenMicrophoneResult(int result) override { emit("mic-open", {num(result)}); }
  void onCloseMicrophoneResult(int result) override { emit("mic-close", {num(result)}); }
  void onSubscribeResult(int result, const std::string& userId) override { emit("hear", {num(result), userId}); }

  // Set by main before the join, together with selfId, so the echo rule has both when the first
  // message comes.
  IMChat* chat = nullptr;
  std::string selfId;
  // -1 stands for no answer yet, here and in joinResult.
  int initResult = -1;
  int joinResult = -1;
  // Set by a leave indication or the leave command; it ends main's loop.
  bool done = false;
  bool gaveUp = false;
  AudioInfo lastLevels;
  SpeakerEar ear;
  // Points at a local of main and is set back to null once that has been stopped, so command()
  // tests it before use.
  zmtbot::BotMedia* media = nullptr;
};

// Runs the listener calls that arrived, waiting up to ms for one.
void pump(int ms) { rtcbase::RtThread::mainThread()->ProcessMessages(ms); }

// Pumps until the condition holds; false on timeout or on a stop signal. The time is counted as 10
// ms a round and not measured, so 15000 allows at most 1500 rounds. The condition is tested before
// the timeout, so one that comes true in the last round still counts.
template <class Pred>
bool pumpUntil(Pred pred, int timeoutMs) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited >= timeoutMs || g_stops.taken()) return false;
    pump(10);
  }
  return true;
}

// The rest of a command line after its first n words.
std::string rest(const std::string& line, int n) {
  // Keeps the blanks inside the text: for "tell bob hi there" and n 2 the result is "hi there".
  // Each single blank ends a word here, whereas word() skips runs of them, so a command needs
  // exactly one blank between its leading words.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  return line.substr(at);
}

// Counted from 0, so word 0 is the verb. A missing word comes back empty and is passed on as such
// to the call that uses it.
std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

// One command; false once the bot has left.
bool command(const std::string& line, IRoom* room, Bot& bot) {
  // Each branch leaves its result in rv, and a nonzero one becomes a single error event at the
  // end. Zero only means that the call was accepted; where an operation has a result of its own,
  // it follows later through a listener.
  const std::string verb = word(line, 0);
  int rv = 0;
  if (verb == "say") {
    rv = IMChat::getChat(room)->sendPublicMessage(rest(line, 1));
  } else if (verb == "tell") {
    rv = IMChat::getChat(room)->sendPrivateMessage(rest(line, 2), word(line, 1));
  } else if (verb == "data") {
    const std::string text = rest(line, 1);
    // The length is passed along with the pointer, so the text goes out without its terminator.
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
    // The count is taken first and passed as the size of the list to fetch from position 0.
    uint32_t count = users->getParticipantsCount();
    std::vector<User> list;
    users->getParticipants(0, count, list);
    // Written by hand because emit takes a fixed list of fields and the number of users varies;
    // the ids still go through quoteField so the answer stays one line.
    std::string out = "users";
    for (const User& u : list) out += " " + quoteField(u.userId);
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  } else if (verb == "mic") {
    const std::string how = word(line, 1);
    IMAudio* audio = IMAudio::getAudio(room);
    // Anything but on or off is answered with 1008 without touching the microphone.
    rv = how == "on" ? audio->openMicrophone() : how == "off" ? audio->closeMicrophone() : 1008;
  } else if (verb == "mute") {
    rv = IMAudio::getAudio(room)->muteMicrophone();
  } else if (verb == "unmute") {
    rv = IMAudio::getAudio(room)->unmuteMicrophone();
  } else if (verb == "hear") {
    rv = IMAudio::getAudio(room)->subscribe(word(line, 1));
  } else if (verb == "level") {
    std::string out = "level";
    // The levels are those of the last monitor notification, and none are printed before the
    // first. The speaker value is computed now, from the sound kept in ear.
    for (const auto& e : bot.lastLevels.levels) out += " " + quoteField(e.id + "=" + std::to_string(e.value));
    out += " speaker " + std::to_string(bot.ear.loudestHz()) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  } else if (verb == "leave") {
    // Returns false so that the lines already read after this one are not run; the event "left"
    // comes later, from main.
    room->leave(0);
    bot.done = true;
    return false;
  } else if (bot.media && bot.media->command(verb, line, &rv)) {
    // A camera or screen command.
  } else if (!verb.empty()) {
    // Reached by a verb that neither this chain nor the media commands know. An empty line has an
    // empty verb and passes without an error.
    rv = 1004;
  }
  if (rv != 0) emit("error", {verb, num(rv), IZMTEngine::getErrorMessage(rv)});
  return true;
}

// Printed after the options in the help. It is plain text tied to nothing in the code, so a new
// verb here or in BotMedia::command, or a changed field of an event, has to be entered by hand.
const char* kCommandsAndEvents =
    "Commands, one per line on stdin (end of input leaves too):\n"
    "  say TEXT               public chat message\n"
    "  tell USER TEXT         private chat message\n"
    "  data TEXT              public data to the room\n"
    "  send USER TEXT         private data to one user\n"
    "  app-data KEY VALUE     the room's application data\n"
    "  user-data DATA         the bot's own user data\n"
    "  kick USER              remove a user (the server obeys a host or owner only)\n"
    "  mic on | mic off       open or close the bot's microphone\n"
    "  mute | unmute          mute or unmute it\n"
    "  hear USER              subscribe to a user's microphone\n"
    "  level                  the audio levels heard and the loudest tone the speaker plays\n"
    "  camera on|off ID       publish or unpublish one of the bot's cameras (full id)\n"
    "  watch ID               subscribe to another user's camera or screen and keep its pictures\n"
    "                         (a camera that ends and comes back is watched again)\n"
    "  unwatch ID             end that\n"
    "  pixel ID X Y           the colour of the newest picture at X, Y thousandths of its size\n"
    "  count ID #RRGGBB [TOL] how many pixels (every other row and column) are within TOL\n"
    "                         (0 to 255, default 30) of the colour\n"
    "  share NAME             share the bot's own screen or window of that name\n"
    "  unshare                end the share\n"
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
    "                                         (another user's public message that does not start\n"
    "                                         with \"echo: \" is answered with \"echo: \" and its text)\n"
    "  data-public FROM TEXT | data-private FROM TEXT\n"
    "  app-data KEY VALUE                     the room's application data changed\n"
    "  leave-indication REASON FROM TEXT      the bot was removed (FROM \"\": by the server)\n"
    "  users ID...                            answer to users\n"
    "  mic STATUS USER                        a microphone's status (0 none, 1 ready, 2 open, 3 muted)\n"
    "  mic-open RESULT | mic-close RESULT     the own microphone opened or closed\n"
    "  hear RESULT USER                       a subscription to a user's microphone\n"
    "  level USER=LEVEL... speaker HZ         answer to level (HZ 0: silence)\n"
    "  camera-publish RESULT ID | camera-unpublish RESULT ID\n"
    "                                         an own camera published or unpublished\n"
    "  camera-published ID | camera-unpublished ID\n"
    "                                         a camera of anybody in the room\n"
    "  screen-publish RESULT ID | screen-unpublish RESULT ID\n"
    "                                         the own share started or ended\n"
    "  screen-published ID NAME | screen-unpublished ID\n"
    "                                         another user's shared screen\n"
    "  watch RESULT ID                        a subscription of watch\n"
    "  first-picture ID MS                    the first picture of a watch came MS milliseconds after\n"
    "                                         its subscribe (a camera's: the watch command, or its\n"
    "                                         return; a screen's: the subscribe's answer)\n"
    "  pixel ID #RRGGBB WIDTH HEIGHT FRAME    answer to pixel (FRAME: the number a virtual camera's\n"
    "                                         pattern carries, -1 for none)\n"
    "  count ID N                             answer to count (N -1: no picture yet)\n"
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

// Runs in a fixed order: parse and check the options, set up the virtual devices, block the
// signals, start the SDK, then init, join and loop, and finally undo it all in reverse. The
// devices and signals come before the SDK since it reads the former and its threads inherit the
// latter. Everything after the join happens in one loop on this thread, which alternates between
// listener calls, first pictures and stdin.
int main(int argc, char** argv) {
  Options o;
  zmtserver::CliFlags flags("zmt_bot", "--service URL --room ROOM --user ID [options]",
                            "One participant of a room on the public SDK, for scripts and tests: it joins,\n"
                            "reports what happens in the room on stdout and takes commands on stdin.");
  // Makes the check for an option that must not be empty. The returned string is the complaint,
  // and an empty one means the value was accepted; the other checks below follow the same rule.
  auto text = [](std::string* to, const char* what) {
    return [to, what](const std::string& v) {
      if (v.empty()) return std::string("wants ") + what;
      *to = v;
      return std::string();
    };
  };
  flags.option("--service", "URL", "the conference service (http://HOST:PORT)", [&](const std::string& v) {
    // Only the scheme is looked at. A value shorter than the prefix compares as different and is
    // refused too.
    if (v.compare(0, 7, "http://") != 0 && v.compare(0, 8, "https://") != 0)
      return std::string("wants an http:// or https:// address");
    o.service = v;
    return std::string();
  });
  flags.option("--room", "ROOM", "the room to join", text(&o.room, "a room id"));
  flags.option("--user", "ID", "the bot's user id", text(&o.user, "a user id"));
  flags.option("--name", "NAME", "the bot's user name (default: the user id)", text(&o.name, "a name"));
  // An empty value is accepted here and for the password, unlike for the options that use text().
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
  // Writes to the same field as --user, so of the two the one handled last wins.
  flags.option("--user-id", "ID", "the same as --user", text(&o.user, "a user id"));
  flags.option("--user-data", "DATA", "the same as --data", [&](const std::string& v) {
    o.data = v;
    return std::string();
  });
  flags.toggle("--mic", "open the bot's microphone once joined", [&] { o.mic = true; });
  flags.option("--tone", "HZ", "a virtual microphone of the bot's own playing this tone, 20 to 20000 Hz\n"
                               "(and a speaker); not with --wav",
               [&](const std::string& v) {
                 int64_t hz = 0;
                 if (!zmtserver::parseInteger(v, 20, 20000, &hz)) return std::string("wants a whole number from 20 to 20000");
                 // Stored as the digits of the parsed number, ready to be put into the device
                 // string.
                 o.tone = std::to_string(hz);
                 return std::string();
               });
  flags.option("--wav", "FILE", "a virtual microphone of the bot's own playing this WAV file (and a speaker)",
               text(&o.wav, "a file"));
  flags.option("--cameras", "N", "publish the first N of the bot's cameras once joined, 0 to 8 (the cameras come\n"
                                  "from ZMT_VIRTUAL_DEVICES)",
               [&](const std::string& v) {
                 int64_t n = 0;
                 if (!zmtserver::parseInteger(v, 0, 8, &n)) return std::string("wants a whole number from 0 to 8");
                 o.cameras = static_cast<int>(n);
                 return std::string();
               });
  flags.epilogue(kCommandsAndEvents);
  switch (flags.parse(argc, argv)) {
    case zmtserver::CliFlags::kExitOk:
      return 0;
    case zmtserver::CliFlags::kExitUsage:
      return kExitUsage;
    case zmtserver::CliFlags::kRun:
      break;
  }
  // The environment only fills what the command line left empty, so an option always wins.
  if (o.key.empty() && std::getenv("ZMT_ACCESS_KEY")) o.key = std::getenv("ZMT_ACCESS_KEY");
  if (o.secret.empty() && std::getenv("ZMT_SECRET_KEY")) o.secret = std::getenv("ZMT_SECRET_KEY");
  if (o.logFile.empty() && std::getenv(kLogEnv)) o.logFile = std::getenv(kLogEnv);
  // Checked after parsing because these three have no fallback in the environment.
  if (o.service.empty() || o.room.empty() || o.user.empty()) {
    flags.fail("--service, --room and --user are needed");
    return kExitUsage;
  }
  if (o.key.empty() || o.secret.empty()) {
    flags.fail("no key pair: give --key and --secret, or set ZMT_ACCESS_KEY and ZMT_SECRET_KEY");
    return kExitUsage;
  }
  if (!o.tone.empty() && !o.wav.empty()) {
    flags.fail("--tone and --wav exclude each other");
    return kExitUsage;
  }
  // The bot's own devices, before anything asks for them.
  if (!o.tone.empty()) setenv("ZMT_VIRTUAL_DEVICES", ("mic:Bot:tone=" + o.tone + ";speaker:Out").c_str(), 1);
  // For --tone 440 the line above sets "mic:Bot:tone=440;speaker:Out". The final 1 replaces an
  // inherited value as a whole, so cameras listed there are not available together with --tone or
  // --wav.
  if (!o.wav.empty()) setenv("ZMT_VIRTUAL_DEVICES", ("mic:Bot:wav=" + o.wav + ";speaker:Out").c_str(), 1);

  // Before the SDK starts its threads: they inherit the blocked signals.
  if (!g_stops.block()) {
    flags.fail("cannot block SIGINT and SIGTERM");
    return kExitUsage;
  }

  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  // Without a log file the SDK's log parameters are left alone.
  if (!o.logFile.empty() && IZMTEngine::setLogParams("info", o.logFile) != 0) {
    flags.fail("cannot write the log file " + o.logFile);
    return kExitUsage;
  }
  rtcbase::InitZmtBase();
  // Declared outside the engine's use, so it outlives engine->release() and the removal of the
  // speaker tap, both of which still involve it.
  Bot bot;
  rtcimp::AddSpeakerTap(&bot.ear);
  IZMTEngine* engine = IZMTEngine::Instance();
  // Stays this way on each path that does not reach the end of the room block.
  int exitCode = kExitJoinFailed;
  // init only starts the authentication; its result comes through onInitResult, for which the
  // messages must be pumped. A timeout or a stop signal during the wait skips the room altogether.
  if (engine->init(&bot, o.service, o.key, o.secret) == 0 &&
      pumpUntil([&] { return bot.initResult >= 0; }, 15000) && bot.initResult == 0) {
    IRoom* room = IRoom::obtain(o.room, o.user);
    if (room) {
      // All listeners are in place before the join, so nothing that the join sets off is missed.
      room->setListener(&bot);
      IMUserManager::getUserManager(room)->setListener(&bot);
      bot.chat = IMChat::getChat(room);
      bot.selfId = o.user;
      bot.chat->setListener(&bot);
      IMAudio::getAudio(room)->setListener(&bot);
      // Lives until the end of this block, which is after room->release(). That is why stop() is
      // called explicitly before the release; the destructor's own stop() then finds nothing to
      // do.
      zmtbot::BotMedia media(room, emit);
      bot.media = &media;
      User self(o.user, o.name);
      self.userData = o.data;
      const int rv = room->join(self, o.password, nullptr);
      // A join refused at once is reported here in the form of the listener's event, and the loop
      // below is not entered.
      if (rv != 0) {
        bot.joinResult = rv;
        emit("joined", {num(rv)});
      }
      std::string pending;
      bool running = rv == 0;
      bool audioStarted = false;
      // joinResult is -1 while the join is pending and 0 once joined, and the loop runs in both
      // states; a positive value is a failed join and ends it.
      while (running && !bot.done && !bot.gaveUp && bot.joinResult <= 0) {
        if (g_stops.taken()) {
          room->leave(0);
          break;
        }
        // This wait of up to 5 ms paces the loop, since the poll of stdin below does not wait at
        // all.
        pump(5);
        media.poll();
        // Done once, on the first round after the join has succeeded. A microphone that fails to
        // open is reported, and the bot stays in the room.
        if (bot.joinResult == 0 && !audioStarted) {
          audioStarted = true;
          IMAudio* audio = IMAudio::getAudio(room);
          audio->monitorAudioLevel();
          if (o.mic) {
            const int opened = audio->openMicrophone();
            if (opened != 0) emit("error", {"mic", num(opened), IZMTEngine::getErrorMessage(opened)});
          }
          media.publishCameras(o.cameras);
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Nothing to read, or an interrupted poll, just starts the next round. Input is read
        // before the join is answered too, so commands may run that early.
        if (poll(&p, 1, 0) <= 0) continue;
        char chunk[4096];
        // One read per round: after a positive poll it has data, an end or an error to return and
        // does not stall the listener calls.
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
        // End of input and a read error both count as a request to leave.
        if (n <= 0) {
          room->leave(0);
          break;
        }
        // A chunk may end inside a line, so the tail waits here for its newline. Of "say hi\nlea"
        // the first line runs and "lea" is kept.
        pending.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // Runs all complete lines of the chunk in order, and stops after leave.
        while (running && (nl = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          running = command(line, room, bot);
        }
      }
      // The only way out of the loop in which the room has been lost but neither the bot nor the
      // server has ended it.
      if (bot.gaveUp) room->leave(0);
      // Before the room is released, because detaching the renders and clearing the listeners
      // still uses the room's video and screen objects.
      media.stop();
      bot.media = nullptr;
      room->release();
      emit("left");
      // joinResult is tested first: a signal or end of input before the join was answered leaves
      // it at -1 and so counts as a failed join. A removal from the room gives 0.
      exitCode = bot.joinResult != 0 ? kExitJoinFailed : bot.gaveUp ? kExitGaveUp : kExitLeft;
    }
  }
  engine->release();
  // Taken off before bot goes out of scope, as the tap points into it.
  rtcimp::RemoveSpeakerTap(&bot.ear);
  rtcbase::UninitZmtBase();
  return exitCode;
}
