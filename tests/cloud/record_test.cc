// The cloud recording service against the conference service.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloudtest.h"
#include "iroom.h"
#include "room/roommanager.h"

namespace {

using cloudtest::CloudTest;
using cloudtest::ConfAnswer;
using cloudtest::ConfRequest;
using cloudtest::ConfService;
using cloudtest::IZMTRecord;
using cloudtest::RecordCall;
using cloudtest::RecordInfo;
using qorin::zmt::Camera;

// Besides naming the requests, these paths let the bad-answer test tell the operations apart, as
// it leaves out kStop and kDelete for some answers.
constexpr const char* kCreate = "/zmt/api/record/createUserRecord";
constexpr const char* kStop = "/zmt/api/record/stop";
constexpr const char* kGet = "/zmt/api/record/getRecord";
constexpr const char* kFind = "/zmt/api/record/findRecords";
constexpr const char* kDelete = "/zmt/api/record/delete";

// Holds values that must not go out as they are: the description is missing from the posted body,
// and the file type 0 becomes 1 under the default codec preference. The '&' in the user id is
// harmless in the JSON body.
RecordInfo sampleRecord() {
  RecordInfo r;
  r.roomId = "room 1";
  r.userId = "user&1";
  r.name = "Weekly";
  r.tags = "team";
  r.description = "not sent";
  r.audioType = 2;
  r.videoType = 1;
  r.fileType = 0;  // ignored: the service computes it
  return r;
}

// Answers with status 200 and the JSON type, so a test controls the outcome through the body
// alone.
ConfAnswer jsonText(const std::string& text) { return ConfAnswer::text(200, text, "application/json"); }

class RecordTest : public CloudTest {
 protected:
  // Puts a record into the service without a request and returns the id it was given. In an empty
  // service the ids follow the order of the calls: rec-1, rec-2, rec-3.
  std::string addStored(const std::string& roomId, const std::string& userId, const std::string& name) {
    ConfService::CloudRecord r;
    r.roomId = roomId;
    r.userId = userId;
    r.name = name;
    r.status = 2;
    return service.addRecord(r);
  }
  // The option is passed by address and read as an int here, so the enumeration value is first
  // copied into one.
  void setCodec(qorin::zmt::VideoCodec codec) {
    const int value = codec;
    ASSERT_EQ(0, engine->setOption(qorin::zmt::eo_video_codec_priority, &value));
  }
};

// No service is handed out for a null engine or for one that has not been started. After a start
// the same object is returned on each request for it, until it is released.
TEST_F(RecordTest, GetRecordNeedsAWorkingEngineAndReleaseEndsTheService) {
  zmttest::LogCapture log;
  IZMTRecord::release();  // none yet: nothing
  EXPECT_EQ(nullptr, IZMTRecord::getRecord(nullptr));
  EXPECT_EQ(nullptr, IZMTRecord::getRecord(engine));
  EXPECT_TRUE(log.contains("IZMTEngine not working."));
  ASSERT_NO_FATAL_FAILURE(startRecord());
  EXPECT_EQ(record, IZMTRecord::getRecord(engine));

  IZMTRecord::release();
  // The old pointer must not be used after the release. The new object knows nothing of the
  // earlier listener, so it is set again; a find then shows that requests and reports work as
  // before.
  IZMTRecord* again = IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, again);
  ASSERT_EQ(0, again->setListener(&recordListener));
  unsigned int callId = 0;
  ASSERT_EQ(0, again->findRecordInfos(callId, 0, 10, ""));
  EXPECT_EQ(0, recordAnswer().result);
}

// Checks the exact bytes of the posted body and then the report, which is built from the record
// the service stored and not from the one passed in.
TEST_F(RecordTest, CreateUserRecordPostsTheStyledBodyAndReportsTheStoredRecord) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  unsigned int callId = 0;
  ASSERT_EQ(0, record->createUserRecord(callId, sampleRecord()));
  EXPECT_NE(0u, callId);

  const ConfRequest r = sent(kCreate);
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("application/json", r.contentType);
  // The token alone travels in the query; the record's own values are all in the body.
  EXPECT_EQ(std::vector<std::string>{"accessToken"}, queryKeys(r));
  EXPECT_EQ(token(), r.param("accessToken"));
  // jsoncpp's styled form: sorted keys, three blanks, a final line break; the
  // caller's file type 0 replaced by 1 (webm for vp8, the default preference).
  EXPECT_EQ(
      "{\n"
      "   \"audioType\" : 2,\n"
      "   \"fileType\" : 1,\n"
      "   \"name\" : \"Weekly\",\n"
      "   \"roomId\" : \"room 1\",\n"
      "   \"tag\" : \"team\",\n"
      "   \"userId\" : \"user&1\",\n"
      "   \"videoType\" : 1\n"
      "}\n",
      r.body);

  const RecordCall call = recordAnswer();
  EXPECT_EQ("onCreateUserRecord", call.method);
  EXPECT_EQ(callId, call.callId);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("rec-1", call.record.id);
  EXPECT_EQ(1, call.record.status);
  EXPECT_EQ("room 1", call.record.roomId);
  EXPECT_EQ("user&1", call.record.userId);
  EXPECT_EQ("team", call.record.tags);
  EXPECT_EQ(2, call.record.audioType);
  EXPECT_EQ("2024-01-01 00:00:00", call.record.createTime);
  // The description was not sent, so the stored record has none, although the caller's record did.
  // A refused create behaves differently and gives the caller's text back.
  EXPECT_EQ("", call.record.description);
}

