// The participant list fed with serialised packets, without a room: look-ups,
// paging, presence bits, user data, leaves, refused and malformed packets,
// and the copies the reference getters answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "mainloop.h"
#include "recorder.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "userlisttestutil.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/threadcopy.h"

namespace {

using qorin::zmt::User;
using qorin::zmt::UserStatus;
using rtcimp::UserManagerImp;
using namespace userlisttest;

constexpr int kSelfNode = 1;

// Drives the list directly: feed() changes it before returning, while the listener calls are
// queued for the main thread. A test therefore reads the list at once, but calls drainMainThread()
// before looking at listener.events, above all when it expects none. No join completes here.
class UserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users.Init(nullptr, rtcbase::RtThread::sdkThread(), rtcbase::RtThread::mainThread());
    users.setListener(&listener);
    User self("me", "Me");
    self.userData = "mine";
    // The own id and node have to be known before packets arrive: the list skips the entry with
    // the own id, and packets that name the own node are judged by rules of their own.
    users.SetSelf(self);
    users.SetSelfNodeId(kSelfNode);
  }
  void TearDown() override {
    users.setListener(nullptr);
    users.UnInit();
  }

  // Source 0 is the room server, which may send the member list; a peer may not. A packet in which
  // a user speaks for itself passes that user's node as src: the leave of node 3 is accepted from
  // 3 and refused from 2.
  void feed(int type, const std::string& body, int src = 0, int dst = kSelfNode) {
    users.onMessage(type, 0, src, dst, body);
  }
  // Three participants: a (node 2, a camera), b (node 3), c (node 4).
  void feedThree() {
    feed(room_pdu::USER_INFO_MSG,
         userInfoBody({{"a", "Ann", 2, "da", 1, 0, 0}, {"b", "Bob", 3, "db", 0, 0, 0}, {"c", "Cy", 4, "dc", 0, 0, 0}}));
  }
  std::vector<std::string> participantIds() {
    std::vector<User> list;
    uint32_t count = 100;
    users.getParticipants(0, count, list);
    std::vector<std::string> ids;
    for (auto& u : list) ids.push_back(u.userId);
    return ids;
  }
  // Refused and malformed packets log one warning with this word, ignored ones none, so the count
  // tells the two apart.
  int dropWarnings() const { return log.count("dropped:", rtcbase::LS_WARNING); }

  // Construction runs from here down and destruction back up: the base library is up before the
  // log and the list and goes last, and the listener outlives the list that calls it.
  zmttest::BaseLibrary base;
  zmttest::LogCapture log;
  UserEventListener listener;
  UserManagerImp users;
};

TEST_F(UserListTest, ListFillsWithoutNotifyingBeforeTheJoin) {
  feedThree();
  zmttest::drainMainThread();
  EXPECT_EQ(3u, users.getParticipantsCount());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), participantIds());
  EXPECT_EQ(0u, listener.events.size());
  EXPECT_TRUE(users.hasUser("me"));
  EXPECT_TRUE(users.hasUser("b"));
  EXPECT_FALSE(users.hasUser("zz"));
  const User& b = users.getUser("b");
  EXPECT_EQ("Bob", b.userName);
  EXPECT_EQ("db", b.userData);
  EXPECT_EQ(3, b.nodeId);
  EXPECT_EQ("c", users.getUserByNodeId(4).userId);
  EXPECT_EQ("me", users.getUserByNodeId(kSelfNode).userId);
  EXPECT_FALSE(users.getUserByNodeId(0).isValid());
  EXPECT_FALSE(users.getUserByNodeId(9).isValid());
  EXPECT_EQ("db", users.GetUserData("b"));
  EXPECT_EQ("mine", users.GetUserData("me"));
}

TEST_F(UserListTest, HasBitsFollowTheAnnouncedDevices) {
  struct Row {
    int webcams, speakers, desktops;
    uint32_t status;
  };
  // A bit tells that at least one device of a kind exists: two webcams set kHasCamera once, a
  // speakers entry sets kHasMicrophone, and two desktops leave the status 0.
  const Row rows[] = {{2, 0, 0, UserStatus::kHasCamera},
                      {0, 0, 2, 0},
                      {0, 1, 0, UserStatus::kHasMicrophone},
                      {1, 2, 1, UserStatus::kHasCamera | UserStatus::kHasMicrophone}};
  int node = 10;
  for (const Row& r : rows) {
    std::string id = "u" + std::to_string(node);
    feed(room_pdu::USER_INFO_MSG, userInfoBody({{id, id, node, "", r.webcams, r.speakers, r.desktops}}));
    EXPECT_EQ(r.status, users.getUser(id).status.value) << id;
    ++node;
  }
}

