// The room registry, the small IRoom operations and the options.
#include <gtest/gtest.h>

#include "imchat.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "roomharness.h"

namespace room_registry_test {

namespace {

using qorin::zmt::IRoom;
using zmttest::RoomHarness;

// The cast is unchecked and relies on the rooms handed out by the registry being RoomImp objects.
// It opens up state that IRoom does not offer.
rtcimp::RoomImp* imp(IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

TEST(RoomRegistry, ObtainFindsTheRoomOfATrimmedIdAndUser) {
  RoomHarness h;
  IRoom* r = IRoom::obtain(" r1 ", "alice");
  ASSERT_NE(nullptr, r);
  // A repeated obtain hands out the same room and takes no extra reference: r is obtained three
  // times in this test, yet one release below removes it.
  EXPECT_EQ(r, IRoom::obtain("r1", "alice"));
  EXPECT_EQ("r1", r->getRoomId());
  IRoom* other = IRoom::obtain("r1", "bob");
  EXPECT_NE(r, other);
  // Without a user id: the oldest room of that id.
  EXPECT_EQ(r, IRoom::obtain("r1"));
  EXPECT_EQ(nullptr, IRoom::obtain("", "alice"));
  EXPECT_EQ(nullptr, IRoom::obtain("   ", "alice"));
  // The refused ids left nothing behind, so the count is just alice's and bob's rooms.
  EXPECT_EQ(2u, rtcimp::RoomManager::instance()->roomCount());
  other->release();
  r->release();
  EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
}

TEST(RoomRegistry, TheOldestRoomIsAnsweredWhateverTheAllocationOrder) {
  RoomHarness h;
  std::vector<IRoom*> rooms;
  for (int i = 0; i < 20; ++i) rooms.push_back(IRoom::obtain("r1", "user" + std::to_string(i)));
  // Twenty separately allocated rooms make it unlikely that the first one made also has the lowest
  // address, so an answer ordered by pointer would probably show here. Once the oldest is
  // released, the next in order of creation takes its place.
  EXPECT_EQ(rooms[0], IRoom::obtain("r1"));
  rooms[0]->release();
  EXPECT_EQ(rooms[1], IRoom::obtain("r1"));
  for (size_t i = 1; i < rooms.size(); ++i) rooms[i]->release();
}

TEST(RoomRegistry, NoRoomWithoutAWorkingEngine) {
  zmttest::BaseLibrary base;
  // The engine object exists but this test never initialises it, and that alone must make obtain
  // answer null.
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  EXPECT_EQ(nullptr, IRoom::obtain("r1", "alice"));
  EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
  engine->release();
}

TEST(RoomRegistry, AfterReleaseObtainMakesAFreshRoom) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  h.release(a);
  EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
  IRoom* fresh = IRoom::obtain("r1", "alice");
  ASSERT_NE(nullptr, fresh);
  // The state is checked rather than the pointer, since the allocator may give the new room the
  // old address.
  EXPECT_EQ(rtcimp::cs_init, imp(fresh)->clientState());
  EXPECT_FALSE(fresh->isWorking());
  fresh->release();
}

TEST(RoomRegistry, EngineUninitClosesEveryRoom) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  const int conn = h.connOf(a);
  a.room = nullptr;  // the engine's uninit gives the rooms back
  b.room = nullptr;
  EXPECT_EQ(0, h.engine->uninit());
  EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
  EXPECT_TRUE(h.server.waitForClosed(conn));
  // Reading the packets after the connection has closed makes the count final: exactly one
  // USER_MSG arrived on alice's connection.
  EXPECT_EQ(1u, h.server.packetsOfType(conn, room_pdu::USER_MSG).size());
}

TEST(RoomRegistry, ToSelfDeviceIdPrefixesTheUserIdAndUnderscore) {
  RoomHarness h;
  IRoom* r = IRoom::obtain("r1", "alice");
  // The prefix is left off only when the id already starts with "alice_", underscore included. An
  // empty id is no special case and yields the bare prefix.
  const std::pair<const char*, const char*> rows[] = {
      {"cam1", "alice_cam1"},
      {"alice_cam1", "alice_cam1"},
      // Begins with the user id but not with the id and '_': not the own form.
      {"alicecam", "alice_alicecam"},
      {"alice", "alice_alice"},
      {"", "alice_"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.second, r->toSelfDeviceId(row.first)) << row.first;
  IRoom* anonymous = IRoom::obtain("r2");
  // A room without a user id has an empty prefix before the underscore.
  EXPECT_EQ("_cam1", anonymous->toSelfDeviceId("cam1"));
  r->release();
  anonymous->release();
}

TEST(RoomRegistry, SmallOperations) {
  RoomHarness h;
  IRoom* r = IRoom::obtain("r1", "alice");
  EXPECT_EQ(1004, r->notImplemented());
  // Both calls answer 1015 on a room that has not joined, whereas leaving such a room, further
  // down, counts as success.
  EXPECT_EQ(1015, r->updateRoomStatus(qorin::zmt::rs_locked));
  EXPECT_EQ(1015, r->reConnect());
  EXPECT_FALSE(r->isWorking());
  EXPECT_EQ(qorin::zmt::rs_scheduled, r->getRoomStatus());
  EXPECT_EQ("", r->getRoomName());
  EXPECT_EQ("", r->getAppRoomId());
  EXPECT_EQ("", r->getRoomTopic());
  EXPECT_EQ(0, r->leave(0));
  r->release();
}

// ---- options

TEST(RoomOptions, AFreshRoomAnswersTheDefaults) {
  RoomHarness h;
  IRoom* r = IRoom::obtain("r1", "alice");
  // These are the text forms, and they can differ from the typed ones read below: ro_auto_rejoin
  // and ro_flag_7 are empty as text but true as bool, and the camera type is "back" as text but
  // ct_unknown as a number. An option number outside the known ones reads as empty text.
  const std::pair<qorin::zmt::RoomOption, const char*> rows[] = {
      {qorin::zmt::ro_stream_flag, ""},    {qorin::zmt::ro_dtls, "false"},          {qorin::zmt::ro_max_connect, "3"},
      {qorin::zmt::ro_connect_timeout, "5000"}, {qorin::zmt::ro_reserved_5, ""},     {qorin::zmt::ro_audio_codec, "ISAC"},
      {qorin::zmt::ro_flag_7, ""},          {qorin::zmt::ro_camera_type, "back"},     {qorin::zmt::ro_auto_rejoin, ""},
      {qorin::zmt::ro_max_rejoin, "3"},     {static_cast<qorin::zmt::RoomOption>(99), ""},
  };
  for (const auto& row : rows) EXPECT_EQ(row.second, r->getOption(row.first)) << row.first;
  bool on = false;
  EXPECT_EQ(0, r->getOption(qorin::zmt::ro_auto_rejoin, &on));
  EXPECT_TRUE(on);
  EXPECT_EQ(0, r->getOption(qorin::zmt::ro_flag_7, &on));
  EXPECT_TRUE(on);
  int type = -1;
  EXPECT_EQ(0, r->getOption(qorin::zmt::ro_camera_type, &type));
  EXPECT_EQ(qorin::zmt::ct_unknown, type);
  r->release();
}

TEST(RoomOptions, SettingAndReadingBack) {
  RoomHarness h;
  IRoom* r = IRoom::obtain("r1", "alice");
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_camera_type, "front"));
  EXPECT_EQ("front", r->getOption(qorin::zmt::ro_camera_type));
  // An unknown camera name is accepted, not refused, and replaces "front" with "back".
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_camera_type, "side"));
  EXPECT_EQ("back", r->getOption(qorin::zmt::ro_camera_type));
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_dtls, "true"));
  EXPECT_EQ("true", r->getOption(qorin::zmt::ro_dtls));
  // Number texts are read up to the first character that is no digit, so "7x" gives 7. A text
  // without digits gives 0 and still reports success, overwriting the default of 3.
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_max_connect, "7x"));
  EXPECT_EQ("7", r->getOption(qorin::zmt::ro_max_connect));
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_max_rejoin, "oops"));
  EXPECT_EQ("0", r->getOption(qorin::zmt::ro_max_rejoin));
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_audio_codec, "opus"));
  EXPECT_EQ("opus", r->getOption(qorin::zmt::ro_audio_codec));
  // Options 0 and 1 are one flag, without a text form.
  EXPECT_EQ(1004, r->setOption(qorin::zmt::ro_stream_flag, "true"));
  const bool yes = true;
  // The value goes in through the alias and is read back through the other option number, which
  // shows that both reach the same flag.
  EXPECT_EQ(0, r->setOption(qorin::zmt::ro_stream_flag_alias, &yes));
  bool got = false;
  EXPECT_EQ(0, r->getOption(qorin::zmt::ro_stream_flag, &got));
  EXPECT_TRUE(got);
  // Not offered, and null pointers.
  EXPECT_EQ(1004, r->setOption(qorin::zmt::ro_reserved_5, "1"));
  EXPECT_EQ(1004, r->setOption(qorin::zmt::ro_reserved_5, &yes));
  EXPECT_EQ(1004, r->getOption(qorin::zmt::ro_reserved_5, &got));
  EXPECT_EQ(1004, r->setOption(static_cast<qorin::zmt::RoomOption>(42), &yes));
  // The cast picks the pointer form of the call over the text form. ro_dtls is an offered option,
  // so the 1008 comes from the null pointer and not from the option.
  EXPECT_EQ(1008, r->setOption(qorin::zmt::ro_dtls, static_cast<const void*>(nullptr)));
  EXPECT_EQ(1008, r->getOption(qorin::zmt::ro_dtls, static_cast<void*>(nullptr)));
  // The stream session's options need one.
  const int eleven = 5;
  // No join has taken place, so there is no stream session to take or give the value.
  EXPECT_EQ(1015, r->setOption(qorin::zmt::ro_stream_option11, &eleven));
  EXPECT_EQ(1015, r->getOption(qorin::zmt::ro_stream_option12, &got));
  r->release();
}

