/*
 * Checks the value behaviour of MediaId: which ids count as valid, how one prints, and how ids
 * compare. The set in the last test relies on the same ordering that it verifies.
 */
#include <gtest/gtest.h>

#include <set>

#include "zmtbase/mediaid.h"

namespace {

using rtcimp::MediaId;

TEST(MediaIdTest, DefaultAndValidity) {
  MediaId d;
  EXPECT_EQ(0, d.nodeId);
  EXPECT_TRUE(d.id.empty());
  EXPECT_EQ(0, d.kind);
  struct Case {
    MediaId id;
    bool valid;
  };
  // Validity needs a nonzero node and a nonempty id. A negative node and kind 0 both pass.
  for (const Case& c : {Case{MediaId(), false}, Case{MediaId(0, "cam", 2), false}, Case{MediaId(3, "", 2), false},
                        Case{MediaId(3, "cam", 2), true}, Case{MediaId(-1, "cam", 0), true}}) {
    EXPECT_EQ(c.valid, c.id.isValid()) << c.id.toString();
  }
}

TEST(MediaIdTest, TextEqualityAndOrder) {
  EXPECT_EQ("MediaId[7:u1_cam:2]", MediaId(7, "u1_cam", 2).toString());
  EXPECT_EQ(MediaId(1, "a", 1), MediaId(1, "a", 1));
  EXPECT_NE(MediaId(1, "a", 1), MediaId(1, "a", 2));
  EXPECT_NE(MediaId(1, "a", 1), MediaId(2, "a", 1));
  EXPECT_NE(MediaId(1, "a", 1), MediaId(1, "b", 1));
  // The node is compared first, then the kind, then the id, so (1, "b", 1) sorts before (1, "a",
  // 3).
  std::set<MediaId> set{MediaId(2, "a", 1), MediaId(1, "b", 1), MediaId(1, "a", 3), MediaId(1, "a", 1)};
  std::vector<MediaId> order(set.begin(), set.end());
  EXPECT_EQ((std::vector<MediaId>{MediaId(1, "a", 1), MediaId(1, "b", 1), MediaId(1, "a", 3), MediaId(2, "a", 1)}),
            order);
}

}  // namespace
