// The registered file room_cmd_2.1.0.proto: its file-level facts, the
// messages and enumerations at their indexes, every field and value.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pdu_test_util.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Messages by declaration index: name, then its fields as
// "number name label type[ =declared default]" (label R required,
// O optional, * repeated), in declaration order.
const std::vector<std::pair<const char*, const char*>> kMessages = {
    {"Packet", "1 type R RoomPduType; 2 priority R int32 =0; 3 src R int32; 4 dst R int32 =0; 5 body O bytes"},
    {"MultiPacket", "1 packets * Packet"},
    {"Webcam", "1 id R string; 2 name O string; 3 status R ResourceStatus; 4 type R SessionType; 5 level O int32; "
               "6 description O string; 7 ctype O CameraType"},
    {"Speaker", "1 id R string; 2 name O string; 3 status R ResourceStatus; 4 type R SessionType; 5 level O int32; "
                "6 description O string"},
    {"Desktop", "1 id R string; 2 name O string; 3 status R ResourceStatus; 4 type R SessionType; 5 level O int32; "
                "6 description O string"},
    {"DocFile", "1 id R string; 2 name O string; 3 status R ResourceStatus; 4 type R SessionType; 5 uri R string"},
    {"AddWebcamMsg", "1 node_id R int32; 2 webcam R Webcam"},
    {"RemoveWebcamMsg", "1 node_id R int32; 2 resource_id R string"},
    {"AddSpeakerMsg", "1 node_id R int32; 2 speaker R Speaker"},
    {"RemoveSpeakerMsg", "1 node_id R int32; 2 resource_id R string"},
    {"AddDocFileMsg", "1 node_id R int32; 2 docfile R DocFile"},
    {"RemoveDocFileMsg", "1 node_id R int32; 2 resource_id R string"},
    {"RoomResourceInfo", "1 resource_id R string; 2 owner_id R int32; 3 stream O MediaStream; "
                         "4 stream_assist1 O MediaStream; 5 stream_assist2 O MediaStream; 6 publishQualities O int32"},
    {"RoomInfo", "1 resource_infos * RoomResourceInfo; 2 room_status R RoomStatus =init_room"},
    {"UserPolicy", "1 join_chat O bool; 2 join_audio O bool; 3 join_video O bool"},
    {"JoinInfo", "1 webcams * Webcam; 2 speakers * Speaker; 3 user_agent O string; 4 user_policy R UserPolicy"},
    {"UserInfo", "1 user_id O string; 2 user_name R string; 3 role R UserRole; 4 privileges R int32; "
                 "5 status R UserStatus; 6 webcams * Webcam; 7 speakers * Speaker; 8 user_agent O string; "
                 "9 node_id R int32; 10 user_policy O UserPolicy; 11 desktops * Desktop; 12 user_data O string"},
    {"MediaStream", "1 stream_name R string; 2 type R MediaType; 3 sdp O string; 4 width O int32; "
                    "5 height O int32; 6 frame_rate O int32; 7 payload O int32"},
    {"MediaStreamInfo", "1 node_id R int32; 2 stream_id R string; 3 stream R MediaStream"},
    {"ResourceIndiction", "1 resource_id R string; 2 opt R ResourceOpt; 3 owner_id R int32; "
                          "4 operator_id R int32; 5 host_tocken O string"},
    {"AddDesktopMsg", "1 node_id R int32; 2 desktop R Desktop"},
    {"UpdateSpeakerMsg", "1 node_id R int32; 2 resource_id R string; 3 speaker R Speaker"},
    {"UpdateWebcamMsg", "1 node_id R int32; 2 resource_id R string; 3 webcam R Webcam"},
    {"UpdateDesktopMsg", "1 node_id R int32; 2 resource_id R string; 3 desktop R Desktop"},
    {"JoinReq", "1 id O int32; 2 version R string; 3 room_tocken R string; 4 user_id O string; "
                "5 user_name R string; 6 join_info O JoinInfo; 7 password O string"},
    {"JoinRep", "1 id O int32; 2 result R int32; 3 description O string; 4 room_info O RoomInfo; "
                "5 node_id O int32; 6 user_info O UserInfo"},
    {"LeaveMsg", "1 node_id R int32; 2 reason R int32"},
    {"UpdateRoomStatusMsg", "1 status R RoomStatus"},
    {"PubRoomResourceMsg", "1 info R RoomResourceInfo; 2 id O int32"},
    {"UnpubRoomResourceMsg", "1 info R RoomResourceInfo"},
    {"SubRoomResourceMsg", "1 info R RoomResourceInfo; 2 sub_node_id R int32; 3 id O int32"},
    {"UnsubRoomResourceMsg", "1 info R RoomResourceInfo; 2 sub_node_id R int32"},
    {"PubResourceReq", "1 id R int32; 2 info R RoomResourceInfo"},
    {"PubResourceRep", "1 id R int32; 2 type R RepResultType; 3 reason O int32"},
    {"RoomKV", "1 key R string; 2 value R string"},
    {"RoomDataInfo", "1 room_id R string; 2 kvs * RoomKV"},
    {"PubRoomResourceMsgRep", "1 id R int32; 2 result R int32; 3 description O string"},
    {"SubRoomResourceMsgRep", "1 id R int32; 2 result R int32; 3 description O string"},
    {"RoomResourceInfos", "1 resource_infos * RoomResourceInfo; 2 room_id O string"},
    {"UpdateStreamSsrcMsg", "1 node_id R int32; 2 stream_id R string; 3 old_ssrc R uint32; 4 new_ssrc R uint32"},
    {"TextMsg", "1 content R string; 2 timestamp O int32"},
    {"DATA", "1 content R bytes"},
    {"UserInfoMsg", "1 user * UserInfo"},
    {"UserMsg", "1 node_id R int32; 2 opt R UserMsgOpt; 3 reason O int32; 4 opt_node_id O int32"},
    {"UpdateUserRolePriviledgeMsg", "1 node_id R int32; 2 old R int32; 3 new R int32"},
    {"UpdateUserStatusMsg", "1 node_id R int32; 2 old R UserStatus; 3 new R UserStatus"},
    {"UpdateUserRoleMsg", "1 node_id R int32; 2 old R UserRole; 3 new R UserRole"},
    {"UserIndiction", "1 operator_id R int32; 2 type R RoomPduType; 3 body O bytes"},
    {"UpdateUserDataMsg", "1 node_id R int32; 2 user_data R string"},
    {"RejoinRoomMsg", "1 room_id R string; 2 reason O int32"},
    {"CloseRoomMsg", "1 room_id R string; 2 reason O int32"},
    {"OfferReq", "1 id O int32; 2 sdp R string; 3 node_id R int32"},
    {"OfferRep", "1 id O int32; 2 result R int32; 3 description O string; 4 sdp O string; 5 node_id O int32"},
    {"CandidateMsg", "1 candidate R string; 2 sdp_mline_index R int32; 3 sdp_mid R string; 4 node_id R int32"},
    {"SubRoomResourceReq", "1 id O int32; 2 info R RoomResourceInfo; 3 sub_node_id R int32"},
    {"SubRoomResourceRep", "1 id O int32; 2 result R int32; 3 description O string; 4 info O RoomResourceInfo"},
    {"OpenReq", "1 id R int32; 2 access_tocken O string; 3 signal_tocken O string; 4 version O string"},
    {"OpenRep", "1 id R int32; 2 result R int32; 3 description O string; 4 signal_tocken O string; "
                "5 ping_timeout O int32; 6 ping_interval O int32; 7 version O string"},
    {"InviteRoomReq", "1 id R int32; 2 room_id R string; 3 sdp R string; 4 node_id O int32"},
    {"InviteRoomReq1", "1 id R int32; 2 room_id R string; 3 version R string; 4 access_tocken R string; "
                       "5 user_id O string; 6 user_name R string; 7 join_info O JoinInfo; 8 password O string; "
                       "9 node_id O int32; 10 is_dtls O bool; 11 user_data O string; 12 ice_ufrag O string; "
                       "13 ice_pwd O string"},
    {"RoomInfo1", "1 room_id R string; 2 topic R string; 3 owner_id O string; 4 host_id O string; "
                  "5 has_pwd O bool; 6 description O string; 7 timezone O int32; 8 start_time O int32; "
                  "9 end_time O int32; 10 room_mode O RoomMode; 11 attendee_max O int32; 12 bandwidth O int32; "
                  "13 max_audio O int32; 14 max_video O int32; 15 room_extend_id O string; "
                  "16 room_status O RoomStatus =init_room"},
    {"InviteRoomRep", "1 id R int32; 2 result R int32; 3 description O string; 4 room_tocken O string; "
                      "5 sdp O string; 6 room_info O RoomInfo1"},
    {"InviteRoomRep1", "1 id R int32; 2 result R int32; 3 description O string; 4 room_tocken O string; "
                       "5 room_info O RoomInfo1; 6 finger_print O string; 7 node_id O int32; "
                       "8 ping_timeout O int32; 9 ping_interval O int32; 10 ice_ufrag O string; "
                       "11 ice_pwd O string; 12 role O UserRole; 13 setup O string =active"},
    {"CandidateMsg1", "1 candidate R string; 2 sdp_mline_index R int32; 3 sdp_mid R string; 4 room_tocken R string"},
    {"CloseMsg", "1 room_tocken R string"},
    {"Point", "1 x R int32; 2 y R int32"},
    {"color", "1 a R int32; 2 r R int32; 3 g R int32; 4 b R int32"},
    {"Rect", "1 left R int32; 2 right R int32; 3 top R int32; 4 bottom R int32"},
    {"AnnotationObject", "1 objectId R string; 2 annotationId R string; 3 ownerNodeId R int32; "
                         "4 ownerUserId R string; 5 type R AnnotationType; 6 arrow R LineArrow; "
                         "7 lineWidth R int32; 8 lineColor R color; 9 fillColor R color; 10 objectRect R Rect"},
    {"Annotation2Point", "1 objectBase R AnnotationObject; 2 start R Point; 3 end R Point"},
    {"AnnotationMultiPoint", "1 objectBase R AnnotationObject; 2 points * Point"},
    {"AnnotationList", "1 objectBase R AnnotationObject; 2 eraserIds * string"},
    {"AnnotationMsgInternal", "1 msg_type R uint32; 2 annotation O bytes; 3 annotationId O string; "
                              "4 srcNodeId O int32; 5 dstNodeId O int32"},
    {"AnnotationMsg", "1 msg_type R uint32; 2 annotation O bytes"},
};

