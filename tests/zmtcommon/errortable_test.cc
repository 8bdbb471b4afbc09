/*
 * Holds the error table to its row count, unique codes and order, and holds
 * IZMTEngine::getErrorMessage to the same rows, to texts spelled out here, to an empty answer for
 * codes without a text, and to the same answer on a second thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "izmtengine.h"
#include "zmtcommon/errortable.h"

using qorin::zmt::IZMTEngine;

namespace {

TEST(ErrorTable, HoldsSixtySixUniqueRowsEngineCodesFirst) {
  const auto& rows = rtcimp::errorTable();
  ASSERT_EQ(rows.size(), 66u);
  std::set<int> codes;
  for (const auto& r : rows) {
    EXPECT_TRUE(codes.insert(r.code).second) << r.code;
    EXPECT_EQ(IZMTEngine::getErrorMessage(r.code), r.text);
  }
  EXPECT_EQ(rows.front().code, 1001);
  // Indexes 0 to 26 are the 27 engine codes, so index 27 opens the other 39 rows.
  EXPECT_EQ(rows[26].code, 1034);
  EXPECT_EQ(rows[27].code, 401);
  EXPECT_EQ(rows.back().code, 807);
}

TEST(ErrorTable, TextsAsStored) {
  // Compared character by character: the odd spellings and the trailing space of 601 belong to the
  // stored text.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {601, "app room id invalid "},
      {1011, "cann't found"},
      {1028, "publish or priview or setOption(eo_camera_capability_default) not support resolution"},
      {1008, "illegal argument"},
      {1014, "time out"},
      {1015, "instance is in wrong status"},
      {602, "authentication failed"},
      {804, "duplicate userid join, kick off prejoin user"},
      {1026, "mcu_url is empty in Cluster version mcu"},
      {434, "outgoing assistant stream connect failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(IZMTEngine::getErrorMessage(c.code), c.text) << c.code;
}

TEST(ErrorTable, CodesWithoutTextGiveEmpty) {
  // -1008 gives nothing although 1008 has a text: the sign is not dropped.
  for (int code : {0, -1, -1008, 1010, 1012, 1013, 1022, 1023, 1024, 1080, 1081, 1082, 403, 999999}) {
    EXPECT_EQ(IZMTEngine::getErrorMessage(code), "") << code;
  }
}

TEST(ErrorTable, SameOnAnyThread) {
  std::string other;
  std::thread t([&] { other = IZMTEngine::getErrorMessage(1016); });
  t.join();
  EXPECT_EQ(other, "network failure");
}

}  // namespace