TEST_F(UserListTest, OwnEntryIsSkipped) {
  // The packet gives the own id another name and node 7, next to a new user: just that entry is
  // passed over, and a is still added.
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"me", "Other Me", 7, "x", 1, 1, 0}, {"a", "Ann", 2, "", 0, 0, 0}}));
  EXPECT_EQ(1u, users.getParticipantsCount());
  EXPECT_EQ("Me", users.getUser("me").userName);
  EXPECT_EQ(kSelfNode, users.getUser("me").nodeId);
  EXPECT_EQ(1, log.count("UserList must not constain self."));
}

TEST_F(UserListTest, ReannouncedUserMovesToItsNewNode) {
  feedThree();
  // The same id under node 8 is a move, not a fourth user: node 3 must stop naming b, or packets
  // from whoever gets that number next would be taken for b's.
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"b", "Bob", 8, "db", 0, 0, 0}}));
  EXPECT_FALSE(users.getUserByNodeId(3).isValid());
  EXPECT_EQ("b", users.getUserByNodeId(8).userId);
  EXPECT_EQ(3u, users.getParticipantsCount());
}

// After a restart of the room server the members come back under node
// numbers of the new server, maybe each other's old ones: a node names
// nobody until the new list does, and what waited for it runs then, in order.
TEST_F(UserListTest, RejoinForgetsTheOldNodesAndHoldsWhatWaitsForTheNewList) {
  feedThree();  // a 2, b 3, c 4
  std::vector<std::string> ran;
  // Node 2 is already named, so the answer is false and the action is neither run nor kept; the
  // caller has to act itself.
  EXPECT_FALSE(users.holdUntilNamed(2, [&] { ran.push_back("now"); }));

  users.KeepUsersForRejoin(60000);
  EXPECT_FALSE(users.getUserByNodeId(2).isValid());
  EXPECT_FALSE(users.getUserByNodeId(3).isValid());
  EXPECT_EQ(3u, users.getParticipantsCount());  // kept, by id
  EXPECT_EQ("me", users.getUserByNodeId(kSelfNode).userId);

  // Heard from the new server before its list: a is at 3 now, b at 2.
  EXPECT_TRUE(users.holdUntilNamed(3, [&] { ran.push_back("a:" + users.getUserByNodeId(3).userId); }));
  EXPECT_TRUE(users.holdUntilNamed(3, [&] { ran.push_back("a again"); }));
  // Each of these look-ups happens when the action runs, so "b:b" also proves that the entry is in
  // place first; run too early it would leave "b:".
  EXPECT_TRUE(users.holdUntilNamed(2, [&] { ran.push_back("b:" + users.getUserByNodeId(2).userId); }));
  EXPECT_TRUE(users.holdUntilNamed(7, [&] { ran.push_back("gone"); }));
  EXPECT_TRUE(ran.empty());

  // Naming node 2 releases what waits for 2 alone; both actions for 3 stay held until a is listed,
  // then run in the order they were given.
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"b", "Bob", 2, "db", 0, 0, 0}}));
  EXPECT_EQ((std::vector<std::string>{"b:b"}), ran);
  feed(room_pdu::USER_MSG, userMsgBody(7, room_pdu::leave), 7);  // what waited for a leaver goes
  // Node 7 is named here too, by a new user, and "gone" still must not run: it was meant for the
  // member that left.
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"a", "Ann", 3, "da", 0, 0, 0}, {"z", "Zed", 7, "", 0, 0, 0}}));
  EXPECT_EQ((std::vector<std::string>{"b:b", "a:a", "a again"}), ran);
  EXPECT_EQ("a", users.getUserByNodeId(3).userId);
  EXPECT_EQ("b", users.getUserByNodeId(2).userId);

  // A second rejoin drops what still waited from the one before.
  users.KeepUsersForRejoin(60000);
  EXPECT_TRUE(users.holdUntilNamed(5, [&] { ran.push_back("stale"); }));
  users.KeepUsersForRejoin(60000);
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"c", "Cy", 5, "dc", 0, 0, 0}}));
  EXPECT_EQ(3u, ran.size());
  EXPECT_EQ(0, dropWarnings());
}