// Enumerations by declaration index: name, then "name=number" in order.
const std::vector<std::pair<const char*, const char*>> kEnums = {
    {"RoomPduType",
     "RoomPduType_Unkonw=0 PING=1 PONG=2 MULTI_PACKET=10 "
     "ADD_WEBCAM_MSG=1001 REMOVE_WEBCAM_MSG=1002 ADD_SPEAKER_MSG=1003 REMOVE_SPEAKER_MSG=1004 ADD_DOC_MSG=1005 "
     "REMOVE_DOC_MSG=1006 VIDEO_INDICTION=1007 AUDIO_INDICTION=1008 ADD_DESKTOP_MSG=1009 UPDATE_SPEAKER_MSG=1010 "
     "UPDATE_WEBCAM_MSG=1011 UPDATE_DESKTOP_MSG=1012 "
     "JOIN_REQ=2001 JOIN_REP=2002 LEAVE_MSG=2003 UPDATE_ROOM_STATUS_MSG=2004 PUB_ROOM_RESOURCE_MSG=2005 "
     "UNPUB_ROOM_RESOURCE_MSG=2006 SUB_ROOM_RESOURCE_MSG=2007 UNSUB_ROOM_RESOURCE_MSG=2008 PUB_VIDEO_REQ=2009 "
     "PUB_AUDIO_REQ=2010 PUB_VIDEO_REP=2011 PUB_AUDIO_REP=2012 ROOM_DATA_INFO=2013 PUB_ROOM_RESOURCE_MSG_REP=2014 "
     "SUB_ROOM_RESOURCE_MSG_REP=2015 ROOM_RESOURCE_INFOS=2016 UPDATE_STREAM_SSRC_MSG=2017 "
     "PUBLIC_TEXT_MSG=3001 PRIVATE_TEXT_MSG=3002 PUBLIC_DATA=3003 PRIVATE_DATA=3004 "
     "USER_INFO_MSG=2051 USER_MSG=2052 UPDATA_USER_ROLE_PRIVILEDGE_MSG=2053 UPDATE_USER_STATUS_MSG=2054 "
     "UPDATE_USER_ROLE_MSG=2055 USER_INDICTION=2056 UPDATE_USER_DATA_MSG=2057 REJOIN_ROOM_MSG=2058 "
     "CLOSE_ROOM_MSG=2059 "
     "OFFER_REQ=6001 OFFER_REP=6002 CANDIDATE_MSG=6003 SUB_ROOM_RESOURCE_REQ=6004 SUB_ROOM_RESOURCE_REP=6005 "
     "OPEN_REQ=7001 OPEN_REP=7002 INVITE_ROOM_REQ=7003 INVITE_ROOM_REQ1=7020 INVITE_ROOM_REP=7004 "
     "INVITE_ROOM_REP1=7021 CANDIDATE_MSG1=7005 CLOSE_MSG=7006 "
     "ANNOTATION_MSG=2100"},
    {"RoomStatus", "init_room=1 open_room=2 locked_room=3 closed_room=4"},
    {"ResourceOpt", "pub=1 unpub=2 sub=3 unsub=4 mute=5 unmute=6 forbid=7 unforbid=8"},
    {"ResourceStatus", "init=1 published=2 muted=3 forbided=4 subed=5"},
    {"CameraType", "unknown=0 front=1 back=2"},
    {"UserStatus", "online=0 offline=1"},
    {"UserRole", "host=1 presenter=2 attendee=3"},
    {"MediaType", "video=1 audio=2 desktop=3"},
    {"SessionType", "Chat=1 Audio=2 Video=3 ShareScreen=4 ShareDoc=5 WhiteBoard=6"},
    {"RepResultType", "allowed=1 rejected=2"},
    {"UserMsgOpt", "leave=1 kickoff=2 server_kickoff=3"},
    {"RoomMode", "free=1 host1=2 p2pfree=3 p2phost=4"},
    {"LineArrow", "none=1 begin=2 end=3 arrow2=4"},
    {"AnnotationType",
     "annotation_tool_mouse=1 annotation_tool_line=2 annotation_tool_rectangle=3 annotation_tool_ellipse=4 "
     "annotation_tool_polyline=5 annotation_tool_polygon=6 annotation_tool_hlight_point=7 "
     "annotation_tool_hlight_texttag=8 annotation_tool_eraser_line=9 annotation_tool_eraser_rectangle=10 "
     "annotation_tool_rhomb=11 annotation_tool_arrow=12 annotation_tool_success=13 annotation_tool_failure=14 "
     "annotation_tool_undo=15 annotation_tool_redo=16"},
};

