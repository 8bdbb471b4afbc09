// The edge rules of the screen family of the C interface, with two
// participants' rooms of the in-process deployment under an Xvfb of the
// test's own: the three cached window lists, the counts' answers to bad
// handles, the reports' texts, and no display at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capiworld.h"
#include "imscreen.h"
#include "wait.h"
#include "xvfb/xvfb.h"
#include "zmtcapi.h"

namespace screen_test {

using namespace capitest;

namespace {

// Counts the logged calls of one method that came with this handle, since the log holds the calls
// of both participants. An empty text matches any call; otherwise the call's text, such as a
// shared window's id, must be equal.
int ownCalls(const std::string& method, const void* handle, const std::string& text = "") {
  int n = 0;
  for (const CCall& c : calls().calls(method))
    if (c.handle == handle && (text.empty() || c.text == text)) ++n;
  return n;
}

// The count runs over the whole log, so n is a running total: a call already logged before the
// wait satisfies it at once, and more than n calls do too.
bool waitOwn(const std::string& method, const void* handle, int n, const std::string& text = "") {
  return zmttest::waitUntil([&] { return ownCalls(method, handle, text) >= n; }, 10000);
}

TEST(CScreen, CachedWindowListsAndTheReportsOfAShare) {
  zmttest::Xvfb xvfb({"640x480x24"});
  ASSERT_TRUE(xvfb.ok());
  // Made before the first count, because the list is fixed at that moment; the title is what finds
  // the window in it later.
  zmttest::TestWindow window(xvfb.display(), 0, 0, 200, 100, 0x00FF00, "zmt capi window");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("screen-lists", "u1");
  ZMTRoom* b = w.addRoom("screen-lists", "u2");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ASSERT_EQ(w.join(b, "u2"), 0);
  const ZMTScreenCallbacks table = screenTable();
  ZMTScreen* sa = nullptr;
  ZMTScreen* sb = nullptr;
  ASSERT_EQ(zmt_screen_init(a, &table, &sa), 0);
  ASSERT_EQ(zmt_screen_init(b, &table, &sb), 0);
  ZMTScreen* again = nullptr;
  // A second init on the same room returns the handle already made, even with a null table.
  ASSERT_EQ(zmt_screen_init(a, nullptr, &again), 0);
  EXPECT_EQ(again, sa);

  // The counts answer 0 for bad handles, the window list's too.
  EXPECT_EQ(zmt_screen_getScreenWindowCount(nullptr), 0);
  EXPECT_EQ(zmt_screen_getPublishedScreenCount(nullptr), 0);
  // A room's pointer cast to a screen handle is not null, yet it is answered 0 like a null one.
  EXPECT_EQ(zmt_screen_getSubscribedScreenCount(reinterpret_cast<ZMTScreen*>(a)), 0);

  // The shareable list: the screen first (type 1), then windows (type 2).
  ZMTScreenWindow out = ZMT_SCREENWINDOW_INITIALIZER;
  EXPECT_EQ(zmt_screen_getScreenWindow(sa, 0, &out), 1008) << "no count yet";
  const int n = zmt_screen_getScreenWindowCount(sa);
  ASSERT_GE(n, 2);
  std::vector<ZMTScreenWindow> windows(n + 1);
  for (int i = 0; i < n; ++i) ASSERT_EQ(zmt_screen_getScreenWindow(sa, i, &windows[i]), 0);
  EXPECT_EQ(zmt_screen_getScreenWindow(sa, n, &out), 1008);
  EXPECT_EQ(windows[0].type, 1);
  int named = -1;
  for (int i = 0; i < n; ++i)
    if (std::string(windows[i].name) == "zmt capi window") named = i;
  // Still -1 if no title matched, so this must stop the test before named is used as an index.
  ASSERT_GE(named, 0);
  EXPECT_EQ(windows[named].type, 2);
  ZMTScreenWindow first = ZMT_SCREENWINDOW_INITIALIZER;
  ZMTScreenWindow* p = &first;
  // The count goes in as the array's capacity and comes back as the number written: the list has
  // at least 2 entries, but 1 goes in and 1 comes out.
  unsigned int count = 1;
  ASSERT_EQ(zmt_screen_getScreenWindows(sa, &count, &p), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(first.id, windows[0].id);

  // Sharing the window: reported on both sides with the window's own type;
  // the published list is taken by its count.
  EXPECT_EQ(zmt_screen_getPublishedScreenCount(sb), 0);
  ASSERT_EQ(zmt_screen_publishScreen(sa, &windows[named]), 0);
  const std::string id = windows[named].id;
  ASSERT_TRUE(waitOwn("screen.onPublishScreenResult", sa, 1, id));
  ASSERT_TRUE(waitOwn("screen.onPublishScreenNotify", sb, 1, id));
  ZMTScreenWindow published = ZMT_SCREENWINDOW_INITIALIZER;
  // The last count on this handle was taken before the share and gave 0, so index 0 is refused
  // although the notify has already arrived.
  EXPECT_EQ(zmt_screen_getPublishedScreen(sb, 0, &published), 1008) << "the count has not taken it";
  ASSERT_EQ(zmt_screen_getPublishedScreenCount(sb), 1);
  ASSERT_EQ(zmt_screen_getPublishedScreen(sb, 0, &published), 0);
  EXPECT_STREQ(published.id, id.c_str());
  EXPECT_STREQ(published.name, "zmt capi window");
  for (const CCall& c : calls().calls("screen.onPublishScreenNotify")) {
    if (c.handle == sb) {
      EXPECT_EQ(published.type, c.window.type) << "as the module gave it";
    }
  }

  // A screen-data report brings both texts.
  auto* module = reinterpret_cast<qorin::zmt::IMScreen*>(sa);
  // Sent through the C++ module behind the handle; the 7 reaches the other side as the report's
  // result and "slides" as its second text, with the id as the first.
  ASSERT_EQ(module->updateScreenData(id, 7, "slides"), 0);
  ASSERT_TRUE(waitOwn("screen.onScreenDataNotify", sb, 1, id));
  for (const CCall& data : calls().calls("screen.onScreenDataNotify")) {
    if (data.handle != sb) continue;
    EXPECT_EQ(data.result, 7);
    EXPECT_EQ(data.text2, "slides");
  }

  // Subscribed, then the share ends.
  ASSERT_EQ(zmt_screen_subscribe(sb, id.c_str()), 0);
  ASSERT_TRUE(waitOwn("screen.onSubscribeResult", sb, 1, id));
  EXPECT_EQ(zmt_screen_getSubscribedScreenCount(sb), 1);
  // The refused switch leaves the share running, as the unpublish that follows still answers 0.
  EXPECT_EQ(zmt_screen_swithToScreen(sa, id.c_str()), 1008) << "the one shared now";
  ASSERT_EQ(zmt_screen_unpublishScreen(sa), 0);
  ASSERT_TRUE(waitOwn("screen.onUnpublishScreenNotify", sb, 1, id));
  ASSERT_TRUE(waitOwn("screen.onUnpublishScreenResult", sa, 1, id));
  EXPECT_EQ(zmt_screen_unpublishScreen(sa), 1015) << "nothing shared";
}

TEST(CScreen, WithoutADisplayTheListIsEmptyAndPublishingAnswers1011) {
  // The value is copied before unsetenv, which may invalidate the pointer; afterwards old only
  // tells whether the variable was set.
  const char* old = std::getenv("DISPLAY");
  const std::string kept = old ? old : "";
  // Done before the engine is set up, so every call of this test runs without a display.
  unsetenv("DISPLAY");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("screen-none", "u1");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ZMTScreen* sa = nullptr;
  ASSERT_EQ(zmt_screen_init(a, nullptr, &sa), 0);
  EXPECT_EQ(zmt_screen_getScreenWindowCount(sa), 0);
  ZMTScreenWindow made = ZMT_SCREENWINDOW_INITIALIZER;
  // The id is written by hand, as the empty list has no entry to publish.
  snprintf(made.id, sizeof(made.id), "u1_scr0");
  EXPECT_EQ(zmt_screen_publishScreen(sa, &made), 1011);
  ZMTScreenWindow room[4] = {};
  ZMTScreenWindow* array = room;
  // Room for 4 is offered and 0 comes back: an empty list is a success, not an error.
  unsigned int count = 4;
  EXPECT_EQ(zmt_screen_getScreenWindows(sa, &count, &array), 0);
  EXPECT_EQ(count, 0u);
  // Put back only if it was set before, so an unset variable stays unset rather than becoming
  // empty.
  if (old) setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
}  // namespace screen_test
