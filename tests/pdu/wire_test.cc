// Encoding of room_pdu messages: golden bytes, declared and implicit
// defaults, presence, unknown enumeration values, copying and merging.
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>

#include <functional>
#include <memory>
#include <string>

#include "pdu_test_util.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using pdutest::Bytes;
using pdutest::Hex;

// One row of the golden table: a builder and the exact bytes its message must give. The name only
// describes the row to a reader; the running tests are named by index.
struct GoldenCase {
  const char* name;
  // A builder is stored instead of a message, so nothing is built until the test calls it, and
  // each call hands a new object to the caller.
  std::function<std::unique_ptr<Message>()> build;
  const char* hex;
};

// Creates a T, lets the callback fill it and returns it through the Message base, so rows of
// different types fit one table. T cannot be deduced from a lambda passed as std::function, hence
// the explicit Make<room_pdu::Packet> in the rows.
template <typename T>
std::unique_ptr<Message> Make(const std::function<void(T&)>& fill) {
  auto m = std::make_unique<T>();
  fill(*m);
  return m;
}

// A tag is the field number times 8 plus the wire type, 0 for varints and 2 for length-prefixed
// data. Rows that leave required fields unset are allowed, since the test uses the partial calls
// for them. A row inserted in the middle renumbers the cases after it.
const GoldenCase kGolden[] = {
    {"Packet with every field, priority and dst written at 0",
     [] {
       return Make<room_pdu::Packet>([](room_pdu::Packet& p) {
         // PUBLIC_TEXT_MSG is 3001 = 23 * 128 + 57. The low seven bits go first with the
         // continuation bit added, so 57 becomes B9, followed by 17, which is 23 in hex.
         p.set_type(room_pdu::PUBLIC_TEXT_MSG);
         // A field set to 0 is still written, as "10 00". Presence decides, not the value, and
         // both priority and dst are required.
         p.set_priority(0);
         p.set_src(7);
         p.set_dst(0);
         p.set_body("abc");
       });
     },
     "08 B9 17 10 00 18 07 20 00 2A 03 61 62 63"},
    {"empty Packet", [] { return Make<room_pdu::Packet>([](room_pdu::Packet&) {}); }, ""},
    {"Packet negative src takes ten bytes",
     [] { return Make<room_pdu::Packet>([](room_pdu::Packet& p) { p.set_src(-1); }); },
     "18 FF FF FF FF FF FF FF FF FF 01"},
    {"UserMsg node 5 leave",
     [] {
       return Make<room_pdu::UserMsg>([](room_pdu::UserMsg& m) {
         m.set_node_id(5);
         m.set_opt(room_pdu::leave);
       });
     },
     "08 05 10 01"},
    {"UserMsg with reason 0 set",
     [] {
       return Make<room_pdu::UserMsg>([](room_pdu::UserMsg& m) {
         // The setters run backwards here, yet the bytes come out by field number. The trailing
         // "18 00" is the reason that was set to 0, which the previous row lacks.
         m.set_reason(0);
         m.set_opt(room_pdu::leave);
         m.set_node_id(5);
       });
     },
     "08 05 10 01 18 00"},
    {"UserIndiction carrying a kick-off UserMsg",
     [] {
       return Make<room_pdu::UserIndiction>([](room_pdu::UserIndiction& m) {
         room_pdu::UserMsg inner;
         inner.set_node_id(4);
         inner.set_opt(room_pdu::kickoff);
         inner.set_reason(3);
         inner.set_opt_node_id(4);
         m.set_operator_id(4);
         m.set_type(room_pdu::USER_MSG);
         // body is a bytes field, so the inner message is serialised first and stored as plain
         // content: "1A 08" announces its 8 bytes. The type before it is USER_MSG, 2052 = 16 * 128
         // + 4, hence "84 10".
         m.set_body(inner.SerializeAsString());
       });
     },
     "08 04 10 84 10 1A 08 08 04 10 02 18 03 20 04"},
    {"RoomInfo1 room_status has a two-byte tag",
     [] {
       // Field 16 is the first whose tag needs two bytes: 16 * 8 + 0 = 128, which as a varint is
       // "80 01".
       return Make<room_pdu::RoomInfo1>(
           [](room_pdu::RoomInfo1& m) { m.set_room_status(room_pdu::locked_room); });
     },
     "80 01 03"},
    {"InviteRoomReq1 of a first join",
     [] {
       return Make<room_pdu::InviteRoomReq1>([](room_pdu::InviteRoomReq1& m) {
         m.set_id(0);
         m.set_room_id("r");
         m.set_version("v");
         m.set_access_tocken("t");
         m.set_user_id("u");
         m.set_user_name("n");
         // Empty strings and false also count as set, so they appear as "42 00", "50 00" and "5A
         // 00". Fields that were never touched, such as join_info, leave no trace.
         m.set_password("");
         m.set_is_dtls(false);
         m.set_user_data("");
       });
     },
     "08 00 12 01 72 1A 01 76 22 01 74 2A 01 75 32 01 6E 42 00 50 00 5A 00"},
    {"UpdateStreamSsrcMsg extremes",
     [] {
       return Make<room_pdu::UpdateStreamSsrcMsg>([](room_pdu::UpdateStreamSsrcMsg& m) {
         // A negative int32 is sign-extended to 64 bits before encoding and takes ten bytes. The
         // largest uint32 below is not extended and needs only five, "FF FF FF FF 0F".
         m.set_node_id(-1);
         m.set_stream_id("s");
         m.set_old_ssrc(0);
         m.set_new_ssrc(4294967295u);
       });
     },
     "08 FF FF FF FF FF FF FF FF FF 01 12 01 73 18 00 20 FF FF FF FF 0F"},
    {"Rect in order left right top bottom",
     [] {
       return Make<room_pdu::Rect>([](room_pdu::Rect& r) {
         // right is field 2 and top is field 3, so the wire order is left, right, top, bottom
         // whatever order the setters run in.
         r.set_bottom(4);
         r.set_top(3);
         r.set_right(2);
         r.set_left(1);
       });
     },
     "08 01 10 02 18 03 20 04"},
    {"empty UserInfoMsg", [] { return Make<room_pdu::UserInfoMsg>([](room_pdu::UserInfoMsg&) {}); }, ""},
    {"empty RoomResourceInfos",
     [] { return Make<room_pdu::RoomResourceInfos>([](room_pdu::RoomResourceInfos&) {}); }, ""},
    {"AddSpeakerMsg without level and description",
     [] {
       return Make<room_pdu::AddSpeakerMsg>([](room_pdu::AddSpeakerMsg& m) {
         m.set_node_id(3);
         // mutable_speaker() creates the submessage inside m, which keeps ownership. It is written
         // with its length, "12 0A": two strings of 3 bytes and two numbers of 2 bytes make 10.
         auto* s = m.mutable_speaker();
         s->set_id("m");
         s->set_name("n");
         s->set_status(room_pdu::init);
         s->set_type(room_pdu::Audio);
       });
     },
     "08 03 12 0A 0A 01 6D 12 01 6E 18 01 20 02"},
    {"LeaveMsg negative reason",
     [] {
       return Make<room_pdu::LeaveMsg>([](room_pdu::LeaveMsg& m) {
         m.set_node_id(1);
         m.set_reason(-1);
       });
     },
     "08 01 10 FF FF FF FF FF FF FF FF FF 01"},
    {"DATA keeps zero and high bytes",
     [] {
       // The explicit length is needed because the content starts with a zero byte; read as a C
       // string it would be empty.
       return Make<room_pdu::DATA>(
           [](room_pdu::DATA& m) { m.set_content(std::string("\x00\xFF\x80", 3).data(), 3); });
     },
     "0A 03 00 FF 80"},
    {"AnnotationMsg undo without inner annotation",
     [] {
       return Make<room_pdu::AnnotationMsg>([](room_pdu::AnnotationMsg& m) {
         room_pdu::AnnotationMsgInternal inner;
         // annotation_tool_undo is 15, so 0F appears in both the inner and the outer message. The
         // inner annotation field is left unset, and its tag 12 is therefore missing from the 9
         // inner bytes.
         inner.set_msg_type(room_pdu::annotation_tool_undo);
         inner.set_annotationid("a");
         inner.set_srcnodeid(1);
         inner.set_dstnodeid(2);
         m.set_msg_type(room_pdu::annotation_tool_undo);
         m.set_annotation(inner.SerializeAsString());
       });
     },
     "08 0F 12 09 08 0F 1A 01 61 20 01 28 02"},
    {"RoomDataInfo with one pair",
     [] {
       return Make<room_pdu::RoomDataInfo>([](room_pdu::RoomDataInfo& m) {
         m.set_room_id("r");
         // add_kvs() appends an element owned by m. Each element of a repeated message gets its
         // own tag and length, here "12 06".
         auto* kv = m.add_kvs();
         kv->set_key("k");
         kv->set_value("v");
       });
     },
     "0A 01 72 12 06 0A 01 6B 12 01 76"},
};