TEST_F(UserListTest, WaitsForOneNodeAreBounded) {
  int ran = 0;
  // The five calls past the limit are answered true as well, though their number is missing from
  // ran afterwards: true tells the caller not to act now and is no promise that the action will
  // run.
  for (size_t i = 0; i < UserManagerImp::kMaxHeldPerNode + 5; ++i)
    EXPECT_TRUE(users.holdUntilNamed(9, [&] { ++ran; }));
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"n", "Nine", 9, "", 0, 0, 0}}));
  EXPECT_EQ(static_cast<int>(UserManagerImp::kMaxHeldPerNode), ran);
}

// One call on the list a, b, c. countAfter is the number of users appended, not the size of the
// vector: {2, 10, true} finds x there, adds c and gives count 1.
struct PageRow {
  uint32_t begin;
  uint32_t count;
  bool prefilled;
  std::vector<std::string> ids;  // the whole vector afterwards
  uint32_t countAfter;
};

void PrintTo(const PageRow& r, std::ostream* os) {
  *os << "from " << r.begin << " count " << r.count << (r.prefilled ? " appended" : "");
}

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in a second Test base.
class UserListPaging : public UserListTest, public ::testing::WithParamInterface<PageRow> {};

TEST_P(UserListPaging, AppendsTheWantedSlice) {
  feedThree();
  const PageRow& row = GetParam();
  std::vector<User> list;
  if (row.prefilled) list.push_back(User("x", "X"));
  uint32_t count = row.count;
  EXPECT_EQ(0, users.getParticipants(row.begin, count, list));
  EXPECT_EQ(row.countAfter, count);
  std::vector<std::string> ids;
  for (auto& u : list) ids.push_back(u.userId);
  EXPECT_EQ(row.ids, ids);
}

INSTANTIATE_TEST_SUITE_P(Table, UserListPaging,
                         ::testing::Values(PageRow{0, 10, false, {"a", "b", "c"}, 3},
                                           PageRow{1, 1, false, {"b"}, 1},
                                           PageRow{1, 10, false, {"b", "c"}, 2},
                                           PageRow{3, 5, false, {}, 0},
                                           PageRow{7, 5, true, {"x"}, 0},
                                           PageRow{0, 0, false, {}, 0},
                                           PageRow{2, 10, true, {"x", "c"}, 1}));

TEST_F(UserListTest, LeaveReportsStatusZeroThenTheUserAsItWas) {
  feedThree();
  users.UpdateUserCameraStatus("b", UserStatus(UserStatus::kCameraOn | UserStatus::kHasCamera));
  zmttest::drainMainThread();
  listener.events.clear();
  feed(room_pdu::USER_MSG, userMsgBody(3, room_pdu::leave), 3);
  zmttest::drainMainThread();
  auto events = listener.events.all();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("onUserStatusNotify", events[0].method);
  EXPECT_EQ(0u, events[0].status);
  EXPECT_EQ("b", events[0].fromId);
  EXPECT_EQ("onUserLeaveNotify", events[1].method);
  EXPECT_EQ("b", events[1].user.userId);
  EXPECT_EQ(UserStatus::kCameraOn | UserStatus::kHasCamera, events[1].user.status.value);
  EXPECT_EQ(2u, users.getParticipantsCount());
  EXPECT_FALSE(users.getUserByNodeId(3).isValid());

  // A kick-off acknowledgement relayed by the server, and a leave of an unknown node.
  feed(room_pdu::USER_MSG, userMsgBody(4, room_pdu::kickoff), 0);
  feed(room_pdu::USER_MSG, userMsgBody(9, room_pdu::leave), 9);
  zmttest::drainMainThread();
  // Two more events, from the kick of c; the leave of the unknown node 9 adds neither an event nor
  // a warning.
  EXPECT_EQ(4u, listener.events.size());
  EXPECT_EQ((std::vector<std::string>{"a"}), participantIds());
  EXPECT_EQ(0, dropWarnings());
}

// Packets the list refuses: nothing changes, one warning each.
struct RefusedRow {
  const char* name;
  int type;
  std::string body;
  int src;
  int dst;
};

void PrintTo(const RefusedRow& r, std::ostream* os) { *os << r.name; }

