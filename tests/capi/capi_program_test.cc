// Runs the C program as a room's owner and its peer against the conference
// service and a room server in this process, then looks at what the servers
// were asked and keep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "confservice/confservice.h"
#include "roomserver/roomserver.h"

namespace {

constexpr const char* kAccessKey = "7A6B5C4D3E2F10213243546576879809";
constexpr const char* kSecretKey = "90817263544536271809A0B1C2D3E4F5";

std::vector<std::string> programArgs(const std::string& role, const std::string& url, const std::string& user,
                                     const std::string& peer, const std::string& roomFlag, const std::string& room) {
  return {ZMT_CAPI_PROGRAM, "--role",   role, "--service", url,  "--access-key", kAccessKey, "--secret-key",
          kSecretKey,       "--user",   user, "--peer",    peer, roomFlag,       room};
}

std::string lines(const zmttest::ChildProcess& child) {
  std::string out;
  for (const std::string& l : child.seenLines()) out += "  " + l + "\n";
  return out;
}

TEST(CApiProgram, AnOwnerThatPumpsNothingAndAPeerThatPumpsDriveEveryFamily) {
  // The two servers share a ticket secret, as the deployment's programs do:
  // the service asks the room server the room's member count with it.
  const std::string secret = "the C program test's secret, 32b";
  zmtserver::RoomServer server;
  server.setTicketSecret(secret);
  const int port = server.start();
  ASSERT_NE(port, 0);
  zmtserver::ConfService service;
  service.setTicketSecret(secret);
  zmtserver::ConfService::ServerInfo info;
  info.roomServerUri = "127.0.0.1:" + std::to_string(port);
  service.setServerInfo(info);
  service.addKey(kAccessKey, kSecretKey);

  zmttest::ChildProcess owner;
  ASSERT_TRUE(owner.start(programArgs("owner", service.url(), "owner1", "peer1", "--app-room", "capi-app-7")));
  std::string line;
  ASSERT_TRUE(owner.waitForLine("ROOM ", 30000, &line)) << lines(owner);
  const std::string roomId = line.substr(5);

  // The room was scheduled from the initialiser: MCU in hosted mode, 5
  // participants, 3 microphones, 2 cameras, duration 100 (the bandwidth of
  // 1000 is not part of the request).
  const std::vector<zmtserver::ConfRequest> created = service.requests("/rtc/room/create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].param("room_mode"), "2");
  EXPECT_EQ(created[0].param("attendee_max"), "5");
  EXPECT_EQ(created[0].param("max_audio"), "3");
  EXPECT_EQ(created[0].param("max_video"), "2");
  EXPECT_EQ(std::atoll(created[0].param("end_time").c_str()) - std::atoll(created[0].param("start_time").c_str()),
            100);
  EXPECT_EQ(created[0].param("topic"), "capi room");
  EXPECT_EQ(created[0].param("room_extend_id"), "capi-app-7");
  EXPECT_EQ(created[0].param("owner_id"), "owner1");
  EXPECT_EQ(service.count("/rtc/room/get"), 1u);
  EXPECT_EQ(service.count("/rtc/room/get_user_number"), 1u);

  zmttest::ChildProcess peer;
  ASSERT_TRUE(peer.start(programArgs("peer", service.url(), "peer1", "owner1", "--room", roomId)));

  ASSERT_TRUE(owner.waitForLine("CHECK room", 30000)) << lines(owner);
  std::vector<std::string> members;
  for (const auto& m : server.members(roomId)) members.push_back(m.userId);
  EXPECT_EQ(members.size(), 2u);
  const std::map<std::string, std::string> data = server.roomData(roomId);
  EXPECT_EQ(data.count("key-owner1") ? data.at("key-owner1") : "", "owner1");
  EXPECT_EQ(data.count("key-peer1") ? data.at("key-peer1") : "", "peer1");
  ASSERT_TRUE(owner.writeLine("go"));

  ASSERT_TRUE(owner.waitForLine("RECORD ", 30000, &line)) << lines(owner);
  std::istringstream ids(line.substr(7));
  std::string ownerRecord, peerRecord;
  ids >> ownerRecord >> peerRecord;
  EXPECT_TRUE(owner.waitForLine("DONE", 30000)) << lines(owner);
  EXPECT_TRUE(peer.waitForLine("DONE", 30000)) << lines(peer);
  EXPECT_EQ(owner.wait(30000), 0) << lines(owner);
  EXPECT_EQ(peer.wait(30000), 0) << lines(peer);

  // The recordings: the owner's stopped, the peer's deleted.
  zmtserver::ConfService::CloudRecord record;
  ASSERT_TRUE(service.findRecord(ownerRecord, &record));
  EXPECT_EQ(record.userId, "owner1");
  EXPECT_EQ(record.roomId, roomId);
  EXPECT_EQ(record.status, 2);
  ASSERT_TRUE(service.findRecord(peerRecord, &record));
  EXPECT_EQ(record.userId, "peer1");
  EXPECT_EQ(record.status, 3);
  EXPECT_EQ(service.count("/zmt/api/record/createUserRecord"), 2u);
  EXPECT_EQ(service.count("/zmt/api/record/findRecords"), 1u);
  // The outgoing users: og1 removed, og2 kept with its login.
  const std::vector<zmtserver::ConfService::OutgoingUser> outgoing = service.outgoingUsers(roomId);
  ASSERT_EQ(outgoing.size(), 1u);
  EXPECT_EQ(outgoing[0].userId, "og2");
  EXPECT_EQ(outgoing[0].userAddress, "sip:102@127.0.0.1");
  EXPECT_EQ(outgoing[0].loginName, "admin");
  EXPECT_EQ(outgoing[0].assistAddress, "10.0.0.9");
  // Both left.
  EXPECT_TRUE(server.waitForMembers(roomId, 0));
}

// A C program that used the cloud services ends right after the engine's
// uninit: its library's threads end at its exit (the C interface's at-exit
// step) while the uninit may still be freeing the services it let go of,
// which hear those threads' end until they are freed. Made from inside a
// service's answer, the uninit leaves their free to the release thread once
// that listener call has returned. Under ThreadSanitizer a free that
// overlaps the threads' end is reported, and the program's exit code is not
// 0.
class CApiExit : public ::testing::TestWithParam<const char*> {};

TEST_P(CApiExit, EndsCleanRightAfterTheEnginesUninit) {
  zmtserver::ConfService service;
  service.addKey(kAccessKey, kSecretKey);
  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({ZMT_CAPI_EXIT, "--service", service.url(), "--access-key", kAccessKey, "--secret-key",
                             kSecretKey, "--uninit-from", GetParam()},
                            /*withErrors=*/true));
  EXPECT_TRUE(program.waitForLine("DONE", 30000)) << lines(program);
  // What it says on its way out (a sanitizer's report), read to its end so
  // that it never waits for the pipe.
  std::string after;
  for (std::string line; program.readLine(&line, 30000);) after += "  " + line + "\n";
  EXPECT_EQ(program.wait(30000), 0) << lines(program) << after;
  EXPECT_EQ(after.find("WARNING: ThreadSanitizer"), std::string::npos) << after;
  EXPECT_EQ(service.count("/zmt/api/record/findRecords"), 1u);
  EXPECT_EQ(service.count("/zmt/api/outgoing/getOutgoingUsers"), 1u);
}

INSTANTIATE_TEST_SUITE_P(UninitFrom, CApiExit, ::testing::Values("callback", "main"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "callback" ? "AServicesAnswer" : "Main";
                         });

}  // namespace