class PduGolden : public ::testing::TestWithParam<GoldenCase> {};

// Runs one golden row in both directions: the built message must give the bytes, and the bytes
// must give back an equal message that serialises the same way again.
TEST_P(PduGolden, SerialisesToTheBytesAndParsesBack) {
  const GoldenCase& c = GetParam();
  auto built = c.build();
  const std::string expected = Bytes(c.hex);
  // The partial call works for rows with missing required fields. Both sides go through Hex, so a
  // failure shows readable bytes, and spacing in the table does not matter.
  EXPECT_EQ(Hex(built->SerializePartialAsString()), Hex(expected));
  EXPECT_EQ(built->ByteSizeLong(), expected.size());
  // The full call requires all required fields, so it is tried only for complete messages. Where
  // both calls apply, they must agree.
  if (built->IsInitialized()) {
    EXPECT_EQ(Hex(built->SerializeAsString()), Hex(expected));
  }

  // New() on the Message base gives an empty object of the same concrete type, so the test never
  // needs to know which type the row holds.
  auto parsed = std::unique_ptr<Message>(built->New());
  ASSERT_TRUE(parsed->ParsePartialFromString(expected));
  // The text form shows fields that are set to zero but not fields that are absent, so this
  // compares presence as well as values.
  EXPECT_EQ(parsed->DebugString(), built->DebugString());
  EXPECT_EQ(Hex(parsed->SerializePartialAsString()), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Bytes, PduGolden, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           // gtest allows only letters, digits and underscores in these names, and
                           // the row names contain spaces, so the index is used.
                           return "case" + std::to_string(info.index);
                         });