// When the service refuses, no stored record exists to report. The listener gets the caller's
// record with one change: the file type is the computed one. Here the caller gave 1, but the
// preference is H.264, so both the body and the report say 0.
TEST_F(RecordTest, ARefusedCreateReportsTheRecordAsSentWithTheComputedFileType) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  setCodec(qorin::zmt::h264);
  service.queueAnswer(kCreate, ConfAnswer::json(ConfAnswer::resultBody(409, "busy")));
  unsigned int callId = 0;
  RecordInfo given = sampleRecord();
  given.fileType = 1;
  ASSERT_EQ(0, record->createUserRecord(callId, given));
  const RecordCall call = recordAnswer();
  EXPECT_EQ(409, call.result);
  RecordInfo expected = sampleRecord();
  expected.fileType = 0;  // mp4 for H.264
  EXPECT_EQ(expected.fileType, call.record.fileType);
  EXPECT_EQ(expected.name, call.record.name);
  EXPECT_EQ(expected.description, call.record.description);  // the caller's record, as it was given
  EXPECT_EQ(expected.roomId, call.record.roomId);
  // The service gave no id, so an empty one tells the listener that nothing was created.
  EXPECT_EQ("", call.record.id);
  EXPECT_NE(std::string::npos, sent(kCreate).body.find("\"fileType\" : 0"));
}

// The room is not held by this client, so no camera can be looked up and the preferred codec
// decides. Looking for the room must not create it, which the room count before and after shows.
TEST_F(RecordTest, FileTypeFollowsThePreferredCodecWithoutARoomAndCreatesNone) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  const size_t rooms = rtcimp::RoomManager::instance()->roomCount();
  struct Case {
    qorin::zmt::VideoCodec codec;
    int fileType;
  };
  // H.264 gives 0 and the other three codecs give 1. The value is checked twice per codec, in the
  // report and in the body that was sent.
  const Case cases[] = {{qorin::zmt::h264, 0}, {qorin::zmt::vp8, 1}, {qorin::zmt::vp9, 1}, {qorin::zmt::h265, 1}};
  size_t n = 0;
  for (const Case& c : cases) {
    setCodec(c.codec);
    unsigned int callId = 0;
    RecordInfo info = sampleRecord();
    info.roomId = "not-held-here";
    ASSERT_EQ(0, record->createUserRecord(callId, info));
    ++n;
    EXPECT_EQ(c.fileType, recordAnswer(n).record.fileType) << c.codec;
    Json::Value body;
    ASSERT_TRUE(rtcimp::parseJsonObject(sent(kCreate, n).body, &body));
    EXPECT_EQ(c.fileType, body["fileType"].asInt()) << c.codec;
    EXPECT_EQ("not-held-here", body["roomId"].asString());
  }
  EXPECT_EQ(rooms, rtcimp::RoomManager::instance()->roomCount());
}