// Builds one field's text in the format of the kMessages table. Packet.priority, for example,
// gives "2 priority R int32 =0": number, name, label, type, and a default only where the schema
// declares one.
std::string FieldSignature(const FieldDescriptor* f) {
  std::string s = std::to_string(f->number()) + " " + f->name() + " ";
  // A field has exactly one of three labels, so whatever is neither required nor repeated is
  // optional.
  s += f->is_required() ? "R" : f->is_repeated() ? "*" : "O";
  s += " ";
  // Message and enum types print their short name when they belong to the same file and their full
  // name otherwise, so a type that moved to another file would no longer match the table. Scalar
  // types have neither descriptor and fall through to type_name(), which gives words such as
  // "int32".
  if (f->message_type() != nullptr)
    s += f->message_type()->file() == f->file() ? f->message_type()->name() : f->message_type()->full_name();
  else if (f->enum_type() != nullptr)
    s += f->enum_type()->file() == f->file() ? f->enum_type()->name() : f->enum_type()->full_name();
  else
    s += f->type_name();
  // True only for a default written in the schema. Packet.src reads as 0 when unset but has no
  // declared default, so its text ends at "int32", while Packet.dst gets " =0".
  if (f->has_default_value()) {
    s += " =";
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: s += std::to_string(f->default_value_int32()); break;
      // This case covers both string and bytes fields, since they share one C++ type.
      // InviteRoomRep1.setup is the row that uses it and ends in "=active".
      case FieldDescriptor::CPPTYPE_STRING: s += f->default_value_string(); break;
      case FieldDescriptor::CPPTYPE_ENUM: s += f->default_value_enum()->name(); break;
      // No row in the table contains "?", so a default declared on a field of another type, such
      // as bool, fails the comparison and asks for a new case here.
      default: s += "?"; break;
    }
  }
  return s;
}

