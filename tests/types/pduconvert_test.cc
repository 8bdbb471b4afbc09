/*
 * Checks the conversions between the room_pdu protobuf messages and the SDK's room, device and
 * camera types. The room tests fill a RoomInfo1, send it through the wire format in all but one
 * case, and apply it to a RoomInfo that may already hold values, so that overwritten, cleared and
 * preserved fields can be told apart. The enum tests walk tables that also contain numbers outside
 * the mapped range, because the converters differ in what they do with those.
 */
#include <gtest/gtest.h>

#include <climits>

#include "zmtcommon/pduconvert.h"

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

// Serialises and parses back, as a received invitation answer would be.
room_pdu::RoomInfo1 received(const room_pdu::RoomInfo1& sent) {
  std::string wire;
  // EXPECT records a failure and carries on; ASSERT could not be used here, since it needs a
  // function that returns void.
  EXPECT_TRUE(sent.SerializeToString(&wire));
  room_pdu::RoomInfo1 parsed;
  EXPECT_TRUE(parsed.ParseFromString(wire));
  return parsed;
}

TEST(RoomInfoFromPdu, CopiesTheNamedFieldsFromAParsedMessage) {
  room_pdu::RoomInfo1 pdu;
  pdu.set_room_id("r100");
  pdu.set_topic("Weekly");
  pdu.set_owner_id("owner");
  pdu.set_host_id("host");
  pdu.set_has_pwd(true);
  pdu.set_description("ignored");
  pdu.set_timezone(8);
  pdu.set_start_time(1000);
  pdu.set_end_time(4600);
  pdu.set_room_mode(room_pdu::host1);
  pdu.set_attendee_max(50);
  pdu.set_bandwidth(2048);
  pdu.set_max_audio(6);
  pdu.set_max_video(9);
  pdu.set_room_extend_id("app-7");
  pdu.set_room_status(room_pdu::locked_room);

  RoomInfo info;
  // The topic of the message goes into roomName, so the topic already in the RoomInfo has to
  // survive.
  info.topic = "kept";
  // Both passwords are filled in beforehand to show that the conversion empties them, even though
  // the message says has_pwd.
  info.password = "secret";
  info.hostPassword = "hp";
  // Starts with bit 30 set and bit 31 clear, the reverse of what host1 gives, so both bits have to
  // change.
  info.roomMode = 0x40000000u;
  RoomInfoFromPdu(info, received(pdu));
  EXPECT_EQ(info.roomId, "r100");
  EXPECT_EQ(info.roomName, "Weekly");
  EXPECT_EQ(info.topic, "kept");
  EXPECT_EQ(info.ownerId, "owner");
  EXPECT_EQ(info.hostId, "host");
  EXPECT_EQ(info.appRoomId, "app-7");
  EXPECT_EQ(info.startTime, 1000);
  // The duration is end minus start: 4600 - 1000 = 3600.
  EXPECT_EQ(info.duration, 3600);
  EXPECT_EQ(info.roomMode, 0x80000000u);
  EXPECT_EQ(info.maxAttendee, 50);
  EXPECT_EQ(info.bandwidth, 2048);
  EXPECT_EQ(info.maxAudio, 6);
  EXPECT_EQ(info.maxVideo, 9);
  EXPECT_TRUE(info.password.empty());
  EXPECT_TRUE(info.hostPassword.empty());
  EXPECT_EQ(info.status, rs_locked);
}

TEST(RoomInfoFromPdu, RoomModeTable) {
  // Two bits carry the mode: bit 31 is set for free and host1, bit 30 for free and p2pfree, and
  // p2phost has neither. The other bits of roomMode have to come through unchanged, as 0x10 does
  // in the last row.
  const struct {
    int mode;  // 0: absent
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {0, 0x0u, 0xC0000000u},          // absent reads free
      {1, 0x0u, 0xC0000000u},          // free
      {2, 0x40000000u, 0x80000000u},   // host1
      {3, 0x80000000u, 0x40000000u},   // p2pfree
      {4, 0xC0000000u, 0x0u},          // p2phost
      {4, 0xC0000001u, 0x1u},          // only bits 31 and 30 change
      {2, 0x00000010u, 0x80000010u},
  };
  for (const auto& c : cases) {
    room_pdu::RoomInfo1 pdu;
    pdu.set_room_id("r");
    pdu.set_topic("t");
    // For mode 0 the setter is skipped, because an absent field is different from one that was set
    // to some number.
    if (c.mode) pdu.set_room_mode(static_cast<room_pdu::RoomMode>(c.mode));
    RoomInfo info;
    info.roomMode = c.before;
    RoomInfoFromPdu(info, received(pdu));
    EXPECT_EQ(info.roomMode, c.after) << "mode " << c.mode;
  }
}