// The codec choice alone: the first published camera owned by the user
// decides, on the stream the video type names; else the preference.
TEST(RecordFileType, CodecOfTheUsersPublishedCameraOnTheRecordedStream) {
  using qorin::zmt::h264;
  using qorin::zmt::vp8;
  using qorin::zmt::vp9;
  // Builds a published camera with a main stream. An assist1 of -1 means the camera gets no first
  // assist stream at all, which is different from one with some default codec.
  auto camera = [](const std::string& id, qorin::zmt::VideoCodec main, int assist1 = -1) {
    Camera c;
    c.id = id;
    c.status = qorin::zmt::ds_published;
    c.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_normal, main);
    if (assist1 >= 0)
      c.publishOptions.setStreamOptions(qorin::zmt::st_assist1, qorin::zmt::vq_low,
                                        static_cast<qorin::zmt::VideoCodec>(assist1));
    return c;
  };
  struct Case {
    const char* name;
    int videoType;
    qorin::zmt::VideoCodec preferred;
    std::vector<Camera> published;
    qorin::zmt::VideoCodec codec;
  };
  // The user is "u_1", so the split at the last underscore matters: "u_1_c1" belongs to "u_1",
  // while a split at the first would give "u". "u_10_c1" belongs to "u_10" and must not match by
  // its beginning. The last row asks for a stream the camera lacks and gets vp8, although the
  // preference is h264.
  const Case cases[] = {
      {"no camera", 1, vp8, {}, vp8},
      {"another user's camera", 1, vp8, {camera("bob_c1", h264)}, vp8},
      {"the user's main stream", 1, vp8, {camera("u_1_c1", h264)}, h264},
      {"owner is the text before the last _", 1, vp8, {camera("u_1_c1", h264)}, h264},
      {"a user id that only starts the owner", 1, h264, {camera("u_10_c1", vp9)}, h264},
      {"the first of the user's cameras", 1, h264, {camera("u_1_a", vp9), camera("u_1_b", h264)}, vp9},
      {"video type 0 reads the main stream", 0, vp8, {camera("u_1_c1", h264)}, h264},
      {"the first assist stream", 2, h264, {camera("u_1_c1", h264, vp9)}, vp9},
      {"a stream the camera lacks is vp8", 3, h264, {camera("u_1_c1", h264, h264)}, vp8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.codec, rtcimp::RecordVideoCodec(c.videoType, c.preferred, "u_1", c.published)) << c.name;
  }
  EXPECT_EQ(0, rtcimp::RecordFileTypeOf(h264));
  for (auto codec : {vp8, vp9, qorin::zmt::h265}) EXPECT_EQ(1, rtcimp::RecordFileTypeOf(codec));
}

// Each REST operation, started with a call id.
struct Operation {
  const char* name;
  const char* path;
  // Takes the call id by reference, so a test can see whether the operation filled it, kept it or
  // left it at 0.
  std::function<int(IZMTRecord*, unsigned int&)> start;
};

// The arguments are valid for each operation, so none is refused locally. Stop, get and delete
// name the record "R1", which a test has to store or answer for itself if it wants them to
// succeed.
std::vector<Operation> operations() {
  return {
      {"createUserRecord", kCreate, [](IZMTRecord* r, unsigned int& id) { return r->createUserRecord(id, sampleRecord()); }},
      {"stopRecord", kStop, [](IZMTRecord* r, unsigned int& id) { return r->stopRecord(id, "R1"); }},
      {"getRecordInfo", kGet, [](IZMTRecord* r, unsigned int& id) { return r->getRecordInfo(id, "R1"); }},
      {"findRecordInfos", kFind, [](IZMTRecord* r, unsigned int& id) { return r->findRecordInfos(id, 0, 5, ""); }},
      {"deleteRecord", kDelete, [](IZMTRecord* r, unsigned int& id) { return r->deleteRecord(id, "R1"); }},
  };
}

// Compares call ids alone and not results, as the record "R1" is deleted by the first of the two
// delete calls.
TEST_F(RecordTest, EveryOperationFillsACallIdOfZeroAndKeepsAnotherOne) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  ConfService::CloudRecord stored;
  stored.id = "R1";
  service.addRecord(stored);
  size_t n = 0;
  for (const Operation& op : operations()) {
    unsigned int callId = 0;
    // Draws a number to foretell the next one: if 10 comes back, the operation must take 11. The
    // prediction holds as long as nothing else draws a number in between.
    const unsigned int next = rtcimp::RestFulClient::generateCallId() + 1;
    ASSERT_EQ(0, op.start(record, callId)) << op.name;
    EXPECT_EQ(next, callId) << op.name;
    EXPECT_EQ(callId, recordAnswer(++n).callId) << op.name;

    // Differs for each operation, as n has counted the answers so far: 7001 for the first, 7003
    // for the second and 7009 for the last. A report with an id left over from an earlier call
    // would not match.
    unsigned int given = 7000 + static_cast<unsigned int>(n);
    const unsigned int kept = given;
    ASSERT_EQ(0, op.start(record, given)) << op.name;
    EXPECT_EQ(kept, given) << op.name;
    EXPECT_EQ(kept, recordAnswer(++n).callId) << op.name;
  }
}