TEST(PduWire, PacketExampleReadsBack) {
  room_pdu::Packet p;
  const std::string wire = Bytes("08 B9 17 10 00 18 07 20 00 2A 03 61 62 63");
  ASSERT_TRUE(p.ParseFromString(wire));
  EXPECT_EQ(p.type(), room_pdu::PUBLIC_TEXT_MSG);
  // The wire carried "10 00", so the field is present even though its value equals the default.
  EXPECT_TRUE(p.has_priority());
  EXPECT_EQ(p.priority(), 0);
  EXPECT_EQ(p.src(), 7);
  EXPECT_TRUE(p.has_dst());
  EXPECT_EQ(p.dst(), 0);
  EXPECT_EQ(p.body(), "abc");
  // The engine's receive road: partial parse from a buffer and a length.
  room_pdu::Packet q;
  // This overload takes the length as int, hence the cast. A partial parse does not fail on
  // missing required fields, so a caller that needs them has to check for itself.
  ASSERT_TRUE(q.ParsePartialFromArray(wire.data(), static_cast<int>(wire.size())));
  EXPECT_EQ(q.SerializeAsString(), wire);
}

// Declared and implicit defaults, and that Clear returns to them.
struct DefaultCase {
  const char* message;
  const char* field;
  const char* expected;  // text of the default value
};

// An enum field without a declared default reads as the first value its type declares, which need
// not be 0: ResourceOpt starts at pub=1, so an unset opt reads as pub.
const DefaultCase kDefaults[] = {
    {"Packet", "type", "RoomPduType_Unkonw"},
    {"Packet", "priority", "0"},
    {"Packet", "dst", "0"},
    {"Webcam", "status", "init"},
    {"Webcam", "type", "Chat"},
    {"Webcam", "ctype", "unknown"},
    {"ResourceIndiction", "opt", "pub"},
    {"RoomInfo", "room_status", "init_room"},
    {"UserInfo", "role", "host"},
    {"UserInfo", "status", "online"},
    {"MediaStream", "type", "video"},
    {"UpdateRoomStatusMsg", "status", "init_room"},
    {"PubResourceRep", "type", "allowed"},
    {"UserMsg", "opt", "leave"},
    {"UpdateUserStatusMsg", "old", "online"},
    {"UpdateUserStatusMsg", "new", "online"},
    {"UpdateUserRoleMsg", "old", "host"},
    {"UpdateUserRoleMsg", "new", "host"},
    {"UserIndiction", "type", "RoomPduType_Unkonw"},
    {"RoomInfo1", "room_mode", "free"},
    {"RoomInfo1", "room_status", "init_room"},
    {"InviteRoomRep1", "role", "host"},
    {"InviteRoomRep1", "setup", "active"},
    {"InviteRoomRep1", "room_tocken", ""},
    {"AnnotationObject", "type", "annotation_tool_mouse"},
    {"AnnotationObject", "arrow", "none"},
    {"TextMsg", "timestamp", "0"},
    {"UserPolicy", "join_chat", "false"},
};

