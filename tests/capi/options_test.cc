// Options by value through the C interface: each option's C type by its
// table, and the options C cannot carry refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capiworld.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

TEST(CApiOptions, EngineOptionsByValueTakeTheirTablesCType) {
  // An int in, 1 or 0 back, for the one-byte yes/no options.
  const struct {
    int option, in, out;
  } flags[] = {{0, 7, 1}, {0, 0, 0}, {8, -1, 1}, {10, 1, 1}, {10, 0, 0}, {13, 256, 1}, {1000, 0, 0}};
  for (const auto& f : flags) {
    int value = f.in;
    ASSERT_EQ(zmt_engine_setOption(f.option, &value), 0) << f.option;
    int back = 42;
    ASSERT_EQ(zmt_engine_getOption(f.option, &back), 0) << f.option;
    EXPECT_EQ(back, f.out) << f.option << " set " << f.in;
  }
  // Integers and enumerations as int.
  for (const auto& i : {std::pair<int, int>{16, -25}, {6, 1}, {4, 4}, {2001, 9}}) {
    int value = i.second;
    ASSERT_EQ(zmt_engine_setOption(i.first, &value), 0) << i.first;
    if (i.first == 2001) continue;  // write only
    int back = 0;
    ASSERT_EQ(zmt_engine_getOption(i.first, &back), 0) << i.first;
    EXPECT_EQ(back, i.second) << i.first;
  }
  float rate = 1.5f;
  ASSERT_EQ(zmt_engine_setOption(15, &rate), 0);
  float rateBack = 0.0f;
  ASSERT_EQ(zmt_engine_getOption(15, &rateBack), 0);
  EXPECT_EQ(rateBack, 1.5f);
  ZMTCameraCapability cap = {1280, 720, 30};
  ASSERT_EQ(zmt_engine_setOption(1, &cap), 0);
  ZMTCameraCapability capBack = ZMT_CAMERACAPABILITY_INITIALIZER;
  ASSERT_EQ(zmt_engine_getOption(1, &capBack), 0);
  EXPECT_EQ(capBack.width, 1280);
  EXPECT_EQ(capBack.height, 720);
  EXPECT_EQ(capBack.maxFPS, 30);

  // Text options and unknown numbers: refused both ways, nothing changed.
  char text[64];
  unsigned int size = sizeof(text);
  ASSERT_EQ(zmt_engine_setOption2(22, "{\"ip_tag\":\"a\"}"), 0);
  for (int option : {7, 22, 2000, 23, 99, -1}) {
    int value = 1;
    EXPECT_EQ(zmt_engine_setOption(option, &value), 1008) << option;
    EXPECT_EQ(zmt_engine_getOption(option, &value), 1008) << option;
    EXPECT_EQ(value, 1) << option;
  }
  EXPECT_EQ(zmt_engine_getOption2(22, text, &size), 0);
  EXPECT_STREQ(text, "{\"ip_tag\":\"a\"}");
  // The text forms see what the value forms set.
  size = sizeof(text);
  ASSERT_EQ(zmt_engine_getOption2(16, text, &size), 0);
  EXPECT_STREQ(text, "-25");
  ASSERT_EQ(zmt_engine_setOption2(5, "true"), 0);
  int multi = 0;
  ASSERT_EQ(zmt_engine_getOption(5, &multi), 0);
  EXPECT_EQ(multi, 1);
  EXPECT_EQ(zmt_engine_setOption(5, nullptr), 1008);

  // Back to the defaults for the tests after this one (the base library's
  // options live as long as the process; the engine's go with it).
  int zero = 0;
  zmt_engine_setOption(6, &zero);
  zmt_engine_setOption(13, &zero);
  EXPECT_EQ(zmt_engine_uninit(), 0);
}

TEST(CApiOptions, RoomOptionsByValueTakeTheirTablesCType) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("options", "u1");
  const struct {
    int option, in, out;
  } values[] = {
      {2, 3, 1}, {2, 0, 0}, {9, 5, 1}, {0, 1, 1}, {1, 0, 0}, {3, 7, 7}, {4, 2500, 2500}, {8, 1, 1}, {10, -1, -1},
  };
  for (const auto& v : values) {
    int value = v.in;
    ASSERT_EQ(zmt_room_setOption(room, v.option, &value), 0) << v.option;
    int back = 42;
    ASSERT_EQ(zmt_room_getOption(room, v.option, &back), 0) << v.option;
    EXPECT_EQ(back, v.out) << v.option << " set " << v.in;
  }
  const struct {
    int option, rv;
  } refused[] = {{6, 1008}, {13, 1008}, {-3, 1008}, {5, 1004}, {11, 1015}};
  for (const auto& r : refused) {
    int value = 1;
    EXPECT_EQ(zmt_room_setOption(room, r.option, &value), r.rv) << r.option;
    EXPECT_EQ(zmt_room_getOption(room, r.option, &value), r.rv) << r.option;
  }
  ASSERT_EQ(zmt_room_setOption2(room, 6, "OPUS"), 0);
  char text[16];
  unsigned int size = sizeof(text);
  ASSERT_EQ(zmt_room_getOption2(room, 6, text, &size), 0);
  EXPECT_STREQ(text, "OPUS");
  size = sizeof(text);
  ASSERT_EQ(zmt_room_getOption2(room, 3, text, &size), 0);
  EXPECT_STREQ(text, "7");
}

}  // namespace