// Each row breaks one rule for the arguments. The refusal comes as the return value, the call id
// stays 0, and no request leaves the client.
TEST_F(RecordTest, BadArgumentsAre1008AndSendNothing) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  struct Case {
    const char* name;
    std::function<int(IZMTRecord*, unsigned int&)> call;
  };
  // Makes a case from a valid record and one change to it, so that the change is the sole reason
  // for the refusal.
  auto create = [](std::function<void(RecordInfo&)> change) {
    return [change](IZMTRecord* r, unsigned int& id) {
      RecordInfo info = sampleRecord();
      change(info);
      return r->createUserRecord(id, info);
    };
  };
  const Case cases[] = {
      {"empty user id", create([](RecordInfo& i) { i.userId.clear(); })},
      {"empty room id", create([](RecordInfo& i) { i.roomId.clear(); })},
      {"no audio and no video", create([](RecordInfo& i) { i.audioType = 0, i.videoType = 0; })},
      {"count 0", [](IZMTRecord* r, unsigned int& id) { return r->findRecordInfos(id, 0, 0, ""); }},
      {"stop without id", [](IZMTRecord* r, unsigned int& id) { return r->stopRecord(id, ""); }},
      {"get without id", [](IZMTRecord* r, unsigned int& id) { return r->getRecordInfo(id, ""); }},
      {"delete without id", [](IZMTRecord* r, unsigned int& id) { return r->deleteRecord(id, ""); }},
  };
  for (const Case& c : cases) {
    unsigned int callId = 0;
    EXPECT_EQ(1008, c.call(record, callId)) << c.name;
    EXPECT_EQ(0u, callId) << c.name;
  }
  // Audio alone or video alone is fine.
  RecordInfo audioOnly = sampleRecord();
  audioOnly.videoType = 0;
  unsigned int callId = 0;
  EXPECT_EQ(0, record->createUserRecord(callId, audioOnly));
  EXPECT_EQ(0, recordAnswer().result);
  // This one request is the audio-only create, so the refused calls before it sent nothing.
  EXPECT_EQ(1u, cloudRequests());
}

// These four operations give 1004 at once. createRecord gets the same valid record that
// createUserRecord accepts, so the refusal does not come from the arguments.
TEST_F(RecordTest, OperationsNotOfferedAre1004) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  unsigned int callId = 0;
  EXPECT_EQ(1004, record->getWorkingRooms(callId, 0, 10));
  EXPECT_EQ(1004, record->getPublishedVideos(callId, "r1"));
  EXPECT_EQ(1004, record->createRecord(callId, sampleRecord()));
  EXPECT_EQ(1004, record->selectMedia4Record(callId, "R1", "m", "o"));
  EXPECT_EQ(0u, callId);
  // A report would wait in the main thread's queue, so the queue is run before checking that there
  // is none.
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());
  EXPECT_EQ(0u, cloudRequests());
}

// Changes the engine's status without ending the service, so the object and its listener are still
// in place when the operations refuse. The status is put back before the fixture is torn down.
TEST_F(RecordTest, AnEngineThatStoppedWorkingGives1015) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_initing);
  for (const Operation& op : operations()) {
    unsigned int callId = 0;
    EXPECT_EQ(1015, op.start(record, callId)) << op.name;
    EXPECT_EQ(0u, callId) << op.name;
  }
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_working);
  EXPECT_EQ(0u, cloudRequests());
}

// The server information has to be set before the engine starts. With an empty restUri the engine
// still starts, but the recording service cannot be set up. The caller gets an object and not a
// null pointer, and each operation on it returns 1015.
TEST_F(RecordTest, AServiceWhoseBindingFailedGives1015ForEveryOperation) {
  ConfService::ServerInfo info;
  info.restUriIsSelf = false;
  info.restUri = "";
  service.setServerInfo(info);
  zmttest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(startCloud());
  record = IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(log.contains("It's a invalid IZMTRecord object. initRecord failed. ret=1008"));
  record->setListener(&recordListener);
  for (const Operation& op : operations()) {
    unsigned int callId = 0;
    EXPECT_EQ(1015, op.start(record, callId)) << op.name;
  }
  EXPECT_EQ(0u, cloudRequests());
}

TEST_F(RecordTest, QueryValuesArriveWhole) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  // Without encoding, this id would end at the '&' and bring its own "status" parameter, which the
  // loop below checks for.
  const std::string id = "a&status=3 b";
  ConfService::CloudRecord stored;
  stored.id = id;
  stored.status = 1;
  service.addRecord(stored);
  unsigned int callId = 0;
  ASSERT_EQ(0, record->getRecordInfo(callId, id));
  EXPECT_EQ(id, recordAnswer(1).record.id);
  ASSERT_EQ(0, record->stopRecord(callId, id));
  EXPECT_EQ(id, recordAnswer(2).recordId);
  ASSERT_EQ(0, record->deleteRecord(callId, id));
  EXPECT_EQ(id, recordAnswer(3).recordId);
  EXPECT_EQ(std::string(kStop) + "?accessToken=" + rtcimp::RestFulClient::urlEncode(token()) +
                "&id=a%26status%3D3%20b",
            sent(kStop).target);
  for (const char* path : {kGet, kStop, kDelete}) {
    const ConfRequest r = sent(path);
    EXPECT_EQ(id, r.param("id")) << path;
    EXPECT_FALSE(r.hasParam("status")) << path;
    EXPECT_EQ((std::vector<std::string>{"accessToken", "id"}), queryKeys(r)) << path;
    EXPECT_EQ(token(), r.param("accessToken")) << path;
  }

  const std::string filter = "room 1&x = y";
  // Both numbers are above 2147483647. Written as signed 32-bit values, 3000000000 would appear as
  // -1294967296.
  ASSERT_EQ(0, record->findRecordInfos(callId, 3000000000u, 4000000000u, filter));
  recordAnswer(4);
  const ConfRequest find = sent(kFind);
  EXPECT_EQ(filter, find.param("filter"));
  // Written unsigned: no page number goes out negative.
  EXPECT_EQ("3000000000", find.param("begin"));
  EXPECT_EQ("4000000000", find.param("count"));

  // Nothing cuts a long path.
  const std::string longId(3000, 'k');
  // No record has this id, so 404 is the service's answer to a request that arrived. It is the
  // fifth answer of the test but the second request on kGet, hence the different numbers.
  ASSERT_EQ(0, record->getRecordInfo(callId, longId + "&"));
  EXPECT_EQ(404, recordAnswer(5).result);
  EXPECT_EQ(longId + "&", sent(kGet, 2).param("id"));
}