// Joins the field texts with "; " in declaration order, so Point gives "1 x R int32; 2 y R int32".
// A message without fields would give an empty string.
std::string MessageSignature(const Descriptor* d) {
  std::string s;
  // The parentheses are needed: without them the plus would bind to the empty string alone, and
  // from the second field on only the separator would be added.
  for (int i = 0; i < d->field_count(); ++i) s += (i ? "; " : "") + FieldSignature(d->field(i));
  return s;
}

// Joins "name=number" pairs with single spaces, as the kEnums table writes them: CameraType gives
// "unknown=0 front=1 back=2".
std::string EnumSignature(const EnumDescriptor* e) {
  std::string s;
  // The index follows declaration order, not numeric order. RoomPduType lists
  // INVITE_ROOM_REQ1=7020 before INVITE_ROOM_REP=7004, and the table must keep that order to
  // match.
  for (int i = 0; i < e->value_count(); ++i)
    s += (i ? " " : "") + e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  return s;
}

// Pins the facts that belong to the file as a whole; the tests below then go through its messages
// and enumerations one by one. A type added to the schema has to change the counts here as well as
// the tables.
TEST(PduSchema, FileRegistersUnderItsNameWithPackageAndNoExtras) {
  const FileDescriptor* file = pdutest::RoomCmdFile();
  // ASSERT rather than EXPECT, because the lookup gives null for an unregistered name and the
  // lines below dereference the result.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name(), "room_cmd_2.1.0.proto");
  EXPECT_EQ(file->package(), "room_pdu");
  // Under proto2 syntax fields have presence and required labels, and undeclared enum numbers are
  // set aside when parsing. The wire tests depend on all of these.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  // An empty options message has size 0, so this one check covers every file option at once.
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  // The counts fix the highest valid indexes used below: 73 for messages and 13 for enumerations.
  EXPECT_EQ(file->message_type_count(), 74);
  EXPECT_EQ(file->enum_type_count(), 14);
  // The generated classes are the ones behind the registered descriptors.
  EXPECT_EQ(room_pdu::Packet::descriptor(), file->message_type(0));
  // Comparing first and last entries by pointer shows that the compiled classes and the pool share
  // the same descriptor objects, not merely equal names.
  EXPECT_EQ(room_pdu::AnnotationMsg::descriptor(), file->message_type(73));
  EXPECT_EQ(room_pdu::RoomPduType_descriptor(), file->enum_type(0));
  EXPECT_EQ(room_pdu::AnnotationType_descriptor(), file->enum_type(13));
}