class UserListRefused : public UserListTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(UserListRefused, ChangesNothingAndWarnsOnce) {
  feedThree();
  zmttest::drainMainThread();
  listener.events.clear();
  const RefusedRow& row = GetParam();
  feed(row.type, row.body, row.src, row.dst);
  zmttest::drainMainThread();
  EXPECT_EQ(0u, listener.events.size());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), participantIds());
  EXPECT_EQ("db", users.getUser("b").userData);
  EXPECT_EQ(1, dropWarnings());
}

// Cut inside its last field.
std::string truncated(const std::string& body) { return body.substr(0, body.size() - 2); }

// The first rows are well formed but break the rules on who may say what to whom, such as a kick
// whose operator 3 is not its source 2. From user_msg_without_opt on, the sender is acceptable and
// the body is not. In user_msg_truncated the value 1234567 takes more than two bytes, so cutting
// two leaves the field unfinished.
INSTANTIATE_TEST_SUITE_P(
    Table, UserListRefused,
    ::testing::Values(
        RefusedRow{"list_from_a_peer", room_pdu::USER_INFO_MSG, userInfoBody({{"z", "Zed", 9, "", 0, 0, 0}}), 2,
                   kSelfNode},
        RefusedRow{"leave_of_another_user", room_pdu::USER_MSG, userMsgBody(3, room_pdu::leave), 2, kSelfNode},
        RefusedRow{"kick_ack_of_another_user", room_pdu::USER_MSG, userMsgBody(3, room_pdu::kickoff), 4, kSelfNode},
        RefusedRow{"server_kickoff_naming_another_node", room_pdu::USER_MSG, userMsgBody(3, room_pdu::server_kickoff),
                   0, kSelfNode},
        RefusedRow{"server_kickoff_from_a_peer", room_pdu::USER_MSG,
                   userMsgBody(kSelfNode, room_pdu::server_kickoff), 2, kSelfNode},
        RefusedRow{"own_leave_from_a_peer", room_pdu::USER_MSG, userMsgBody(kSelfNode, room_pdu::leave), 2,
                   kSelfNode},
        RefusedRow{"kick_with_dst_0", room_pdu::USER_INDICTION, kickBody(2, 2), 2, 0},
        RefusedRow{"kick_with_operator_not_src", room_pdu::USER_INDICTION, kickBody(3, 2), 2, kSelfNode},
        RefusedRow{"kick_without_room_operator", room_pdu::USER_INDICTION, kickBody(2, 2), 2, kSelfNode},
        RefusedRow{"someone_elses_user_data", room_pdu::UPDATE_USER_DATA_MSG, userDataBody(3, "forged"), 2,
                   kSelfNode},
        RefusedRow{"user_msg_without_opt", room_pdu::USER_MSG, userMsgBody(3, 0), 3, kSelfNode},
        RefusedRow{"user_msg_with_unknown_opt", room_pdu::USER_MSG, userMsgBody(3, 7), 3, kSelfNode},
        RefusedRow{"user_msg_truncated", room_pdu::USER_MSG, truncated(userMsgBody(3, room_pdu::leave, 1234567)), 3,
                   kSelfNode},
        RefusedRow{"list_entry_without_name", room_pdu::USER_INFO_MSG, userInfoWithoutName("z", 9), 0, kSelfNode},
        RefusedRow{"list_entry_without_node", room_pdu::USER_INFO_MSG, userInfoBody({{"z", "Zed", 0, "", 0, 0, 0}}),
                   0, kSelfNode},
        RefusedRow{"list_garbage", room_pdu::USER_INFO_MSG, std::string("\x0a\xff\xff\xff", 4), 0, kSelfNode},
        RefusedRow{"user_data_without_data", room_pdu::UPDATE_USER_DATA_MSG, userDataWithoutData(3), 3, kSelfNode},
        RefusedRow{"indiction_inner_garbage", room_pdu::USER_INDICTION, indictionBody(2, room_pdu::USER_MSG, "\x08"),
                   2, kSelfNode}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(UserListTest, IgnoredIndictionsAndTypesSayNothing) {
  feedThree();
  // The inner type decides: this body would ask for a kick-off, but marked PING it is not acted
  // on. The leave in the next packet has a handled type and is passed over for what it asks.
  feed(room_pdu::USER_INDICTION, indictionBody(2, room_pdu::PING, userMsgBody(kSelfNode, room_pdu::kickoff)), 2);
  feed(room_pdu::USER_INDICTION, indictionBody(2, room_pdu::USER_MSG, userMsgBody(kSelfNode, room_pdu::leave)), 2);
  feed(room_pdu::UPDATE_USER_STATUS_MSG, "junk", 2);
  zmttest::drainMainThread();
  EXPECT_EQ(0u, listener.events.size());
  EXPECT_EQ(0, dropWarnings());
  EXPECT_EQ(3u, users.getParticipantsCount());
}

TEST_F(UserListTest, UserDataChangesAreReportedOnce) {
  feedThree();
  feed(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(3, "new"), 3);
  feed(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(3, "new"), 3);  // equal: nothing
  feed(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(4, "srv"), 0);   // relayed by the server
  feed(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(kSelfNode, "echo"), kSelfNode);
  feed(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(9, "nobody"), 0);
  zmttest::drainMainThread();
  auto events = listener.events.all();
  // Five packets, two reports: the repeat, the own echo and the unknown node give none. The
  // unknown node is logged as not found, which does not count as dropped.
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("onUserDataNotify", events[0].method);
  EXPECT_EQ("new", events[0].data);
  EXPECT_EQ("b", events[0].fromId);
  EXPECT_EQ("srv", events[1].data);
  EXPECT_EQ("c", events[1].fromId);
  EXPECT_EQ("new", users.getUser("b").userData);
  EXPECT_EQ("mine", users.getSelfUserData());
  EXPECT_EQ(1, log.count("Not found  user, userId is empty, nodeid = 9"));
  EXPECT_EQ(0, dropWarnings());
}

TEST_F(UserListTest, PresenceBitsCopyOnlyTheirOwnBits) {
  feedThree();  // a has the camera bit from its webcam
  struct Row {
    const char* what;
    uint32_t given;
    uint32_t statusAfter;  // of a; 0 in the row: no post expected
    bool posts;
  };
  // The camera and microphone calls each own two bits, the has bit and the on bit; the screen call
  // owns one.
  const uint32_t cam = UserStatus::kHasCamera, camOn = UserStatus::kCameraOn;
  const uint32_t mic = UserStatus::kHasMicrophone, micOn = UserStatus::kMicrophoneOn;
  const uint32_t screen = UserStatus::kScreenOn;
  // The rows run in order on one user, each starting from the status the row before left. The
  // third passes microphone and screen bits to the camera call: masked, it equals the present cam
  // | camOn, so nothing changes and nothing is posted. The sixth passes 0 and clears just the two
  // camera bits, leaving mic | micOn | screen.
  const Row rows[] = {
      {"camera", cam, cam, false},                           // equal bits
      {"camera", cam | camOn, cam | camOn, true},            // only bit 28 differs
      {"camera", cam | camOn | mic | screen, cam | camOn, false},  // other bits ignored
      {"microphone", mic | micOn, cam | camOn | mic | micOn, true},
      {"screen", screen, cam | camOn | mic | micOn | screen, true},
      {"camera", 0, mic | micOn | screen, true},
      {"screen", 0, mic | micOn, true},
  };
  for (const Row& r : rows) {
    listener.events.clear();
    std::string what = r.what;
    if (what == "camera") users.UpdateUserCameraStatus("a", UserStatus(r.given));
    if (what == "microphone") users.UpdateUserMicrophoneStatus("a", UserStatus(r.given));
    if (what == "screen") users.UpdateUserScreenStatus("a", UserStatus(r.given));
    zmttest::drainMainThread();
    EXPECT_EQ(r.statusAfter, users.getUser("a").status.value) << what << " " << std::hex << r.given;
    auto events = listener.events.all();
    ASSERT_EQ(r.posts ? 1u : 0u, events.size()) << what << " " << std::hex << r.given;
    if (r.posts) {
      EXPECT_EQ("onUserStatusNotify", events[0].method);
      EXPECT_EQ(r.statusAfter, events[0].status);
      EXPECT_EQ("a", events[0].fromId);
    }
  }
  listener.events.clear();
  EXPECT_EQ(0, users.UpdateUserCameraStatus("nobody", UserStatus(cam)));
  zmttest::drainMainThread();
  EXPECT_EQ(0u, listener.events.size());
}

TEST_F(UserListTest, SelfDataAndStatusNeedAJoinedRoom) {
  // Without a room these two answer 1005, while the internal variant below goes straight to the
  // value: 1008 for empty data, 1021 for data equal to the present "mine".
  EXPECT_EQ(1005, users.updateSelfUserData("x"));
  EXPECT_EQ(1005, users.updateSelfUserStatus(UserStatus(0)));
  EXPECT_EQ(1004, users.updateUser(User("a", "A")));
  EXPECT_EQ(1008, users.UpdateSelfUserDataInternal(""));
  EXPECT_EQ(1021, users.UpdateSelfUserDataInternal("mine"));
  EXPECT_EQ(1, log.count("new userData isn't different from old userData."));
  EXPECT_FALSE(users.getHost().isValid());
}

TEST(UserListSelf, GettersBeforeTheJoinAnswerEmpty) {
  zmttest::BaseLibrary base;
  zmttest::LogCapture log;
  UserManagerImp users;
  EXPECT_FALSE(users.getSelfUser().isValid());
  EXPECT_EQ("", users.getSelfUserId());
  EXPECT_EQ(2, log.count("!m_self.isValid()"));
  EXPECT_EQ(0, users.selfNodeId());
  EXPECT_FALSE(users.getUser("x").isValid());
  EXPECT_EQ(1, log.count("Not found  user by userId:x"));
}

TEST_F(UserListTest, AnsweredReferencesOutliveTheEntry) {
  feedThree();
  // The getter answers a copy, so b and selfId stay readable after the leave removes the entry.
  // The 200 characters fed after it force a fresh allocation, which could overwrite freed memory
  // if the references pointed into the list.
  const User& b = users.getUser("b");
  const std::string& selfId = users.getSelfUserId();
  feed(room_pdu::USER_MSG, userMsgBody(3, room_pdu::leave), 3);
  feed(room_pdu::USER_INFO_MSG, userInfoBody({{"d", "Dee", 5, std::string(200, 'd'), 0, 0, 0}}));
  EXPECT_EQ("b", b.userId);
  EXPECT_EQ("Bob", b.userName);
  EXPECT_EQ("me", selfId);
  // Eight answers in a row are eight distinct copies.
  std::vector<const User*> answers;
  // Nodes 4 and 2 alternate, so a shared buffer would make all the answers name the last user. The
  // check covers kThreadCopyRing answers and no more: code that keeps a user across further
  // look-ups has to copy it.
  for (size_t i = 0; i < rtcimp::kThreadCopyRing; ++i) answers.push_back(&users.getUserByNodeId(i % 2 ? 2 : 4));
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(i % 2 ? "a" : "c", answers[i]->userId) << i;
}

// One writer runs against four readers. Each id is fixed to its node, n5 to 5, so a valid answer
// can be checked without knowing which users are listed at that moment.
TEST_F(UserListTest, LookupsRaceWithListChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int node = 2; node < 12; ++node) {
          const User& u = users.getUserByNodeId(node);
          // An invalid answer is fine, as the user may just have left; a valid one with another id
          // would mean a mixed-up entry. Mismatches are counted here and asserted once the threads
          // are joined.
          if (u.isValid() && u.userId != "n" + std::to_string(node)) ++mismatches;
          const User& v = users.getUser("n" + std::to_string(node));
          if (v.isValid() && v.nodeId != node) ++mismatches;
        }
        std::vector<User> list;
        uint32_t count = 100;
        users.getParticipants(0, count, list);
        if (count != list.size()) ++mismatches;
        users.hasUser("n3");
        users.getSelfUserId();
      }
    });
  }
  // The rounds walk over nodes 2 to 11, 30 times each. Every third round ends with a leave, and as
  // 3 and 10 share no factor, the leaves fall on all ten nodes, ten times each.
  for (int round = 0; round < 300; ++round) {
    int node = 2 + round % 10;
    std::string id = "n" + std::to_string(node);
    feed(room_pdu::USER_INFO_MSG, userInfoBody({{id, id, node, "d", 1, 1, 0}}));
    users.UpdateUserCameraStatus(id, UserStatus(UserStatus::kCameraOn));
    if (round % 3 == 0) feed(room_pdu::USER_MSG, userMsgBody(node, room_pdu::leave), node);
  }
  // The readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, mismatches.load());
  zmttest::drainMainThread();
}

}  // namespace
