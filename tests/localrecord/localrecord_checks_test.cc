// The local-recording module's checks and answers, without media: a client
// B on the in-process deployment and scripted members whose devices B knows.
// Where a test must tell whether a call reached the stream session, the
// session is scripted to answer 1021 to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audiodeviceimp.h"
#include "imlocalrecord.h"
#include "imusermanager.h"
#include "localrecordtest.h"
#include "logcapture.h"
#include "recordtest.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "roomharness.h"
#include "video/cameradeviceimp.h"
#include "wait.h"
#include "zmtbase/streamsessionhooks.h"

namespace localrecord_checks_test {

namespace {

using qorin::zmt::IMLocalRecord;
using zmttest::waitUntil;

constexpr const char* kRoom = "rec-checks";
constexpr int kScripted = 1021;  // what a scripted session answers

// One call on the module.
using Call = std::function<int(IMLocalRecord*)>;

class LocalRecordChecksTest : public ::testing::Test {
 protected:
  LocalRecordChecksTest() : b(h.addClient(kRoom, "ub")) {}

  // Joins B with a session scripted by hooks (null: a plain one).
  void joinB(std::shared_ptr<rtcimp::StreamSessionTestHooks> hooks = nullptr) {
    if (hooks) {
      // A scripted session reports its connection without opening one to
      // the server: the join is complete once the room has taken the report.
      room()->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
      ASSERT_EQ(0, h.startJoin(b));
      ASSERT_EQ(0, b.listener.waitCall(1, "onJoinResult").result);
      ASSERT_TRUE(waitUntil([&] { return room()->streamConnected(); }));
    } else {
      ASSERT_EQ(0, h.join(b));
    }
    record = IMLocalRecord::getRecord(b.room);
    ASSERT_NE(nullptr, record);
  }

  // A scripted member whose camera "cam1" was announced with a bare id and,
  // withMicrophone, whose microphone is "<userId>_mic1"; B knows them.
  int addMember(const std::string& userId, bool withMicrophone) {
    zmtserver::RoomServer::Member m;
    m.userId = userId;
    m.userName = "name-" + userId;
    room_pdu::Webcam cam;
    cam.set_id("cam1");
    cam.set_name("Front");
    cam.set_status(room_pdu::published);
    cam.set_type(room_pdu::Video);
    m.webcams.push_back(cam);
    if (withMicrophone) {
      room_pdu::Speaker mic;
      mic.set_id(userId + "_mic1");
      mic.set_name("Mic");
      mic.set_status(room_pdu::published);
      mic.set_type(room_pdu::Audio);
      m.speakers.push_back(mic);
    }
    const int node = h.server.addScriptedMember(kRoom, m);
    EXPECT_TRUE(waitUntil([&] { return room()->getCameraDevice()->GetUserCameras(userId).size() == 1; }));
    return node;
  }

  rtcimp::RoomImp* room() { return static_cast<rtcimp::RoomImp*>(b.room); }

  zmttest::RoomHarness h;
  zmttest::RoomHarness::Client& b;
  recordtest::TempDir dir;
  localrecordtest::StreamOut out;
  IMLocalRecord* record = nullptr;
};

// Each operation with good arguments, under the name the session's script knows it by.
struct Operation {
  const char* name;  // as logged and as scripted
  Call call;
};

std::vector<Operation> goodCalls(const std::string& path, localrecordtest::StreamOut* out) {
  return {
      {"createRecorder", [path](IMLocalRecord* r) {
         std::string id;
         return r->createRecorder(path, id, false);
       }},
      {"createRecorder", [out](IMLocalRecord* r) {
         std::string id;
         return r->createRecorder(out, id, true);
       }},
      {"selectVideo4Recorder", [](IMLocalRecord* r) { return r->selectVideo4Recorder("recorder1", "carol_cam1"); }},
      {"selectAudio4Recorder", [](IMLocalRecord* r) { return r->selectAudio4Recorder("recorder1", "carol"); }},
      {"selectAllAudio4Recorder", [](IMLocalRecord* r) { return r->selectAllAudio4Recorder("recorder1"); }},
      {"selectAllAudioWithoutMe4Recorder",
       [](IMLocalRecord* r) { return r->selectAllAudioWithoutMe4Recorder("recorder1"); }},
      {"stopRecorder", [](IMLocalRecord* r) { return r->stopRecorder("recorder1"); }},
      {"stopRecorderAll", [](IMLocalRecord* r) { return r->stopRecorderAll(); }},
  };
}

// Before the room's join has been answered, and after it left, the module
// has no session: every operation answers 1008 with the null-pointer check
// and its failed step. A new join gives it the new session.
TEST_F(LocalRecordChecksTest, WithoutASessionEveryOperationAnswers1008) {
  record = IMLocalRecord::getRecord(b.room);
  ASSERT_NE(nullptr, record);
  const std::string path = dir.path + "/a.mp4";
  auto checkAll = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const Operation& op : goodCalls(path, &out)) {
      SCOPED_TRACE(op.name);
      zmttest::LogCapture log;
      EXPECT_EQ(1008, op.call(record));
      EXPECT_EQ(1, log.count("Input point is invalid, it's NULL."));
      EXPECT_EQ(1, log.count(std::string(", rtcimp::LocalRecordImp::") + op.name + " Failed: (RT_FAILED(rv))",
                             rtcbase::LS_ERROR));
    }
    EXPECT_FALSE(recordtest::Exists(path));
  };
  checkAll("before the join");
  ASSERT_EQ(0, h.join(b));
  ASSERT_EQ(0, b.room->leave(0));
  checkAll("after leave");

