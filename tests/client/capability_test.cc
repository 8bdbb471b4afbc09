// The texts of capabilities and render modes in the settings dialog's combos.
#include "Window/SettingWindow.h"
#include "client_support.h"

namespace {

using qorin::zmt::CameraCapability;

TEST(CapabilityText, ReadsBackWhatItWrites) {
  for (const CameraCapability& c : {CameraCapability(640, 480, 15), CameraCapability(1920, 1080, 30),
                                    CameraCapability(0, 0, 0)}) {
    const QString text = SettingWindow::CapabilityToText(c);
    EXPECT_EQ(SettingWindow::TextToCapability(text), c) << text.toStdString();
  }
  // The loop would pass with any format that both directions share, so the written form is fixed
  // here once.
  EXPECT_EQ(SettingWindow::CapabilityToText(CameraCapability(640, 480, 15)), "640*480 15");
}

TEST(CapabilityText, MissingPartsReadAsZero) {
  struct Case {
    const char* text;
    int width, height, fps;
  };
  // The size needs its star: "640 15" gives no width or height but still 15 frames. A text that
  // starts with the space gives zeros throughout, even for the 15. Words that are not numbers read
  // as 0, and anything after a second space is ignored.
  const Case cases[] = {
      {"640*480 15", 640, 480, 15}, {"*480 15", 0, 480, 15},   {"640*480", 640, 480, 0},
      {" 15", 0, 0, 0},             {"640 15", 0, 0, 15},      {"", 0, 0, 0},
      {"abc*def ghi", 0, 0, 0},     {"640*480 ", 640, 480, 0}, {"320*240 5 extra", 320, 240, 5},
  };
  for (const Case& c : cases) {
    const CameraCapability got = SettingWindow::TextToCapability(c.text);
    EXPECT_EQ(got.width, c.width) << c.text;
    EXPECT_EQ(got.height, c.height) << c.text;
    EXPECT_EQ(got.maxFPS, c.fps) << c.text;
    EXPECT_EQ(got.rotation, 0) << c.text;
  }
}

TEST(RenderModeText, NamesTheThreeModes) {
  struct Case {
    int mode;
    const char* text;
  };
  for (const Case& c : {Case{1, "Scale_Fill"}, Case{2, "Scale_Aspect_Fit"}, Case{3, "Scale_Aspect_Full"}}) {
    EXPECT_EQ(SettingWindow::RenderModeToText(c.mode), c.text);
    EXPECT_EQ(SettingWindow::TextToRenderMode(c.text), c.mode);
  }
  // An unknown mode becomes "Error", and an unknown text becomes 0, which is none of the three
  // modes. Matching is case-sensitive, so "scale_fill" is unknown.
  for (int mode : {0, 4, -1}) EXPECT_EQ(SettingWindow::RenderModeToText(mode), "Error") << mode;
  EXPECT_EQ(SettingWindow::TextToRenderMode("scale_fill"), 0);
  EXPECT_EQ(SettingWindow::TextToRenderMode("Error"), 0);
}

}  // namespace
