// The chat module bound to no room: received messages, the history's reads
// and bounds, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chat/chatimp.h"
#include "chatlistener.h"
#include "logcapture.h"
#include "mainloop.h"
#include "room_cmd.pb.h"
#include "userlisttestutil.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"
#include "zmtbase/rtthread.h"

namespace {

using chattest::ChatListener;
using qorin::zmt::Message;
using rtcimp::ChatImp;
using userlisttest::textBody;

// Members are destroyed in reverse order, so chat goes before the listener it may point to, and
// the base library outlives them both.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null first argument stands for no room. The main thread comes last, so messages are
    // delivered on the thread that runs the test.
    chat.init(nullptr, rtcbase::RtThread::sdkThread(), rtcbase::RtThread::mainThread());
    chat.setListener(&listener);
  }
  void TearDown() override {
    // The listener is detached before uninit, so closing the module has nobody left to call.
    chat.setListener(nullptr);
    chat.uninit();
  }

  // Node 5 is the sender unless a test names another; no user list is bound that could give it a
  // user id.
  void receivePublic(const std::string& body, int src = 5) { chat.onMessage(room_pdu::PUBLIC_TEXT_MSG, 0, src, 0, body); }
  // m1, m2, m3 with timestamps 101, 102, 103.
  void receiveThree() {
    for (int i = 1; i <= 3; ++i) receivePublic(textBody("m" + std::to_string(i), 100 + i));
  }
  // Reduces messages to their texts, in order, so that a whole slice can be compared in one
  // expectation.
  std::vector<std::string> texts(const std::vector<Message>& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m.message);
    return out;
  }

  zmttest::BaseLibrary base;
  zmttest::LogCapture log;
  ChatListener listener;
  ChatImp chat;
};

TEST_F(ChatTest, ReceivedPublicMessageIsDeliveredAndKept) {
  // Read in whole seconds before the first message goes in, so the module's own stamp can't be
  // smaller. The upper bound of five seconds more leaves room for a slow machine.
  const int before = static_cast<int>(CRtTimeValue::GetTimeOfDay().GetSec());
  receivePublic(textBody("hello", 0, false));  // no timestamp
  receivePublic(textBody("stamped", 4242));
  ASSERT_TRUE(listener.events.waitCount(2));
  auto events = listener.events.all();
  EXPECT_TRUE(events[0].isPublic);
  EXPECT_EQ(std::this_thread::get_id(), events[0].thread);  // the signal thread is the main thread here
  EXPECT_EQ("hello", events[0].message.message);
  EXPECT_EQ("", events[0].message.fromId);  // no list: an unlisted sender
  EXPECT_GE(events[0].message.timestamp, before);
  EXPECT_LE(events[0].message.timestamp, before + 5);
  EXPECT_EQ(4242, events[1].message.timestamp);

  std::vector<Message> history;
  // count goes in as the number wanted and comes back as the number found: 10 in, 2 out.
  uint32_t count = 10;
  ASSERT_EQ(0, chat.getPublicHistoryMessage(false, 0, count, history));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(events[0].message.timestamp, history[0].timestamp);  // the same time delivered and stored
  EXPECT_EQ("stamped", history[1].message);
}

TEST_F(ChatTest, RefusedMessagesAreNeitherDeliveredNorKept) {
  receivePublic(userlisttest::userDataWithoutData(3));                       // not a TextMsg: no content
  receivePublic(textBody("", 5).substr(0, 1));                               // truncated
  chat.onMessage(room_pdu::PRIVATE_TEXT_MSG, 0, 5, 0, textBody("pm", 9));    // not for the own node
  chat.onMessage(room_pdu::PUBLIC_DATA, 0, 5, 0, textBody("other type", 9));  // not chat
  // A delivery would wait in the main thread's queue, so the queue is emptied first. Without this,
  // zero events would prove nothing.
  zmttest::drainMainThread();
  EXPECT_EQ(0u, listener.events.size());
  std::vector<Message> history;
  uint32_t count = 10;
  ASSERT_EQ(0, chat.getPublicHistoryMessage(true, 0, count, history));
  EXPECT_EQ(0u, count);
  // Four messages were refused but three warnings are expected: one kind of refusal is silent.
  EXPECT_EQ(3, log.count("dropped:", rtcbase::LS_WARNING));
}

// One read of the history m1, m2, m3 and what it must give. begin counts from the end that
// newestFirst chooses: with newestFirst set and begin 1, m3 is skipped and m2, m1 follow.
struct HistoryRow {
  bool newestFirst;
  uint32_t begin;
  uint32_t count;
  std::vector<std::string> texts;
};

// googletest finds this by argument-dependent lookup and prints the row with it when a case fails,
// so it has to stay in the namespace of HistoryRow.
void PrintTo(const HistoryRow& r, std::ostream* os) {
  *os << (r.newestFirst ? "newest" : "oldest") << " first from " << r.begin << " count " << r.count;
}

class ChatHistory : public ChatTest, public ::testing::WithParamInterface<HistoryRow> {};