TEST(RoomInfoFromPdu, AbsentFieldsReadTheirDefaults) {
  room_pdu::RoomInfo1 pdu;
  pdu.set_room_id("r1");
  pdu.set_topic("");
  RoomInfo info;
  // Old values are put in first, so the checks show that absent fields overwrite them with
  // defaults instead of leaving them alone.
  info.ownerId = "old";
  info.maxVideo = 4;
  info.status = rs_closed;
  RoomInfoFromPdu(info, received(pdu));
  EXPECT_EQ(info.ownerId, "");
  EXPECT_EQ(info.maxVideo, 0);
  EXPECT_EQ(info.status, rs_scheduled);  // room_status defaults to init_room
  EXPECT_EQ(info.duration, 0);
}

TEST(RoomInfoFromPdu, DurationMayBeNegativeAndDoesNotOverflow) {
  room_pdu::RoomInfo1 pdu;
  pdu.set_start_time(500);
  pdu.set_end_time(200);
  RoomInfo info;
  RoomInfoFromPdu(info, pdu);
  EXPECT_EQ(info.duration, -300);
  // INT_MAX - INT_MIN is 2^32 - 1, which does not fit a 32-bit int. Its low 32 bits are all ones,
  // which read as -1; a plain int subtraction would be undefined behaviour.
  pdu.set_start_time(INT_MIN);
  pdu.set_end_time(INT_MAX);
  RoomInfoFromPdu(info, pdu);
  EXPECT_EQ(info.duration, -1);  // wraps to 32 bits
}

TEST(RoomStatusFromPdu, MapsOneToFourAndLeavesOthers) {
  // In the rows for 1 to 4 the value before differs from the value after, so a converter that did
  // nothing would fail. Rows 0 and 5 expect the target to stay as it was.
  const struct {
    int wire;
    RoomStatus before;
    RoomStatus after;
  } cases[] = {{1, rs_closed, rs_scheduled}, {2, rs_scheduled, rs_opening}, {3, rs_scheduled, rs_locked},
               {4, rs_scheduled, rs_closed},  {0, rs_locked, rs_locked},     {5, rs_opening, rs_opening}};
  for (const auto& c : cases) {
    RoomStatus s = c.before;
    RoomStatusFromPdu(s, static_cast<room_pdu::RoomStatus>(c.wire));
    EXPECT_EQ(s, c.after) << c.wire;
  }
}

TEST(DeviceStatusConverters, BothDirections) {
  // This converter returns a value, so it has no old one to keep: the unmapped 0 and 9 read as
  // ds_ready. 3 and 4 both become ds_muted, 2 and 5 both ds_published, so the wire number cannot
  // be recovered from the result.
  const struct {
    int wire;
    DeviceStatus sdk;
  } from[] = {{1, ds_ready}, {2, ds_published}, {3, ds_muted}, {4, ds_muted}, {5, ds_published}, {0, ds_ready},
              {9, ds_ready}};
  for (const auto& c : from)
    EXPECT_EQ(DeviceStatusFromPdu(static_cast<room_pdu::ResourceStatus>(c.wire)), c.sdk) << c.wire;
  // Numbers without a counterpart, such as 8, go out as init.
  const struct {
    int sdk;
    room_pdu::ResourceStatus wire;
  } to[] = {{0, room_pdu::init}, {1, room_pdu::init}, {2, room_pdu::published}, {3, room_pdu::muted},
            {8, room_pdu::init}};
  for (const auto& c : to) EXPECT_EQ(DeviceStatusToPdu(static_cast<DeviceStatus>(c.sdk)), c.wire) << c.sdk;
}

TEST(ConvertCameraType, SameNumbersBothWays) {
  // Only 1 and 2 pass through; -1, 0, 3 and 4 all give 0. The cast picks the overload, and so the
  // direction of the conversion.
  for (int v = -1; v <= 4; ++v) {
    const int expected = (v == 1 || v == 2) ? v : 0;
    EXPECT_EQ(ConvertCameraType(static_cast<CameraType>(v)), expected) << v;
    EXPECT_EQ(ConvertCameraType(static_cast<room_pdu::CameraType>(v)), expected) << v;
  }
  // a camera announced on the wire reads back with its type
  room_pdu::Webcam cam;
  cam.set_ctype(ConvertCameraType(ct_back));
  EXPECT_EQ(ConvertCameraType(cam.ctype()), ct_back);
}

}  // namespace