  ASSERT_EQ(0, h.join(b));
  std::string id;
  ASSERT_EQ(0, record->createRecorder(path, id, false));
  EXPECT_EQ("recorder1", id);
  EXPECT_EQ(0, record->stopRecorder(id));
}

// With a session every operation hands its call on and answers the
// session's result unchanged; a refused argument never reaches the session.
TEST_F(LocalRecordChecksTest, CallsReachTheSessionOnlyPastTheChecks) {
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  joinB(hooks);
  const int carolNode = addMember("carol", true);
  addMember("dave", false);
  ASSERT_TRUE(waitUntil([&] { return room()->getAudioDevice()->GetRemoteMicrophoneCount("carol") == 1; }));

  for (const Operation& op : goodCalls(dir.path + "/a.mp4", &out)) {
    SCOPED_TRACE(op.name);
    hooks->setResult(op.name, kScripted);
    EXPECT_EQ(kScripted, op.call(record));
    hooks->clearResult(op.name);
  }

  struct Refusal {
    const char* what;
    const char* operation;
    Call call;
    int code;
    const char* logged;  // a line the refusal writes
  };
  const Refusal rows[] = {
      {"empty file path", "createRecorder",
       [](IMLocalRecord* r) {
         std::string id;
         return r->createRecorder(std::string(), id, false);
       },
       1008, "Input string is invalid, it's empty."},
      {"null StreamOut", "createRecorder",
       [](IMLocalRecord* r) {
         std::string id;
         return r->createRecorder(static_cast<IMLocalRecord::StreamOut*>(nullptr), id, false);
       },
       1008, "Input point is invalid, it's NULL."},
      {"video: empty recorder id", "selectVideo4Recorder",
       [](IMLocalRecord* r) { return r->selectVideo4Recorder("", "carol_cam1"); }, 1008,
       "Input string is invalid, it's empty."},
      {"video: empty device id", "selectVideo4Recorder",
       [](IMLocalRecord* r) { return r->selectVideo4Recorder("recorder1", ""); }, 1008,
       "Input string is invalid, it's empty."},
      {"video: a device id without an owner", "selectVideo4Recorder",
       [](IMLocalRecord* r) { return r->selectVideo4Recorder("recorder1", "cam1"); }, 1008,
       " Failed: !mediaId.isValid()"},
      {"video: the owner is not in the room", "selectVideo4Recorder",
       [](IMLocalRecord* r) { return r->selectVideo4Recorder("recorder1", "erin_cam1"); }, 1008,
       " Failed: !mediaId.isValid()"},
      {"audio: empty recorder id", "selectAudio4Recorder",
       [](IMLocalRecord* r) { return r->selectAudio4Recorder("", "carol"); }, 1008,
       "Input string is invalid, it's empty."},
      {"audio: empty user id", "selectAudio4Recorder",
       [](IMLocalRecord* r) { return r->selectAudio4Recorder("recorder1", ""); }, 1008,
       "Input string is invalid, it's empty."},
      {"audio: a user without a microphone", "selectAudio4Recorder",
       [](IMLocalRecord* r) { return r->selectAudio4Recorder("recorder1", "dave"); }, 1011,
       "rtcimp::LocalRecordImp::selectAudio4Recorder:  Not found audio device ,recorderId = recorder1 ,userId = dave"},
      {"audio: a user not in the room", "selectAudio4Recorder",
       [](IMLocalRecord* r) { return r->selectAudio4Recorder("recorder1", "erin"); }, 1011,
       " Not found audio device"},
      {"all audio: empty recorder id", "selectAllAudio4Recorder",
       [](IMLocalRecord* r) { return r->selectAllAudio4Recorder(""); }, 1008, "Input string is invalid, it's empty."},
      {"all but me: empty recorder id", "selectAllAudioWithoutMe4Recorder",
       [](IMLocalRecord* r) { return r->selectAllAudioWithoutMe4Recorder(""); }, 1008,
       "Input string is invalid, it's empty."},
      {"stop: empty recorder id", "stopRecorder", [](IMLocalRecord* r) { return r->stopRecorder(""); }, 1008,
       "Input string is invalid, it's empty."},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    hooks->setResult(row.operation, kScripted);
    zmttest::LogCapture log;
    EXPECT_EQ(row.code, row.call(record));
    EXPECT_TRUE(log.contains(row.logged));
    hooks->clearResult(row.operation);
  }

  // The own user is recorded through its default microphone (the default
  // virtual devices give B one).
  hooks->setResult("selectAudio4Recorder", kScripted);
  EXPECT_EQ(kScripted, record->selectAudio4Recorder("recorder1", "ub"));
  hooks->clearResult("selectAudio4Recorder");

  // A participant who has left: the owner of the device has no node any more.
  ASSERT_TRUE(h.server.removeScriptedMember(kRoom, carolNode, true));
  ASSERT_TRUE(waitUntil([&] { return !qorin::zmt::IMUserManager::getUserManager(b.room)->hasUser("carol"); }));
  hooks->setResult("selectVideo4Recorder", kScripted);
  zmttest::LogCapture log;
  EXPECT_EQ(1008, record->selectVideo4Recorder("recorder1", "carol_cam1"));
  EXPECT_TRUE(log.contains("rtcimp::LocalRecordImp::selectVideo4Recorder Failed: !mediaId.isValid()"));
}

