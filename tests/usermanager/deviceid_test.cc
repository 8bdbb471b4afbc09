// The device-id map: room-wide ids in, announced ids out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "compatibility/deviceidcompatibilitymanager.h"

namespace {

using rtcimp::DeviceIdCompatibilityManager;

// One step against a fresh map: "new" is convertToNewId, "orig" convertToOriginalId.
struct Step {
  const char* op;
  const char* userId;
  const char* deviceId;
  const char* expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeviceIdTable : public ::testing::TestWithParam<Case> {};

TEST_P(DeviceIdTable, Answers) {
  DeviceIdCompatibilityManager map;
  int i = 0;
  for (const Step& s : GetParam().steps) {
    std::string got = std::string(s.op) == "new" ? map.convertToNewId(s.userId, s.deviceId)
                                                  : map.convertToOriginalId(s.userId, s.deviceId);
    EXPECT_EQ(s.expected, got) << "step " << i << ": " << s.op << "(" << s.userId << ", " << s.deviceId << ")";
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceIdTable,
    ::testing::Values(
        Case{"bare_id_widened_and_narrowed", {{"new", "u1", "cam1", "u1_cam1"}, {"orig", "u1", "u1_cam1", "cam1"}}},
        Case{"id_with_underscore_kept", {{"new", "u1", "u1_cam1", "u1_cam1"}, {"orig", "u1", "u1_cam1", "u1_cam1"}}},
        Case{"unseen_id_with_underscore_answers_itself",
             {{"orig", "u2", "u2_mic", "u2_mic"}, {"orig", "u2", "u2_mic", "u2_mic"}}},
        // Mended: a never-announced bare id is answered unchanged and not kept
        // (it used to answer "" and keep answering "").
        Case{"unseen_bare_id_answers_itself",
             {{"orig", "u1", "cam9", "cam9"}, {"orig", "u1", "cam9", "cam9"}, {"new", "u1", "cam9", "u1_cam9"},
              {"orig", "u1", "u1_cam9", "cam9"}, {"orig", "u1", "cam9", "cam9"}}},
        Case{"empty_device_id", {{"new", "u1", "", "u1_"}, {"orig", "u1", "u1_", ""}, {"orig", "u1", "", ""}}},
        Case{"user_id_with_underscore", {{"new", "a_b", "cam", "a_b_cam"}, {"orig", "a_b", "a_b_cam", "cam"}}},
        Case{"two_users_same_bare_id",
             {{"new", "u1", "cam", "u1_cam"}, {"new", "u2", "cam", "u2_cam"}, {"orig", "u1", "u1_cam", "cam"},
              {"orig", "u2", "u2_cam", "cam"}}},
        Case{"announced_twice_same_answer",
             {{"new", "u1", "cam1", "u1_cam1"}, {"new", "u1", "cam1", "u1_cam1"}, {"orig", "u1", "u1_cam1", "cam1"}}},
        // An announced id with a '_' of its own keeps its owner: the rest is escaped.
        Case{"announced_id_with_underscore_keeps_its_owner",
             {{"new", "u1", "cam_1", "u1_cam%5F1"}, {"orig", "u1", "u1_cam%5F1", "cam_1"}}},
        // User a's device b_c and user b's device c are two devices.
        Case{"pairs_that_join_alike_stay_apart",
             {{"new", "a", "b_c", "a_b%5Fc"}, {"new", "b", "c", "b_c"}, {"orig", "a", "a_b%5Fc", "b_c"},
              {"orig", "b", "b_c", "c"}}},
        // A peer naming its device after another user does not make it theirs.
        Case{"a_peer_cannot_choose_the_owner", {{"new", "u1", "u2_cam", "u1_u2%5Fcam"}, {"orig", "u1", "u1_u2%5Fcam", "u2_cam"}}},
        Case{"percent_is_escaped_too",
             {{"new", "u1", "50%_off", "u1_50%25%5Foff"}, {"orig", "u1", "u1_50%25%5Foff", "50%_off"}}},
        // Not recorded (a fresh room object): the escaped rest is read back.
        Case{"unseen_escaped_id_is_read_back", {{"orig", "a", "a_b%5Fc", "b_c"}, {"orig", "a", "a_b%5Fx%", "a_b%5Fx%"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DeviceIdMap, TheDeviceBehindATextIsItsPair) {
  DeviceIdCompatibilityManager map;
  DeviceIdCompatibilityManager::DeviceKey key;
  EXPECT_FALSE(map.deviceOf("a_b%5Fc", &key));
  const std::string a = map.convertToNewId("a", "b_c"), b = map.convertToNewId("b", "c");
  ASSERT_NE(a, b);
  ASSERT_TRUE(map.deviceOf(a, &key));
  EXPECT_EQ((DeviceIdCompatibilityManager::DeviceKey{"a", "b_c"}), key);
  ASSERT_TRUE(map.deviceOf(b, &key));
  EXPECT_EQ((DeviceIdCompatibilityManager::DeviceKey{"b", "c"}), key);
  // The owner read off each text is the user that announced it.
  for (const std::string& text : {a, b}) EXPECT_EQ(text == a ? "a" : "b", text.substr(0, text.rfind('_')));
}

TEST(DeviceIdMap, ConcurrentConvertersAgree) {
  DeviceIdCompatibilityManager map;
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&map, &answers, t] {
      for (int i = 0; i < 500; ++i) {
        std::string id = "dev" + std::to_string(i);
        map.convertToNewId("u" + std::to_string(i % 4), id);
        answers[t] = map.convertToOriginalId("u0", "u0_dev0");
        map.convertToOriginalId("x", "x_" + id);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto& a : answers) EXPECT_EQ("dev0", a);
}

}  // namespace