// Guards the schema as a whole by its encoded size. A name one letter longer, an added field or a
// new default changes the total, but a change of equal length does not, such as a rename from
// "left" to "east". The signature tables cover that kind of change.
TEST(PduSchema, SerializedDescriptorKeepsItsLength) {
  google::protobuf::FileDescriptorProto proto;
  // CopyTo turns the live descriptor back into its message form, which is what can be measured in
  // bytes.
  pdutest::RoomCmdFile()->CopyTo(&proto);
  EXPECT_EQ(proto.ByteSizeLong(), 10460u);
}

// Walks kMessages and the registered file in step, so row i of the table must describe the message
// declared at index i. Inserting a message in the middle of the schema shifts every later row.
TEST(PduSchema, MessagesAtTheirIndexesWithTheirFields) {
  const FileDescriptor* file = pdutest::RoomCmdFile();
  ASSERT_NE(file, nullptr);
  // The sizes must agree before the loop starts. With a longer table, message_type(i) would be
  // asked for an index the file does not have; with a shorter one, the extra messages would go
  // unchecked.
  ASSERT_EQ(static_cast<size_t>(file->message_type_count()), kMessages.size());
  for (size_t i = 0; i < kMessages.size(); ++i) {
    const Descriptor* d = file->message_type(static_cast<int>(i));
    // The trace adds the message name to any failure below, since the loop index alone would say
    // little.
    SCOPED_TRACE(kMessages[i].first);
    EXPECT_EQ(d->index(), static_cast<int>(i));
    EXPECT_EQ(d->name(), kMessages[i].first);
    // One string comparison covers the number, name, label, type and default of all fields, and a
    // failure prints both full signatures side by side.
    EXPECT_EQ(MessageSignature(d), kMessages[i].second);
    // No nested types, extensions or options anywhere.
    EXPECT_EQ(d->nested_type_count() + d->enum_type_count() + d->extension_range_count() +
                  d->extension_count() + d->oneof_decl_count(),
              0);
    EXPECT_EQ(d->options().ByteSizeLong(), 0u);
    // Field options such as packed or deprecated would show up here as a size above 0.
    for (int f = 0; f < d->field_count(); ++f) EXPECT_EQ(d->field(f)->options().ByteSizeLong(), 0u);
    // Each registers a generated class with the factory.
    const auto* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
    // The generated factory returns null for a type that has no compiled class, and the next line
    // dereferences the result.
    ASSERT_NE(proto, nullptr);
    // The prototype must report the very descriptor it was looked up by, which ties the class to
    // this row of the table.
    EXPECT_EQ(proto->GetDescriptor(), d);
  }
}