TEST_F(RecordTest, FindRecordsPagesAndFiltersInTheServersOrder) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  addStored("room-a", "alice", "first");
  addStored("room-b", "bob", "second");
  addStored("room-a", "carol", "third");
  unsigned int callId = 0;
  // The filter leaves two of the three records, rec-1 and rec-3, in the order they were stored.
  // The total counts these matches, not the whole store.
  ASSERT_EQ(0, record->findRecordInfos(callId, 0, 10, "room-a"));
  RecordCall call = recordAnswer(1);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ(2u, call.total);
  ASSERT_EQ(2u, call.records.size());
  EXPECT_EQ("rec-1", call.records[0].id);
  EXPECT_EQ("rec-3", call.records[1].id);
  EXPECT_EQ(2, call.records[1].status);

  // Begin 1 and count 1 select the second record alone, while the total still says 3: it counts
  // what matches, not what is on the page.
  ASSERT_EQ(0, record->findRecordInfos(callId, 1, 1, ""));
  call = recordAnswer(2);
  EXPECT_EQ(3u, call.total);
  EXPECT_EQ(1u, call.begin);
  ASSERT_EQ(1u, call.records.size());
  EXPECT_EQ("bob", call.records[0].userId);

  // Deleted ones are no longer listed.
  ASSERT_EQ(0, record->deleteRecord(callId, "rec-2"));
  EXPECT_EQ("rec-2", recordAnswer(3).recordId);
  ASSERT_EQ(0, record->findRecordInfos(callId, 0, 10, ""));
  call = recordAnswer(4);
  EXPECT_EQ(2u, call.total);
}

// Uses canned answers to show what is reported when an answer is successful but lacks members or
// holds unusual values.
TEST_F(RecordTest, AnswerMembersMapIntoTheReports) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  // getRecord without "data"."id": the asked id, the other members read.
  service.queueAnswer(kGet, jsonText(R"({"result":0,"data":{"name":"n","size":12345678901,"duration":7,)"
                                     R"("url":"u","videoType":3,"status":4}})"));
  unsigned int callId = 0;
  ASSERT_EQ(0, record->getRecordInfo(callId, "asked"));
  RecordCall call = recordAnswer(1);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("asked", call.record.id);
  EXPECT_EQ("n", call.record.name);
  // Larger than the 4294967295 that fits in 32 bits, so the size has to be read and kept as a
  // 64-bit number.
  EXPECT_EQ(12345678901, call.record.size);
  EXPECT_EQ(7, call.record.duration);
  EXPECT_EQ(3, call.record.videoType);
  EXPECT_EQ(4, call.record.status);
  EXPECT_EQ(0, call.record.audioType);  // missing reads as 0, not the default 1

  // stop and delete without an id: an empty id.
  service.queueAnswer(kStop, jsonText(R"({"result":0,"data":{"status":2}})"));
  ASSERT_EQ(0, record->stopRecord(callId, "asked"));
  call = recordAnswer(2);
  EXPECT_EQ(0, call.result);
  // In a successful answer the id is taken as it came, here missing and so empty. The asked id is
  // reported when the operation fails, as the bad-answer test shows with "R1".
  EXPECT_EQ("", call.recordId);
  service.queueAnswer(kDelete, jsonText(R"({"result":0})"));
  ASSERT_EQ(0, record->deleteRecord(callId, "asked"));
  call = recordAnswer(3);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("", call.recordId);

  // A created record without an id: the record as sent.
  service.queueAnswer(kCreate, jsonText(R"({"result":0,"data":{"name":"other"}})"));
  ASSERT_EQ(0, record->createUserRecord(callId, sampleRecord()));
  call = recordAnswer(4);
  EXPECT_EQ(0, call.result);
  // Without an id the answer's data is not used at all: the name "other" is dropped and the record
  // passed in is reported.
  EXPECT_EQ("Weekly", call.record.name);

  // Two items keep their order, total and begin.
  service.queueAnswer(kFind, jsonText(R"({"result":0,"data":{"total":9,"begin":4,"count":2,)"
                                      R"("items":[{"id":"x2","roomId":"r"},{"id":"x1","userId":"u"}]}})"));
  // The ids come back as x2 and then x1, which shows that the list is not sorted. The total of 9
  // and the begin of 4 are taken from the answer, not worked out from the two items.
  ASSERT_EQ(0, record->findRecordInfos(callId, 4, 2, ""));
  call = recordAnswer(5);
  EXPECT_EQ(9u, call.total);
  EXPECT_EQ(4u, call.begin);
  ASSERT_EQ(2u, call.records.size());
  EXPECT_EQ("x2", call.records[0].id);
  EXPECT_EQ("r", call.records[0].roomId);
  EXPECT_EQ("x1", call.records[1].id);
  EXPECT_EQ("u", call.records[1].userId);
}