// Reads a singular field by reflection and returns it as text for comparison with the table. An
// absent field yields its default, so the caller checks presence separately.
std::string ValueText(const Message& m, const FieldDescriptor* f) {
  const auto* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnum(m, f)->name();
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(m, f));
    case FieldDescriptor::CPPTYPE_STRING: return r->GetString(m, f);
    case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(m, f) ? "true" : "false";
    // A type without a case gives "?", which matches no row of the table, so the first comparison
    // fails and shows that a case is needed.
    default: return "?";
  }
}

// Sets a value other than the default.
void SetOther(Message& m, const FieldDescriptor* f) {
  const auto* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_ENUM: {
      const auto* e = f->enum_type();
      // Takes the first declared value unless that is the default, and the second otherwise.
      // Webcam.status defaults to init, the first, so published is set. An enumeration whose only
      // value is the default would have no second one to take.
      r->SetEnum(&m, f, e->value(e->value(0) == f->default_value_enum() ? 1 : 0));
      break;
    }
    // Every int32 row in the table expects 0, so 42 is sure to differ.
    case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, 42); break;
    case FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, "other"); break;
    case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, true); break;
    // FAIL() returns from this function only, which is also why it must return void; the caller
    // carries on and its presence check then fails too.
    default: FAIL() << f->full_name();
  }
}

// Takes each row through three states: new, set to another value, and cleared. In the first and
// last the field must be absent and read as its default.
TEST(PduWire, DefaultsReadBeforeSetAndAfterClear) {
  for (const auto& c : kDefaults) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    // An unknown message name throws here, so a misspelt row cannot pass unnoticed.
    auto m = pdutest::NewMessage(c.message);
    const auto* f = m->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    const auto* r = m->GetReflection();
    EXPECT_FALSE(r->HasField(*m, f));
    EXPECT_EQ(ValueText(*m, f), c.expected);
    const Message* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(m->GetDescriptor());
    EXPECT_FALSE(r->HasField(*proto, f));
    EXPECT_EQ(ValueText(*proto, f), c.expected);  // the default instance agrees

    SetOther(*m, f);
    EXPECT_TRUE(r->HasField(*m, f));
    EXPECT_NE(ValueText(*m, f), c.expected);
    m->Clear();
    EXPECT_FALSE(r->HasField(*m, f));
    EXPECT_EQ(ValueText(*m, f), c.expected);
    // Defaults are never written, not even declared ones, so a cleared message serialises to
    // nothing.
    EXPECT_EQ(m->SerializePartialAsString(), "");
  }
}

TEST(PduWire, DeclaredDefaultsThroughTheGeneratedApi) {
  const auto& info = room_pdu::RoomInfo::default_instance();
  EXPECT_EQ(info.room_status(), room_pdu::init_room);
  // Reading a default does not make the field present.
  EXPECT_FALSE(info.has_room_status());

  room_pdu::InviteRoomRep1 rep;
  EXPECT_EQ(rep.setup(), "active");
  EXPECT_FALSE(rep.has_setup());
  rep.set_id(1);
  rep.set_result(0);
  // id and result are required and must be set before the full serialise call. setup still reads
  // "active" on both ends although it is not sent.
  EXPECT_EQ(Hex(rep.SerializeAsString()), "08 01 10 00");  // no field 13
  rep.set_setup("passive");
  EXPECT_EQ(rep.setup(), "passive");
  // Writing to one object must leave the default shared by all objects of the class untouched.
  EXPECT_EQ(room_pdu::InviteRoomRep1::default_instance().setup(), "active");
  rep.clear_setup();
  EXPECT_EQ(rep.setup(), "active");
  rep.set_setup("passive");
  rep.Clear();
  EXPECT_EQ(rep.setup(), "active");
  // Mutable access starts from the declared default.
  EXPECT_EQ(*rep.mutable_setup(), "active");
  // Asking for the mutable pointer marks the field as set, even if nothing is written through it.
  EXPECT_TRUE(rep.has_setup());
  // The default is now sent: tag 13 * 8 + 2 = 106 = 6A, length 6, then "active". The partial call
  // is needed because Clear() also removed the required id and result.
  EXPECT_EQ(Hex(rep.SerializePartialAsString()), "6A 06 61 63 74 69 76 65");

  room_pdu::ResourceIndiction idc;
  EXPECT_EQ(idc.opt(), room_pdu::pub);
  EXPECT_EQ(idc.owner_id(), 0);
  EXPECT_EQ(idc.operator_id(), 0);
  EXPECT_EQ(idc.resource_id(), "");
  // A required field that merely reads as its default is still missing; IsInitialized looks at
  // presence.
  EXPECT_FALSE(idc.IsInitialized());
}