TEST_P(ChatHistory, ReadsTheWantedSlice) {
  receiveThree();
  const HistoryRow& row = GetParam();
  // The empty id stands for the public read, the other two for private reads. All three must give
  // the same texts, so a private read here doesn't filter by the id it is given.
  for (const char* id : {"", "anyone", "dummyUserId_qorin_zmt_publicchat"}) {
    std::vector<Message> list{Message()};  // cleared by the read
    // Set anew for each id, because the read before has overwritten it with the number it found.
    uint32_t count = row.count;
    int rv = *id ? chat.getPrivateHistoryMessage(id, row.newestFirst, row.begin, count, list)
                 : chat.getPublicHistoryMessage(row.newestFirst, row.begin, count, list);
    ASSERT_EQ(0, rv) << id;
    EXPECT_EQ(row.texts, texts(list)) << id;
    EXPECT_EQ(row.texts.size(), count) << id;
  }
}

// The rows with begin 3 or 9 start at or past the end of three messages, and the last asks for
// none. Each is a successful read of an empty list, not an error.
INSTANTIATE_TEST_SUITE_P(Table, ChatHistory,
                         ::testing::Values(HistoryRow{false, 0, 10, {"m1", "m2", "m3"}},
                                           HistoryRow{true, 0, 10, {"m3", "m2", "m1"}},
                                           HistoryRow{true, 1, 10, {"m2", "m1"}},
                                           HistoryRow{true, 0, 2, {"m3", "m2"}},
                                           HistoryRow{false, 1, 1, {"m2"}},
                                           HistoryRow{false, 3, 10, {}},
                                           HistoryRow{true, 3, 10, {}},
                                           HistoryRow{true, 9, 10, {}},
                                           HistoryRow{false, 0, 0, {}}));

TEST_F(ChatTest, HistoryReadsCheckTheIdAndTheJoin) {
  receiveThree();
  std::vector<Message> list;
  uint32_t count = 10;
  // An empty id is refused even though the history holds messages, and the check belongs to the
  // private read alone.
  EXPECT_EQ(1008, chat.getPrivateHistoryMessage("", false, 0, count, list));
  // uninit closes the history, so both kinds of read now fail with 1011 instead of giving an empty
  // list.
  chat.uninit();
  count = 10;
  EXPECT_EQ(1011, chat.getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(1011, chat.getPrivateHistoryMessage("x", false, 0, count, list));
  receivePublic(textBody("after leave", 1));  // raced with the leave: not kept
  chat.init(nullptr, rtcbase::RtThread::sdkThread(), rtcbase::RtThread::mainThread());
  count = 10;
  // Zero shows two things: the three messages from before uninit are gone, and the late one was
  // not saved up for the new history.
  ASSERT_EQ(0, chat.getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(0u, count);
  // A second init keeps an open history.
  receiveThree();
  // There is no uninit before this init, so the three messages just received must survive it.
  chat.init(nullptr, rtcbase::RtThread::sdkThread(), rtcbase::RtThread::mainThread());
  count = 10;
  ASSERT_EQ(0, chat.getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(3u, count);
}

TEST_F(ChatTest, SendsNeedAJoinedRoom) {
  EXPECT_EQ(1005, chat.sendPublicMessage("x"));
  EXPECT_EQ(1005, chat.sendPrivateMessage("x", "someone"));
  std::vector<Message> list;
  uint32_t count = 10;
  // A refused send must leave no trace in the sender's own history either.
  ASSERT_EQ(0, chat.getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(0u, count);
}

// A full history drops its oldest entry for each new one, which a long
// meeting reaches in its ordinary course: said once, at info, when the first
// entry goes, and again only in a history opened anew.
TEST_F(ChatTest, AFullHistoryKeepsTheNewestTenThousandAndSaysSoOnce) {
  // Without a listener the thousands of messages are stored but not recorded as events, which this
  // test has no use for.
  chat.setListener(nullptr);
  const std::string line = "reach max history messages!";
  // 12345 messages into 10000 places drop the first 2345, so the oldest one left is t2346.
  const int total = 12345;
  for (int i = 1; i <= total; ++i) {
    receivePublic(textBody("t" + std::to_string(i), i));
    // At exactly kMaxHistory messages the history is full but nothing has been dropped, so the
    // line must not be there yet.
    if (i == static_cast<int>(ChatImp::kMaxHistory)) {
      EXPECT_EQ(0, log.count(line)) << "not full before";
    }
  }
  std::vector<Message> list;
  // More than the history can hold, so that the bound on the result is the history's and not the
  // request's.
  uint32_t count = 20000;
  ASSERT_EQ(0, chat.getPublicHistoryMessage(false, 0, count, list));
  ASSERT_EQ(ChatImp::kMaxHistory, count);
  EXPECT_EQ("t2346", list.front().message);
  EXPECT_EQ("t12345", list.back().message);
  // One line at info and one at any level together mean that the line was not logged at another
  // level as well.
  EXPECT_EQ(1, log.count(line, rtcbase::LS_INFO));
  EXPECT_EQ(1, log.count(line));
  EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());

  // A new join opens a new history: filled again, it says so again.
  chat.uninit();
  chat.init(nullptr, rtcbase::RtThread::sdkThread(), rtcbase::RtThread::mainThread());
  // The loop includes its bound and so sends kMaxHistory + 1 messages, the fewest that push one
  // out.
  for (size_t i = 0; i <= ChatImp::kMaxHistory; ++i) receivePublic(textBody("u" + std::to_string(i), 1));
  // The log was not cleared in between: two is one line for each of the two histories.
  EXPECT_EQ(2, log.count(line, rtcbase::LS_INFO));
}

}  // namespace