// An answer that cannot be read is 1014, reported with the operation's
// failure values; a refusal is its "result" with the same values.
struct BadAnswer {
  // Also becomes the last part of the test's name, where GoogleTest accepts letters, digits and
  // underscores, so it must not contain blanks and must differ from row to row.
  const char* name;
  ConfAnswer answer;
  int result;
  bool recordsOnly = false;  // a fault in what only record-carrying answers read
};

// GoogleTest finds this by its argument type and prints the name for a parameter instead of the
// raw bytes of the struct.
void PrintTo(const BadAnswer& b, std::ostream* os) { *os << b.name; }

class RecordBadAnswerTest : public RecordTest, public ::testing::WithParamInterface<BadAnswer> {};

// Gives the same bad answer to each operation in turn and checks what the listener gets in place
// of the missing data. The call id must be right even then, so that a caller can match the failure
// to its request.
TEST_P(RecordBadAnswerTest, ReportsTheFailureValuesOfEveryOperation) {
  const BadAnswer& bad = GetParam();
  ASSERT_NO_FATAL_FAILURE(startRecord());
  size_t n = 0;
  for (const Operation& op : operations()) {
    const std::string path = op.path;
    // Stop and delete read no more than the result and the id. The answers marked recordsOnly have
    // both in good order, so these two would report success.
    if (bad.recordsOnly && (path == kStop || path == kDelete)) continue;
    service.queueAnswer(op.path, bad.answer);
    unsigned int callId = 0;
    ASSERT_EQ(0, op.start(record, callId)) << op.name;
    const RecordCall call = recordAnswer(++n);
    EXPECT_EQ(bad.result, call.result) << op.name;
    EXPECT_EQ(callId, call.callId) << op.name;
    if (call.method == "onCreateUserRecord") {
      EXPECT_EQ("Weekly", call.record.name);  // as sent
      // The computed value for the default preference, not the 0 that the sample record holds.
      EXPECT_EQ(1, call.record.fileType);
      EXPECT_EQ("", call.record.id);
    } else if (call.method == "onRecordInfo") {
      EXPECT_EQ("R1", call.record.id);
      EXPECT_EQ("", call.record.name);
      // The record is a fresh one with the asked id filled in, so the audio type has its default
      // of 1. An answer that was read but lacks the member gives 0 instead.
      EXPECT_EQ(1, call.record.audioType);
    } else if (call.method == "onRecordInfos") {
      EXPECT_EQ(0u, call.total);
      EXPECT_EQ(0u, call.begin);
      EXPECT_TRUE(call.records.empty());
    } else {
      EXPECT_EQ("R1", call.recordId) << op.name;
    }
  }
  // A request whose answer was rejected must be given up like any other and not stay counted as
  // running.
  EXPECT_EQ(0u, static_cast<rtcimp::ZMTRecordImp*>(record)->liveRequestCount());
}