// Does for kEnums what the message test does for kMessages: the row index is the declaration
// index, and the signature covers names, numbers and order together.
TEST(PduSchema, EnumerationsAtTheirIndexesWithTheirValues) {
  const FileDescriptor* file = pdutest::RoomCmdFile();
  ASSERT_NE(file, nullptr);
  // Equal sizes keep the loop index valid for both the table and the file, and leave no
  // enumeration unchecked.
  ASSERT_EQ(static_cast<size_t>(file->enum_type_count()), kEnums.size());
  for (size_t i = 0; i < kEnums.size(); ++i) {
    const EnumDescriptor* e = file->enum_type(static_cast<int>(i));
    SCOPED_TRACE(kEnums[i].first);
    EXPECT_EQ(e->name(), kEnums[i].first);
    EXPECT_EQ(EnumSignature(e), kEnums[i].second);
  }
}

// The generated validity tests accept exactly the declared numbers.
TEST(PduSchema, ValidityTestsMatchDeclaredValues) {
  // Pairs two separate sources for the same fact: the descriptor, which answers from the
  // registered schema, and the generated IsValid function, which is compiled code. The test asks
  // both about the same numbers.
  struct EnumCase {
    const EnumDescriptor* desc;
    // The generated functions take a plain int, so numbers that are no value of the enumeration
    // can be passed without a cast.
    bool (*valid)(int);
  };
  // The list is kept by hand in declaration order, and nothing ties its length to the file. A new
  // enumeration needs its own row here to be covered.
  const EnumCase cases[] = {
      {room_pdu::RoomPduType_descriptor(), &room_pdu::RoomPduType_IsValid},
      {room_pdu::RoomStatus_descriptor(), &room_pdu::RoomStatus_IsValid},
      {room_pdu::ResourceOpt_descriptor(), &room_pdu::ResourceOpt_IsValid},
      {room_pdu::ResourceStatus_descriptor(), &room_pdu::ResourceStatus_IsValid},
      {room_pdu::CameraType_descriptor(), &room_pdu::CameraType_IsValid},
      {room_pdu::UserStatus_descriptor(), &room_pdu::UserStatus_IsValid},
      {room_pdu::UserRole_descriptor(), &room_pdu::UserRole_IsValid},
      {room_pdu::MediaType_descriptor(), &room_pdu::MediaType_IsValid},
      {room_pdu::SessionType_descriptor(), &room_pdu::SessionType_IsValid},
      {room_pdu::RepResultType_descriptor(), &room_pdu::RepResultType_IsValid},
      {room_pdu::UserMsgOpt_descriptor(), &room_pdu::UserMsgOpt_IsValid},
      {room_pdu::RoomMode_descriptor(), &room_pdu::RoomMode_IsValid},
      {room_pdu::LineArrow_descriptor(), &room_pdu::LineArrow_IsValid},
      {room_pdu::AnnotationType_descriptor(), &room_pdu::AnnotationType_IsValid},
  };
  // These five lie outside the dense range added next: both int limits, the number just below
  // zero, and two numbers above the highest declared one.
  std::vector<int> probes = {INT_MIN, -1, 9999, 65535, INT_MAX};
  // The range reaches past 7021, the highest number declared in any of the enumerations, and
  // covers the gaps between values too. It shares no number with the five above, so each of the
  // 7106 probes is distinct.
  for (int n = 0; n <= 7100; ++n) probes.push_back(n);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc->name());
    int valid = 0;
    for (int n : probes) {
      // FindValueByNumber returns null for an undeclared number, which makes the descriptor the
      // reference for the compiled function.
      const bool declared = c.desc->FindValueByNumber(n) != nullptr;
      // The number is streamed so that a failure names the probe that caused it.
      EXPECT_EQ(c.valid(n), declared) << n;
      valid += declared ? 1 : 0;
    }
    // Shows that the probes reached every declared value: UserStatus must count 2 and RoomPduType
    // 60. This works because no number was probed twice and no two names share a number. A value
    // declared above 7100 would be missed by the loop and make the count fall short here.
    EXPECT_EQ(valid, c.desc->value_count());
  }
}