TEST(PduWire, SubMessagePresence) {
  room_pdu::AddWebcamMsg m;
  EXPECT_FALSE(m.has_webcam());
  // The addresses are compared: an unset submessage is read from the shared default instance of
  // its type, so the getter needs no null check.
  EXPECT_EQ(&m.webcam(), &room_pdu::Webcam::default_instance());
  EXPECT_EQ(m.webcam().id(), "");
  EXPECT_EQ(m.webcam().status(), room_pdu::init);
  EXPECT_EQ(m.webcam().type(), room_pdu::Chat);
  EXPECT_FALSE(m.has_webcam());  // reading does not create it

  // The call alone creates the submessage; its result is not needed.
  m.mutable_webcam();
  EXPECT_TRUE(m.has_webcam());
  EXPECT_NE(&m.webcam(), &room_pdu::Webcam::default_instance());
  // An empty submessage that is present still takes a tag and a zero length. The partial call is
  // needed as node_id and the required Webcam fields are missing.
  EXPECT_EQ(Hex(m.SerializePartialAsString()), "12 00");

  // Nested default instances point at the default instances of their types.
  EXPECT_EQ(&room_pdu::InviteRoomRep1::default_instance().room_info(), &room_pdu::RoomInfo1::default_instance());
  // The same holds two levels down: the default Annotation2Point leads to the default
  // AnnotationObject and on to the default color.
  EXPECT_EQ(&room_pdu::Annotation2Point::default_instance().objectbase().linecolor(),
            &room_pdu::color::default_instance());
}

// Enumeration values outside their type go to the unknown fields under the
// field's number; the field stays absent and reads its default.
struct UnknownEnumCase {
  const char* message;
  const char* input;
  const char* field;
  int reads;              // value read back
  uint64_t kept;          // varint kept in the unknown fields
  bool complete;          // IsInitialized after the parse
  // Known fields are written first and unknown ones after them, so the undeclared value moves to
  // the end unless it was there already.
  const char* reserialised;
};

// In the first row "18 09" gives status 9, but ResourceStatus ends at 5. The field stays absent
// and, being required, leaves the message incomplete. In the second row the undeclared value sits
// in the optional ctype, so the message is still complete. The ten-byte input for Packet.type is
// -1, kept as all 64 bits.
const UnknownEnumCase kUnknownEnums[] = {
    {"Webcam", "0A 01 63 18 09 20 03", "status", 1, 9, false, "0A 01 63 20 03 18 09"},
    {"Webcam", "0A 01 63 18 01 20 03 38 07", "ctype", 0, 7, true, "0A 01 63 18 01 20 03 38 07"},
    {"ResourceIndiction", "0A 01 61 10 09 18 01 20 02", "opt", 1, 9, false, "0A 01 61 18 01 20 02 10 09"},
    {"UserInfo", "12 01 75 18 04 20 00 28 00 48 05", "role", 1, 4, false, "12 01 75 20 00 28 00 48 05 18 04"},
    {"UserInfo", "12 01 75 18 01 20 00 28 02 48 05", "status", 0, 2, false, "12 01 75 18 01 20 00 48 05 28 02"},
    {"RoomInfo", "10 07", "room_status", 1, 7, false, "10 07"},
    {"MediaStream", "0A 01 73 10 04", "type", 1, 4, false, "0A 01 73 10 04"},
    {"UpdateRoomStatusMsg", "08 05", "status", 1, 5, false, "08 05"},
    {"PubResourceRep", "08 01 10 03", "type", 1, 3, false, "08 01 10 03"},
    {"RoomInfo1", "0A 01 72 12 01 74 50 05", "room_mode", 1, 5, true, "0A 01 72 12 01 74 50 05"},
    {"InviteRoomRep1", "08 00 10 00 60 04", "role", 1, 4, true, "08 00 10 00 60 04"},
    {"UserMsg", "08 05 10 04", "opt", 1, 4, false, "08 05 10 04"},
    {"UpdateUserStatusMsg", "08 01 10 02 18 01", "old", 0, 2, false, "08 01 18 01 10 02"},
    {"UserIndiction", "10 8F 4E 08 03", "type", 0, 9999, false, "08 03 10 8F 4E"},
    {"Packet", "08 8F 4E 10 00 18 07 20 00", "type", 0, 9999, false, "10 00 18 07 20 00 08 8F 4E"},
    {"Packet", "08 FF FF FF FF FF FF FF FF FF 01 10 00 18 07 20 00", "type", 0, ~uint64_t{0}, false,
     "10 00 18 07 20 00 08 FF FF FF FF FF FF FF FF FF 01"},
    {"AnnotationObject", "28 11", "type", 1, 17, false, "28 11"},
};