// One body has to be wrong for different operations, so the fault is repeated: a bad size stands
// both in the data, where create and get read it, and in an item, where find does. The number as
// an id is not marked recordsOnly because stop and delete read the id too.
INSTANTIATE_TEST_SUITE_P(
    Answers, RecordBadAnswerTest,
    ::testing::Values(
        BadAnswer{"Http500", ConfAnswer::text(500, R"({"result":0,"data":{}})", "application/json"), 1014},
        BadAnswer{"NotJson", jsonText("<html>busy</html>"), 1014},
        BadAnswer{"EmptyObject", jsonText("{}"), 1014},
        BadAnswer{"ResultAsText", jsonText(R"({"result":"0","data":{}})"), 1014},
        BadAnswer{"SizeAsText", jsonText(R"({"result":0,"data":{"id":"R1","size":"big","items":[{"size":"big"}]}})"), 1014,
                  true},
        BadAnswer{"NegativeStatus", jsonText(R"({"result":0,"data":{"id":"R1","status":-1,"items":[{"status":-1}]}})"),
                  1014, true},
        BadAnswer{"IdAsNumber", jsonText(R"({"result":0,"data":{"id":5,"items":[{"id":5}]}})"), 1014},
        BadAnswer{"DataAsText", jsonText(R"({"result":0,"data":"x"})"), 1014},
        BadAnswer{"Refused", ConfAnswer::json(ConfAnswer::resultBody(404, "not found")), 404}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(RecordTest, WithoutAListenerOperationsRunOnTheCallersThreadAndReportNothing) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  record = IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, record);
  {
    // The work thread is held: a call that went there could not return.
    cloudtest::WorkThreadBlock block;
    unsigned int callId = 0;
    EXPECT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
    // The number is given out with no listener set as well; a missing listener silences the
    // report, not the request.
    EXPECT_NE(0u, callId);
    EXPECT_TRUE(service.waitForAnswered(kFind, 1));
  }
  // The block has ended by now, so work held back on either thread has its chance to run before
  // the count is checked.
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());
}

// A report belongs to the listener that was set when it was queued. If that listener is dropped or
// replaced before the main thread gets to it, the report is discarded and not passed to the new
// one.
TEST_F(RecordTest, DroppingOrReplacingTheListenerDropsReportsAlreadyQueued) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  auto *imp = static_cast<rtcimp::ZMTRecordImp*>(record);
  // An answer queued on the signal thread, then the listener goes.
  auto queueOne = [&](size_t answered) {
    unsigned int callId = 0;
    ASSERT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
    ASSERT_TRUE(service.waitForAnswered(kFind, answered));
    // Waits without running the main thread's queue. First the request ends, then the report shows
    // up as pending; running the queue here would deliver it and leave nothing to drop.
    ASSERT_TRUE(enginetest::waitUnpumped([imp] { return imp->liveRequestCount() == 0; }));
    ASSERT_TRUE(enginetest::waitUnpumped([] { return rtcbase::RtThread::mainThread()->pendingCount() > 0; }));
  };
  queueOne(1);
  EXPECT_EQ(0, record->setListener(nullptr));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());

  // Local to this test, and replaced by recordListener below, so the service no longer points to
  // it when it goes out of scope.
  cloudtest::RecordListener other;
  EXPECT_EQ(0, record->setListener(&other));
  // The argument is the number of find requests answered since the test began, so the second call
  // waits for 2.
  queueOne(2);
  EXPECT_EQ(0, record->setListener(&recordListener));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, other.total());
  EXPECT_EQ(0u, recordListener.total());

  unsigned int callId = 0;
  ASSERT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
  // The first report this listener receives is that of the new request, so replacing it did not
  // stop later reports.
  EXPECT_EQ(callId, recordAnswer().callId);
}

// The stop request is held open by the service while the engine shuts down, and its answer is let
// go afterwards. The listener is still alive but must hear nothing.
TEST_F(RecordTest, AnswersAfterEngineUninitReportNothing) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  service.queueAnswer(kStop, ConfAnswer::hang());
  unsigned int callId = 0;
  ASSERT_EQ(0, record->stopRecord(callId, "R1"));
  ASSERT_TRUE(service.waitForRequests(kStop, 1));
  engine->uninit();
  record = nullptr;
  service.releaseHeld();
  // Confirms that the answer was let go; without this wait, the zero count could be due to an
  // answer that was still held.
  ASSERT_TRUE(service.waitForAnswered(kStop, 1));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());
}

// Here the engine is not shut down, its status alone changes while a find is held open. The
// recording service checks the status when the answer comes and gives no report, even though the
// listener is still set.
TEST_F(RecordTest, AnAnswerAfterTheEngineStoppedWorkingIsDropped) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  service.queueAnswer(kFind, ConfAnswer::hang());
  unsigned int callId = 0;
  ASSERT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
  ASSERT_TRUE(service.waitForRequests(kFind, 1));
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_initing);
  service.releaseHeld();
  ASSERT_TRUE(service.waitForAnswered(kFind, 1));
  auto* imp = static_cast<rtcimp::ZMTRecordImp*>(record);
  // The request count falling to 0 shows that the answer was dealt with, so the missing report is
  // not just a late one.
  ASSERT_TRUE(zmttest::waitUntil([imp] { return imp->liveRequestCount() == 0; }));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_working);
}

