// Parsing room_pdu messages: partial parses keep what was read, and how a
// caller tells a complete, an incomplete and a malformed input apart.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/text_format.h>

#include <string>

#include "pdu_test_util.h"

namespace {

using pdutest::Bytes;

enum class Outcome { kComplete, kIncomplete, kMalformed };

// ParsePartialFromString fails only on malformed input; IsInitialized then
// tells whether every required field arrived.
Outcome Classify(google::protobuf::Message& m, const std::string& wire) {
  if (!m.ParsePartialFromString(wire)) return Outcome::kMalformed;
  return m.IsInitialized() ? Outcome::kComplete : Outcome::kIncomplete;
}

struct ParseCase {
  const char* message;
  const char* input;
  Outcome outcome;
  // ShortDebugString of what the parse left. For malformed input only the
  // fields before the broken one are fixed, so this is then a prefix.
  const char* kept;
};

const ParseCase kParses[] = {
    {"Packet", "08 B9 17 10 00 18 07 20 00 2A 03 61 62 63", Outcome::kComplete,
     "type: PUBLIC_TEXT_MSG priority: 0 src: 7 dst: 0 body: \"abc\""},
    {"Packet", "2A 01 78", Outcome::kIncomplete, "body: \"x\""},
    {"Packet", "08 B9 17 18 07", Outcome::kIncomplete, "type: PUBLIC_TEXT_MSG src: 7"},
    // body announces 5 bytes, 2 follow: the fields before it stay.
    {"Packet", "08 B9 17 10 00 18 07 20 00 2A 05 61 62", Outcome::kMalformed,
     "type: PUBLIC_TEXT_MSG priority: 0 src: 7 dst: 0"},
    // varint cut short after type.
    {"Packet", "08 B9 17 18", Outcome::kMalformed, "type: PUBLIC_TEXT_MSG"},
    {"Packet", "08 B9", Outcome::kMalformed, ""},
    // type with the wrong wire type goes to the unknown fields.
    {"Packet", "0A 01 00 10 00 18 01 20 00", Outcome::kIncomplete, "priority: 0 src: 1 dst: 0 1: \"\\000\""},
    {"AddWebcamMsg", "08 07", Outcome::kIncomplete, "node_id: 7"},
    {"AddWebcamMsg", "08 07 12 03 0A 01 63", Outcome::kIncomplete, "node_id: 7 webcam { id: \"c\" }"},
    {"AddWebcamMsg", "08 07 12 07 0A 01 63 18 01 20 03", Outcome::kComplete,
     "node_id: 7 webcam { id: \"c\" status: init type: Video }"},
    {"TextMsg", "0A 02 68 69", Outcome::kComplete, "content: \"hi\""},
    {"CloseRoomMsg", "10 05", Outcome::kIncomplete, "reason: 5"},
    {"UserMsg", "", Outcome::kIncomplete, ""},
    {"UserInfoMsg", "", Outcome::kComplete, ""},
    {"OpenRep", "FF", Outcome::kMalformed, ""},
};

TEST(PduParse, PartialParseKeepsWhatWasReadAndTellsTheOutcome) {
  for (const auto& c : kParses) {
    SCOPED_TRACE(std::string(c.message) + " <- " + c.input);
    auto m = pdutest::NewMessage(c.message);
    EXPECT_EQ(Classify(*m, Bytes(c.input)), c.outcome);
    const std::string left = m->ShortDebugString();
    if (c.outcome == Outcome::kMalformed)
      EXPECT_EQ(left.substr(0, std::string(c.kept).size()), c.kept) << left;
    else
      EXPECT_EQ(left, c.kept);
  }
}

TEST(PduParse, FullParseFailsOnMissingFieldsButKeepsTheReadOnes) {
  pdutest::PbLogCapture log;
  room_pdu::AddWebcamMsg m;
  EXPECT_FALSE(m.ParseFromString(Bytes("08 07")));
  EXPECT_TRUE(m.has_node_id());
  EXPECT_EQ(m.node_id(), 7);
  EXPECT_FALSE(m.has_webcam());
  EXPECT_TRUE(log.Contains("Can't parse message of type \"room_pdu.AddWebcamMsg\" because it is missing "
                           "required fields: webcam"));
  log.Clear();

  room_pdu::Packet p;
  EXPECT_FALSE(p.ParseFromString(Bytes("2A 01 78")));
  EXPECT_EQ(p.body(), "x");
  EXPECT_TRUE(log.Contains("room_pdu.Packet"));
  EXPECT_TRUE(log.Contains("type, priority, src, dst"));

  // A parse replaces what the message held before.
  room_pdu::Packet reused;
  reused.set_src(5);
  reused.set_body("old");
  EXPECT_TRUE(reused.ParsePartialFromString(Bytes("20 03")));
  EXPECT_FALSE(reused.has_src());
  EXPECT_FALSE(reused.has_body());
  EXPECT_EQ(reused.dst(), 3);
}

TEST(PduParse, PartialSerialiseWritesIncompleteMessages) {
  room_pdu::AddWebcamMsg m;
  m.set_node_id(3);
  EXPECT_FALSE(m.IsInitialized());
  EXPECT_EQ(pdutest::Hex(m.SerializePartialAsString()), "08 03");
  std::string out = "junk";
  EXPECT_TRUE(m.SerializePartialToString(&out));
  EXPECT_EQ(pdutest::Hex(out), "08 03");
  EXPECT_EQ(room_pdu::Packet().SerializePartialAsString(), "");
  // This runtime checks required fields in the full forms and treats a
  // missing one as fatal: incomplete messages go through the partial forms.
  pdutest::PbLogCapture log;
  EXPECT_THROW(m.SerializeAsString(), google::protobuf::FatalException);
  EXPECT_THROW(room_pdu::Packet().SerializeToString(&out), google::protobuf::FatalException);
  EXPECT_TRUE(log.Contains("Can't serialize message of type \"room_pdu.AddWebcamMsg\" because it is missing "
                           "required fields: webcam"));
}

// Completeness: required fields, nested in present sub-messages and in
// every element of a repeated one.
struct CompleteCase {
  const char* message;
  const char* text;     // text format of the message
  const char* missing;  // InitializationErrorString, empty when complete
};

const CompleteCase kComplete[] = {
    {"Packet", "", "type, priority, src, dst"},
    {"Packet", "type: PING priority: 0 src: 0 dst: 0", ""},
    {"MultiPacket", "packets { type: PING priority: 0 src: 1 dst: 0 } packets { src: 2 }",
     "packets[1].type, packets[1].priority, packets[1].dst"},
    {"Webcam", "id: 'c' status: init", "type"},
    {"DocFile", "id: 'd' status: init type: ShareDoc", "uri"},
    {"AddWebcamMsg", "node_id: 1 webcam { status: init type: Video }", "webcam.id"},
    {"ResourceIndiction", "resource_id: 'r' opt: pub owner_id: 1", "operator_id"},
    {"UserPolicy", "", ""},
    {"JoinInfo", "", "user_policy"},
    {"JoinInfo", "user_policy {}", ""},
    {"UserInfo", "user_name: 'n' role: host privileges: 0 status: online node_id: 4", ""},
    {"UserInfo", "user_name: 'n' role: host privileges: 0 status: online node_id: 4 desktops { id: 'd' }",
     "desktops[0].status, desktops[0].type"},
    {"RoomInfo", "", "room_status"},
    {"RoomInfo", "room_status: init_room", ""},
    {"RoomResourceInfo", "resource_id: 'a' owner_id: 1 stream_assist2 { type: video }",
     "stream_assist2.stream_name"},
    {"JoinReq", "version: 'v' user_name: 'n'", "room_tocken"},
    {"JoinRep", "result: 0", ""},
    {"PubRoomResourceMsg", "info { resource_id: 'a' owner_id: 1 }", ""},
    {"SubRoomResourceMsg", "info { resource_id: 'a' owner_id: 1 }", "sub_node_id"},
    {"RoomResourceInfos", "", ""},
    {"TextMsg", "content: 'x'", ""},
    {"UserInfoMsg", "", ""},
    {"UserInfoMsg", "user { user_name: 'n' }", "user[0].role, user[0].privileges, user[0].status, user[0].node_id"},
    {"InviteRoomRep1", "id: 0 result: 0 room_info { room_id: 'r' }", "room_info.topic"},
    {"Annotation2Point",
     "objectBase { objectId: 'o' annotationId: 'a' ownerNodeId: 1 ownerUserId: 'u' type: annotation_tool_line "
     "arrow: none lineWidth: 1 lineColor { a: 1 r: 2 g: 3 b: 4 } fillColor { a: 0 r: 0 g: 0 } "
     "objectRect { left: 0 right: 1 top: 0 bottom: 1 } } start { x: 0 y: 0 } end { x: 1 }",
     "objectBase.fillColor.b, end.y"},
    {"AnnotationMsg", "annotation: 'x'", "msg_type"},
};

TEST(PduParse, CompletenessFollowsRequiredFieldsDownTheTree) {
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  for (const auto& c : kComplete) {
    SCOPED_TRACE(std::string(c.message) + " { " + c.text + " }");
    auto m = pdutest::NewMessage(c.message);
    ASSERT_TRUE(parser.ParseFromString(c.text, m.get()));
    EXPECT_EQ(m->IsInitialized(), std::string(c.missing).empty());
    EXPECT_EQ(m->InitializationErrorString(), c.missing);
    // The same verdict after a trip over the wire.
    auto back = std::unique_ptr<google::protobuf::Message>(m->New());
    EXPECT_EQ(Classify(*back, m->SerializePartialAsString()),
              std::string(c.missing).empty() ? Outcome::kComplete : Outcome::kIncomplete);
  }
}

}  // namespace