// Parses each input and checks that the undeclared value is neither accepted into its field nor
// lost: it must be readable as unknown, survive serialising and travel through a merge.
TEST(PduWire, UnknownEnumValuesAreKeptAcrossParseAndSerialise) {
  for (const auto& c : kUnknownEnums) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field + " <- " + c.input);
    auto m = pdutest::NewMessage(c.message);
    // The full parse would report failure for rows where the rejected value leaves a required
    // field unset.
    ASSERT_TRUE(m->ParsePartialFromString(Bytes(c.input)));
    const auto* f = m->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    const auto* r = m->GetReflection();
    EXPECT_FALSE(r->HasField(*m, f));
    // Read as a plain int so that it can be compared with the number in the table.
    EXPECT_EQ(r->GetEnumValue(*m, f), c.reads);
    const auto& unknown = r->GetUnknownFields(*m);
    // ASSERT, because the lines below read entry 0.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), f->number());
    ASSERT_EQ(unknown.field(0).type(), google::protobuf::UnknownField::TYPE_VARINT);
    EXPECT_EQ(unknown.field(0).varint(), c.kept);
    EXPECT_EQ(m->IsInitialized(), c.complete);
    EXPECT_EQ(Hex(m->SerializePartialAsString()), Hex(Bytes(c.reserialised)));

    // Merged into another message, the unknown value travels along.
    auto other = std::unique_ptr<Message>(m->New());
    other->MergeFrom(*m);
    EXPECT_EQ(Hex(other->SerializePartialAsString()), Hex(Bytes(c.reserialised)));
  }
}

TEST(PduWire, UnknownEnumValueLeavesAnEarlierValueInPlace) {
  room_pdu::UserMsg m;
  m.set_opt(room_pdu::kickoff);
  // Field 2, opt, with 9, a number UserMsgOpt does not declare.
  const std::string more = Bytes("10 09");
  // The stream reads straight from the string's memory, so the string has to be a named variable
  // that outlives it.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(more.data()),
                                            static_cast<int>(more.size()));
  // Merging keeps what the message already holds; a Parse call would clear it first and drop the
  // earlier kickoff.
  ASSERT_TRUE(m.MergePartialFromCodedStream(&in));
  EXPECT_TRUE(m.has_opt());
  EXPECT_EQ(m.opt(), room_pdu::kickoff);
  // Both are written, the known 2 and then the unknown 9, under the same tag.
  EXPECT_EQ(Hex(m.SerializePartialAsString()), "10 02 10 09");
}

TEST(PduWire, CopiesAndMergesCarryUnknownFields) {
  room_pdu::Webcam parsed;
  // The two unknown entries differ in kind: "18 09" is a known field with an undeclared value,
  // while "58 01" is field 11, which Webcam does not have.
  ASSERT_TRUE(parsed.ParsePartialFromString(Bytes("0A 01 63 18 09 20 03 58 01")));  // status 9, field 11
  room_pdu::Webcam copy(parsed);
  EXPECT_EQ(copy.unknown_fields().field_count(), 2);
  EXPECT_EQ(copy.SerializePartialAsString(), parsed.SerializePartialAsString());

  room_pdu::Webcam assigned;
  assigned.set_name("n");
  assigned.CopyFrom(parsed);
  // CopyFrom clears the target before it merges, so a name set earlier does not survive.
  EXPECT_FALSE(assigned.has_name());
  EXPECT_EQ(assigned.SerializePartialAsString(), parsed.SerializePartialAsString());
  assigned.CopyFrom(assigned);  // no-op on itself
  EXPECT_EQ(assigned.SerializePartialAsString(), parsed.SerializePartialAsString());

  // Merging into itself is a fatal programming error.
  pdutest::PbLogCapture log;
  // The runtime logs the failed check before it throws, so the capture has to exist before this
  // line.
  EXPECT_THROW(assigned.MergeFrom(assigned), google::protobuf::FatalException);
  EXPECT_TRUE(log.Contains("CHECK failed"));
}