// Checks RoomPduType against a list written out by number, independently of the descriptor, so a
// change to the schema cannot alter both sides of the comparison together.
TEST(PduSchema, RoomPduTypeHoldsExactlyItsSixtyValues) {
  const std::set<int> expected = {
      0,    1,    2,    10,   1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011,
      1012, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014,
      2015, 2016, 2017, 3001, 3002, 3003, 3004, 2051, 2052, 2053, 2054, 2055, 2056, 2057, 2058,
      2059, 6001, 6002, 6003, 6004, 6005, 7001, 7002, 7003, 7020, 7004, 7021, 7005, 7006, 2100};
  // A set drops duplicates, so a number typed twice in the list would leave fewer than 60 entries.
  // Checking this first keeps a slip in the list from looking like a fault in the enumeration.
  ASSERT_EQ(expected.size(), 60u);
  // Every number from -2 to 10000 is tried, so the gaps count as much as the values: 3 to 9, 1013
  // and 7007 must all be refused. On a set, count() gives only 0 or 1.
  for (int n = -2; n <= 10000; ++n) EXPECT_EQ(room_pdu::RoomPduType_IsValid(n), expected.count(n) == 1) << n;
  // The loop compares numbers only. A second name for an existing number would pass it but raise
  // this count.
  EXPECT_EQ(room_pdu::RoomPduType_descriptor()->value_count(), 60);
  // Typed constants as code uses them.
  EXPECT_EQ(room_pdu::RoomPduType_Unkonw, 0);
  // The spelling is part of the declared name. Code refers to the constant by it, so altering it
  // in the schema breaks callers even though the number on the wire stays the same.
  EXPECT_EQ(room_pdu::UPDATA_USER_ROLE_PRIVILEDGE_MSG, 2053);
  EXPECT_EQ(room_pdu::VIDEO_INDICTION, 1007);
  EXPECT_EQ(room_pdu::AUDIO_INDICTION, 1008);
  EXPECT_EQ(room_pdu::INVITE_ROOM_REP1, 7021);
  EXPECT_EQ(room_pdu::RoomPduType_MIN, 0);
  // MIN and MAX go by number, not by position: ANNOTATION_MSG is declared last but has 2100, while
  // the largest number belongs to INVITE_ROOM_REP1.
  EXPECT_EQ(room_pdu::RoomPduType_MAX, 7021);
  // ARRAYSIZE is MAX + 1, the length an array needs to be indexed by type number. It is far larger
  // than the 60 values because of the gaps.
  EXPECT_EQ(room_pdu::RoomPduType_ARRAYSIZE, 7022);
  EXPECT_EQ(room_pdu::RoomPduType_Name(room_pdu::ANNOTATION_MSG), "ANNOTATION_MSG");
  // Starts from a different valid value, so the check after the parse can only pass if the parse
  // really wrote its result.
  room_pdu::RoomPduType parsed = room_pdu::PING;
  ASSERT_TRUE(room_pdu::RoomPduType_Parse("CANDIDATE_MSG1", &parsed));
  EXPECT_EQ(parsed, room_pdu::CANDIDATE_MSG1);
  // The whole name has to match a declared one; sharing a prefix with CANDIDATE_MSG1 is not
  // enough.
  EXPECT_FALSE(room_pdu::RoomPduType_Parse("CANDIDATE_MSG2", &parsed));
}

}  // namespace

