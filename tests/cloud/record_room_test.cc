// The file type of a recording of a user in a room this client has joined.
#include <gtest/gtest.h>

#include "cloudtest.h"
#include "roomharness.h"
#include "room/roommanager.h"
#include "video/cameradeviceimp.h"

namespace record_room_test {

namespace {

using cloudtest::IZMTRecord;
using cloudtest::RecordInfo;
using qorin::zmt::Camera;

constexpr const char* kCreate = "/zmt/api/record/createUserRecord";

class RecordRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = IZMTRecord::getRecord(h.engine);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, record->setListener(&listener));
  }

  // Records userId in roomId (video main); the file type the service sent.
  int fileTypeSent(const std::string& roomId, const std::string& userId) {
    RecordInfo info;
    info.roomId = roomId;
    info.userId = userId;
    info.videoType = 1;
    unsigned int callId = 0;
    EXPECT_EQ(0, record->createUserRecord(callId, info));
    const size_t n = listener.total() + 1;
    const cloudtest::RecordCall call = listener.waitCall(n);
    EXPECT_EQ(std::this_thread::get_id(), call.thread);
    EXPECT_EQ(0, call.result);
    Json::Value body;
    EXPECT_TRUE(rtcimp::parseJsonObject(h.service.requests(kCreate).back().body, &body));
    EXPECT_EQ(roomId, body["roomId"].asString());
    EXPECT_EQ(call.record.fileType, body["fileType"].asInt());
    return body["fileType"].asInt();
  }
  void setCodec(qorin::zmt::VideoCodec codec) {
    const int value = codec;
    ASSERT_EQ(0, h.engine->setOption(qorin::zmt::eo_video_codec_priority, &value));
  }

  cloudtest::RecordListener listener;  // outlives the engine
  zmttest::RoomHarness h;
  IZMTRecord* record = nullptr;
};

TEST_F(RecordRoomTest, TheUsersPublishedCameraDecidesOverThePreferredCodec) {
  auto& a = h.addClient("rec-room", "A");
  auto& b = h.addClient("rec-room", "B");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  // B's camera as A's camera registry keeps it once B published its main
  // stream in H.264.
  // (as the video module records another participant's publication).
  rtcimp::CameraDeviceImp* registry = static_cast<rtcimp::RoomImp*>(a.room)->getCameraDevice();
  rtcimp::PublishVideoOptions options;
  ASSERT_EQ(0, options.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_normal, qorin::zmt::h264));
  registry->UpdateRemoteCameraStatus("B", "B_cam0", qorin::zmt::ds_published, true);
  registry->UpdateRemoteCameraPublishQuality("B", "B_cam0", options, true);

  setCodec(qorin::zmt::vp8);
  EXPECT_EQ(0, fileTypeSent("rec-room", "B"));
  // A has no camera: the preference decides.
  EXPECT_EQ(1, fileTypeSent("rec-room", "A"));
  setCodec(qorin::zmt::h264);
  EXPECT_EQ(0, fileTypeSent("rec-room", "A"));

  // Once B's camera is no longer published, the preference decides for B too.
  registry->UpdateRemoteCameraStatus("B", "B_cam0", qorin::zmt::ds_ready, false);
  setCodec(qorin::zmt::vp8);
  EXPECT_EQ(1, fileTypeSent("rec-room", "B"));
}

TEST_F(RecordRoomTest, ARoomThisClientDoesNotHoldIsSentAndNotCreated) {
  auto& a = h.addClient("held-room", "A");
  ASSERT_EQ(0, h.join(a));
  const size_t rooms = rtcimp::RoomManager::instance()->roomCount();
  setCodec(qorin::zmt::vp8);
  EXPECT_EQ(1, fileTypeSent("elsewhere", "B"));
  EXPECT_EQ(rooms, rtcimp::RoomManager::instance()->roomCount());
  EXPECT_EQ(nullptr, rtcimp::RoomManager::instance()->findRoom("elsewhere", ""));
}

}  // namespace
}  // namespace record_room_test