// The answers of a real session through the module: the file name decides
// between 1008 and 1001, and neither leaves a file or changes the id given.
TEST_F(LocalRecordChecksTest, TheSessionsAnswersComeBackUnchanged) {
  joinB();
  addMember("carol", true);
  struct Row {
    std::string path;
    int code;
  };
  const Row rows[] = {
      {dir.path + "/notes.txt", 1008},
      {dir.path + "/rec", 1008},
      {dir.path + "/missing/rec.mp4", 1001},
      {dir.path + "/missing/rec.flv", 1001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string id = "given";
    EXPECT_EQ(row.code, record->createRecorder(row.path, id, false));
    EXPECT_EQ("given", id);
    EXPECT_FALSE(recordtest::Exists(row.path));
  }
  EXPECT_FALSE(recordtest::Exists(dir.path + "/missing"));

  const std::string path = dir.path + "/Rec.MP4";
  std::string id = "given";
  {
    zmttest::LogCapture log;
    ASSERT_EQ(0, record->createRecorder(path, id, true));
    EXPECT_EQ(1, log.count("rtcimp::LocalRecordImp::createRecorder:  filePath = " + path +
                               " ,recorderId = given,continueDecode=1 this=",
                           rtcbase::LS_INFO));
  }
  EXPECT_EQ("recorder1", id);
  EXPECT_TRUE(recordtest::Exists(path));
  // Neither published by B nor subscribed to: the session does not know it.
  EXPECT_EQ(1011, record->selectVideo4Recorder(id, "carol_cam1"));
  EXPECT_EQ(1011, record->selectAudio4Recorder(id, "carol"));
  EXPECT_EQ(1011, record->selectAllAudio4Recorder("recorder9"));
  EXPECT_EQ(0, record->selectAllAudioWithoutMe4Recorder(id));
  EXPECT_EQ(1011, record->stopRecorder("recorder9"));
  EXPECT_EQ(0, record->stopRecorder(id));
  EXPECT_EQ(1011, record->stopRecorder(id));
  // Nothing was recorded: no file is left.
  EXPECT_FALSE(recordtest::Exists(path));
  EXPECT_EQ(0, record->stopRecorderAll());
}

}  // namespace
}  // namespace localrecord_checks_test