namespace {

// First use of descriptors and reflection from several threads at once, each
// thread with its own messages; default instances are shared read-only.
TEST(PduSchema, FirstDescriptorUseFromSeveralThreads) {
  constexpr int kThreads = 4;
  // Sized before any thread starts, so the strings never move while threads hold a reference to
  // the vector. Each thread writes only its own element, which is why no lock is needed.
  std::vector<std::string> out(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // running. out is captured by reference and outlives the threads, as they are joined before
    // the function ends.
    threads.emplace_back([t, &out] {
      room_pdu::UserInfoMsg list;
      auto* user = list.add_user();
      user->set_user_name("u" + std::to_string(t));
      user->set_role(room_pdu::attendee);
      // The zero has to be set explicitly. privileges is required, and leaving it out would make
      // the message incomplete and the parse below fail.
      user->set_privileges(0);
      user->set_status(room_pdu::online);
      user->set_node_id(t);
      auto* cam = user->add_webcams();
      cam->set_id("cam");
      cam->set_status(room_pdu::published);
      cam->set_type(room_pdu::Video);
      room_pdu::UserInfoMsg back;
      // A failed parse or a wrong default leaves the slot empty, and the comparison after the join
      // reports it. The expectations thus stay on the main thread.
      if (back.ParseFromString(list.SerializeAsString()) &&
          room_pdu::InviteRoomRep1::default_instance().setup() == "active")
        out[t] = back.ShortDebugString() + "|" + room_pdu::Packet::descriptor()->full_name();
    });
  }
  // All threads must be finished before out is read; the join also makes their writes visible
  // here.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    // Text output follows field numbers, not the order of the setters, so webcams (6) prints
    // before node_id (9) although node_id was set first. The zeros of privileges and status print
    // because they were set. For t = 2 the text starts with the name "u2" and ends in "node_id: 2
    // }|room_pdu.Packet".
    EXPECT_EQ(out[t], "user { user_name: \"u" + std::to_string(t) +
                          "\" role: attendee privileges: 0 status: online webcams { id: \"cam\" status: published type: Video } node_id: " +
                          std::to_string(t) + " }|room_pdu.Packet");
  }
}

}  // namespace