// Covers the three merge rules on one message: set scalars replace, submessages merge field by
// field, and repeated fields append.
TEST(PduWire, MergeReplacesScalarsMergesMessagesAppendsLists) {
  room_pdu::UserInfo a;
  a.set_user_name("a");
  a.set_node_id(1);
  a.add_webcams()->set_id("c1");
  a.mutable_user_policy()->set_join_chat(true);

  room_pdu::UserInfo b;
  b.set_user_name("b");
  b.add_webcams()->set_id("c2");
  b.mutable_user_policy()->set_join_video(true);

  a.MergeFrom(b);
  EXPECT_EQ(a.user_name(), "b");
  // b never set node_id, so the merge leaves the value in a alone instead of overwriting it with
  // 0.
  EXPECT_EQ(a.node_id(), 1);
  ASSERT_EQ(a.webcams_size(), 2);
  EXPECT_EQ(a.webcams(0).id(), "c1");
  EXPECT_EQ(a.webcams(1).id(), "c2");
  EXPECT_TRUE(a.user_policy().join_chat());
  EXPECT_TRUE(a.user_policy().join_video());

  // Through the Message base, the reflection-based merge gives the same.
  room_pdu::UserInfo c;
  c.set_node_id(1);
  c.add_webcams()->set_id("c1");
  c.mutable_user_policy()->set_join_chat(true);
  c.set_user_name("a");
  // The casts select the MergeFrom overload that takes a Message instead of the one for UserInfo.
  // The setters for c ran in another order than those for a, which does not affect the bytes.
  static_cast<Message&>(c).MergeFrom(static_cast<const Message&>(b));
  EXPECT_EQ(c.SerializePartialAsString(), a.SerializePartialAsString());
}

// The wire holds field numbers and values but no message or field names, so types with the same
// numbers and types encode alike. Nothing in such bytes tells them apart; the reader has to know
// the type from elsewhere.
TEST(PduWire, LikeShapedMessagesShareTheirBytes) {
  room_pdu::PubRoomResourceMsgRep pub;
  pub.set_id(3);
  pub.set_result(-2);
  pub.set_description("d");
  room_pdu::SubRoomResourceMsgRep sub;
  ASSERT_TRUE(sub.ParseFromString(pub.SerializeAsString()));
  EXPECT_EQ(sub.id(), 3);
  EXPECT_EQ(sub.result(), -2);
  EXPECT_EQ(sub.description(), "d");
  EXPECT_EQ(sub.SerializeAsString(), pub.SerializeAsString());

  room_pdu::RemoveWebcamMsg w;
  w.set_node_id(2);
  w.set_resource_id("x");
  room_pdu::RemoveSpeakerMsg s;
  s.set_node_id(2);
  s.set_resource_id("x");
  room_pdu::RemoveDocFileMsg d;
  d.set_node_id(2);
  d.set_resource_id("x");
  EXPECT_EQ(w.SerializeAsString(), s.SerializeAsString());
  EXPECT_EQ(w.SerializeAsString(), d.SerializeAsString());
}

// The two types agree in fields 1 to 3 but not in field 4, which is a string in CandidateMsg1 and
// an int32 in CandidateMsg.
TEST(PduWire, CandidateMsg1BodyReadsAsCandidateMsg) {
  room_pdu::CandidateMsg1 c1;
  c1.set_candidate("candidate:1");
  c1.set_sdp_mline_index(1);
  c1.set_sdp_mid("audio");
  c1.set_room_tocken("tok");

  room_pdu::CandidateMsg c;
  // The partial call is needed because the required node_id cannot be filled from these bytes.
  EXPECT_TRUE(c.ParsePartialFromString(c1.SerializeAsString()));
  EXPECT_EQ(c.candidate(), "candidate:1");
  EXPECT_EQ(c.sdp_mline_index(), 1);
  EXPECT_EQ(c.sdp_mid(), "audio");
  EXPECT_FALSE(c.has_node_id());
  // Field 4 arrives length-prefixed where a varint is expected, so the parser keeps it as unknown
  // instead of failing or converting it.
  ASSERT_EQ(c.unknown_fields().field_count(), 1);
  EXPECT_EQ(c.unknown_fields().field(0).number(), 4);
  EXPECT_EQ(c.unknown_fields().field(0).length_delimited(), "tok");
  EXPECT_FALSE(c.IsInitialized());
}