TEST(RoomOptions, ConnectOptionsReachTheSignallingSessionAtOnce) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // Set before the join, the value is kept by the room and handed to the session that the join
  // creates.
  EXPECT_EQ(0, a.room->setOption(qorin::zmt::ro_max_connect, "5"));
  ASSERT_EQ(0, h.join(a));
  auto session = imp(a.room)->signalSessionForTest();
  ASSERT_TRUE(session);
  EXPECT_EQ(5, session->maxConnectCount());
  // The same session object is watched from here on, so the new values must reach it while it
  // runs, without another join.
  EXPECT_EQ(0, a.room->setOption(qorin::zmt::ro_max_connect, "9"));
  EXPECT_EQ(0, a.room->setOption(qorin::zmt::ro_connect_timeout, "1234"));
  EXPECT_EQ(9, session->maxConnectCount());
  EXPECT_EQ(1234, session->connectTimeout());
  // The stream session's options go to it once it exists.
  const int eleven = 5;
  EXPECT_EQ(0, a.room->setOption(qorin::zmt::ro_stream_option11, &eleven));
  EXPECT_EQ("5", a.room->getOption(qorin::zmt::ro_stream_option11));
}

TEST(RoomOptions, StatisticsWithAndWithoutAStreamSession) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // Addresses are compared, not contents: without a stream session the room returns references to
  // shared empty objects, and after the join a different object.
  EXPECT_EQ(&qorin::zmt::g_emptyRoomStats, &a.room->getRoomStats());
  EXPECT_EQ(&qorin::zmt::g_emptyMediaStats, &a.room->getMediaStats("alice_cam1"));
  EXPECT_EQ(&qorin::zmt::g_emptyMediaStats, &a.room->getAudioStats());
  // Switching statistics on is accepted before any stream session exists.
  EXPECT_EQ(0, a.room->enableStats(true));
  ASSERT_EQ(0, h.join(a));
  EXPECT_NE(&qorin::zmt::g_emptyRoomStats, &a.room->getRoomStats());
  EXPECT_EQ(0, a.room->enableStats(false));
}

}  // namespace
}  // namespace room_registry_test