// Holds one request of each of the five operations open, releases the service, and lets the
// answers go. Waiting for each request to arrive first makes sure that the release meets a request
// in progress.
TEST_F(RecordTest, ReleaseWhileTheServiceHoldsAnswers) {
  ASSERT_NO_FATAL_FAILURE(startRecord());
  size_t n = 0;
  for (const Operation& op : operations()) {
    service.queueAnswer(op.path, ConfAnswer::hang());
    unsigned int callId = 0;
    ASSERT_EQ(0, op.start(record, callId)) << op.name;
    ASSERT_TRUE(service.waitForRequests(op.path, 1)) << op.name;
    ++n;
  }
  IZMTRecord::release();
  record = nullptr;
  service.releaseHeld();
  // The answers must have left the service before the listener's count is checked, or a count of 0
  // would prove nothing.
  for (const Operation& op : operations()) ASSERT_TRUE(service.waitForAnswered(op.path, 1)) << op.name;
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, recordListener.total());

  // A new service works.
  record = IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(0, record->setListener(&recordListener));
  unsigned int callId = 0;
  ASSERT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
  EXPECT_EQ(0, recordAnswer().result);
}

// Answers arriving while the service is released: none reaches the listener
// after release returned, and nothing uses the freed service.
TEST_F(RecordTest, ReleaseRacingAnswers) {
  zmttest::Watchdog watchdog(60, "release racing answers");
  ASSERT_NO_FATAL_FAILURE(startCloud());
  for (int round = 0; round < 10; ++round) {
    record = IZMTRecord::getRecord(engine);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, record->setListener(&recordListener));
    for (int i = 0; i < 5; ++i) {
      unsigned int callId = 0;
      ASSERT_EQ(0, record->findRecordInfos(callId, 0, 5, ""));
    }
    // At most round * 5 requests come from earlier rounds, so one beyond that is from this round:
    // in round 2 the wait is for 11. The release then meets requests at different stages.
    ASSERT_TRUE(service.waitForRequests(kFind, static_cast<size_t>(round * 5 + 1)));
    IZMTRecord::release();
    record = nullptr;
    EXPECT_TRUE(zmttest::drainMainThread());
    EXPECT_EQ(0u, recordListener.total());
  }
}

// The engine's uninit while a createUserRecord of another thread looks up
// its room on the work thread: both end, every time.
TEST_F(RecordTest, EngineUninitRacingCreateUserRecordAlwaysEnds) {
  zmttest::Watchdog watchdog(120, "engine uninit racing createUserRecord");
  for (int round = 0; round < 20; ++round) {
    // The engine is started anew in each round, so results of the earlier start are removed from
    // its listener first.
    listener.clear();
    ASSERT_NO_FATAL_FAILURE(startRecord());
    // With the room held by this client, createUserRecord has a room to look up, and that lookup
    // takes it to the work thread.
    ASSERT_NE(nullptr, qorin::zmt::IRoom::obtain("race room", "me"));
    // Neither of the two accepted results, so a thread that did not store its result would fail
    // the check.
    int rv = -1;
    std::thread caller;
    {
      // Keeps the work thread busy until the end of this scope, so the lookup is queued and not
      // finished when uninit begins.
      cloudtest::WorkThreadBlock block;
      // Delayed work (the token timer) waits in the queue as well.
      const size_t queued = rtcbase::RtThread::sdkThread()->pendingCount();
      caller = std::thread([&] {
        unsigned int callId = 0;
        RecordInfo info = sampleRecord();
        info.roomId = "race room";
        rv = record->createUserRecord(callId, info);
      });
      // The call waits behind the block; uninit starts as it is let go.
      ASSERT_TRUE(
          enginetest::waitUnpumped([queued] { return rtcbase::RtThread::sdkThread()->pendingCount() > queued; }));
    }
    engine->uninit();
    // The join comes before rv is read, as the other thread writes it without a lock. It also
    // shows that the call returned.
    caller.join();
    record = nullptr;
    // The create either got through before the engine stopped, giving 0, or found it no longer
    // working, giving 1015.
    EXPECT_TRUE(rv == 0 || rv == 1015) << rv;
    EXPECT_TRUE(zmttest::drainMainThread());
    // A create that got through may have been reported, so the listener is emptied for the next
    // round.
    recordListener.clear();
  }
}

// The numbers become words in the log text: status 2, audio type 2, video type 1 and file type 1
// appear as "availble", "user_all", "main" and "webm". The words are compared exactly as the code
// spells them.
TEST(RecordInfoText, LogFormUsesTheEnumerationWords) {
  RecordInfo r = sampleRecord();
  r.id = "R7";
  r.status = 2;
  r.fileType = 1;
  r.createTime = "t0";
  EXPECT_EQ("Record: [R7, Weekly, availble, user_all, main, webm, t0, from: room 1, user&1]",
            rtcimp::RecordInfoToString(r));
  // A status outside the known values gives "err" and not a number. Audio and video type 0 both
  // read "none", and file type 0 reads "mp4".
  r.status = 9;
  r.fileType = 0;
  r.videoType = 0;
  r.audioType = 0;
  EXPECT_EQ("Record: [R7, Weekly, err, none, none, mp4, t0, from: room 1, user&1]", rtcimp::RecordInfoToString(r));
}

}  // namespace