// Nests three levels, Packet, UserIndiction and UserMsg, where each body is plain bytes and the
// type next to it names what is inside. Each level therefore needs a parse of its own.
TEST(PduWire, UserIndictionCarriesAUserMsg) {
  room_pdu::UserMsg kick;
  kick.set_node_id(9);
  kick.set_opt(room_pdu::kickoff);
  kick.set_reason(1001);
  kick.set_opt_node_id(9);
  room_pdu::UserIndiction idc;
  idc.set_operator_id(9);
  idc.set_type(room_pdu::USER_MSG);
  // The bytes are copied at this point; later changes to kick would not reach idc.
  idc.set_body(kick.SerializeAsString());

  room_pdu::Packet p;
  p.set_type(room_pdu::USER_INDICTION);
  p.set_priority(0);
  p.set_src(9);
  p.set_dst(12);
  p.set_body(idc.SerializeAsString());

  room_pdu::Packet rp;
  ASSERT_TRUE(rp.ParseFromString(p.SerializeAsString()));
  room_pdu::UserIndiction ri;
  ASSERT_TRUE(ri.ParseFromString(rp.body()));
  // The type is checked before the body is read as a UserMsg, since bytes of another message could
  // parse too.
  EXPECT_EQ(ri.type(), room_pdu::USER_MSG);
  room_pdu::UserMsg rk;
  ASSERT_TRUE(rk.ParseFromString(ri.body()));
  EXPECT_EQ(rk.opt(), room_pdu::kickoff);
  EXPECT_EQ(rk.reason(), 1001);
}

TEST(PduWire, InvalidUtf8InStringsIsLoggedAndKept) {
  pdutest::PbLogCapture log;
  room_pdu::TextMsg text;
  // 0xFF can occur nowhere in valid UTF-8, so this content is invalid whatever follows it.
  text.set_content(std::string("a\xFF", 2));
  const std::string wire = text.SerializeAsString();
  EXPECT_EQ(Hex(wire), "0A 02 61 FF");
  EXPECT_TRUE(log.Contains("String field 'room_pdu.TextMsg.content' contains invalid UTF-8 data when serializing"));
  // Emptied so that the check after the parse cannot be satisfied by a message from serialising.
  log.Clear();

  room_pdu::TextMsg back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.content(), std::string("a\xFF", 2));
  EXPECT_TRUE(log.Contains("String field 'room_pdu.TextMsg.content' contains invalid UTF-8 data when parsing"));
  // Emptied again, so the final check that nothing was logged covers the bytes field alone.
  log.Clear();

  // bytes fields are not checked.
  room_pdu::DATA data;
  data.set_content(std::string("\xFF\xFE", 2));
  room_pdu::DATA data_back;
  ASSERT_TRUE(data_back.ParseFromString(data.SerializeAsString()));
  EXPECT_EQ(data_back.content(), std::string("\xFF\xFE", 2));
  EXPECT_TRUE(log.lines().empty());
}

// Setters differ from parsing here: a parsed undeclared number goes to the unknown fields, while
// passing one to a setter ends the process. The DeathTest suffix makes gtest run this suite before
// the ordinary ones.
TEST(PduWireDeathTest, EnumSetterRejectsUndeclaredValue) {
  room_pdu::ResourceIndiction idc;
  // The statement runs in a child process whose error output must contain the text, so idc is
  // unchanged in this process. ResourceOpt ends at 8, which makes 9 the first number past it.
  EXPECT_DEATH(idc.set_opt(static_cast<room_pdu::ResourceOpt>(9)), "ResourceOpt_IsValid");
  room_pdu::UserIndiction ui;
  EXPECT_DEATH(ui.set_type(static_cast<room_pdu::RoomPduType>(9999)), "RoomPduType_IsValid");
}

}  // namespace
