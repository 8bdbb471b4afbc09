/*
 * Checks that the pictures compiled into the Qt resources can be found and decoded at the expected
 * sizes, and that the kit font resolves to an installed font with Chinese glyphs. Two tables drive
 * the picture tests: one lists names with sizes, the other names only, and each test turns a name
 * into a resource path. A picture that is renamed or redrawn at another size needs its table entry
 * changed as well. The font tests look at the substitution list first and then at the font Qt
 * really picks.
 */
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>

#include "kit/KitFont.h"
#include "kit_support.h"

namespace {

// One expected file. The size is that of the whole image, so a button strip counts with all its
// frames: 26 x 13 is two frames of 13 x 13.
struct Picture {
  const char* name;
  int width, height;
};

// The client's pictures under ":/vindoro/Resources/image/" and their sizes.
const Picture kPictures[] = {
    {"app_icon.ico", 64, 64},
    {"logo.png", 153, 82},
    {"logoinside.png", 44, 22},
    {"close_btn1.png", 42, 39},
    {"close_btn.png", 26, 13},
    {"window_max.png", 26, 13},
    {"window_normal.png", 26, 13},
    {"mini_btn.png", 26, 13},
    {"window_setting.png", 26, 13},
    {"help_btn.png", 84, 42},
    {"invite_btn.png", 84, 42},
    {"attendee_btn.png", 84, 42},
    {"chat_btn.png", 84, 42},
    {"video_open_btn.png", 84, 42},
    {"video_close_btn.png", 84, 42},
    {"audio_open_btn.png", 84, 42},
    {"audio_close_btn.png", 84, 42},
    {"screen_open_btn.png", 84, 42},
    {"screen_close_btn.png", 84, 42},
    {"annotation_open_btn.png", 84, 42},
    {"annotation_close_btn.png", 84, 42},
    {"chat_notice_num_bg.png", 21, 20},
    {"close_box_btn.png", 26, 13},
    {"user_header_self.png", 30, 30},
    {"user_header_other.png", 30, 30},
    {"self_bubbule.png", 62, 62},
    {"other_bubbule.png", 62, 62},
    {"left_sharp_corner.png", 12, 11},
    {"right_sharp_corner.png", 12, 11},
    {"icon_audio_level_1.png", 22, 22},
    {"icon_audio_level_2.png", 22, 22},
    {"icon_audio_level_3.png", 22, 22},
    {"icon_audio_status.png", 22, 22},
    {"icon_audio_status_close.png", 22, 22},
    {"icon_screen_status.png", 22, 22},
    {"icon_video_status.png", 22, 22},
    {"icon_video_status_close.png", 22, 22},
    {"repor_text_bg.png", 312, 27},
    {"report_send_btn.png", 36, 26},
    {"arrow_left.png", 31, 53},
    {"arrow_right.png", 31, 53},
    {"record_open.png", 64, 32},
    {"record_close.png", 64, 32},
    {"live_open.png", 64, 32},
    {"live_close.png", 64, 32},
    {"frame_button_closed.png", 40, 20},
    {"frame_button_bottom_Define.png", 186, 17},
    {"frame_button_bottom_Cancel.png", 165, 17},
    {"close_single_normal.png", 13, 13},
    {"close_single_pressed.png", 13, 13},
    {"attendee_allow.png", 22, 22},
    {"attendee_open_audio.png", 22, 22},
    {"attendee_open_video.png", 22, 22},
    {"attendee_close_audio.png", 22, 22},
    {"attendee_close_video.png", 22, 22},
    {"video_header.png", 589, 531},
    {"enter_room_btn.png", 510, 50},
    {"copy_link_btn.png", 246, 38},
    {"record_open_btn.png", 84, 42},
    {"record_close_btn.png", 84, 42},
    {"main_bg.png", 9, 986},
    {"chat_input_bg.png", 9, 50},
    {"chat_input_edit_bg.png", 240, 32},
    {"load.gif", 128, 128},
};

// Names without folder or extension; the test adds both. They live under ":/vindoro/images/", a
// different folder from the pictures above, and their sizes are not checked.
const char* const kGeneric[] = {
    "checkbox_checked", "checkbox_checked_hover", "checkbox_checked_pressed", "checkbox_unchecked",
    "checkbox_unchecked_hover", "checkbox_unchecked_pressed", "down_arrow", "down_arrow_disabled", "frame",
    "pagefold", "pushbutton", "pushbutton_hover", "pushbutton_pressed", "radiobutton_checked",
    "radiobutton_checked_hover", "radiobutton_checked_pressed", "radiobutton_unchecked",
    "radiobutton_unchecked_hover", "radiobutton_unchecked_pressed", "sizegrip", "spindown", "spindown_hover",
    "spindown_off", "spindown_pressed", "spinup", "spinup_hover", "spinup_off", "spinup_pressed", "up_arrow",
    "up_arrow_disabled",
};

using Resources = kittest::KitTest;

TEST_F(Resources, PicturesResolveWithTheirSizes) {
  for (const Picture& p : kPictures) {
    const QString path = QString(":/vindoro/Resources/image/") + p.name;
    QImageReader reader(path);
    EXPECT_TRUE(reader.canRead()) << p.name;
    // The size is asked for before the image is read, then read() proves that the pixel data
    // decodes too. For the animation that yields the first frame.
    EXPECT_EQ(reader.size(), QSize(p.width, p.height)) << p.name;
    EXPECT_FALSE(reader.read().isNull()) << p.name;
  }
}

TEST_F(Resources, GenericImagesResolve) {
  for (const char* name : kGeneric) {
    const QString path = QString(":/vindoro/images/%1.png").arg(name);
    // QImage does not report an error for a missing or broken file; it just stays null, so this
    // one check covers both.
    EXPECT_FALSE(QImage(path).isNull()) << name;
  }
}

TEST_F(Resources, OtherFilesAndAbsentIconPath) {
  EXPECT_EQ(QImageReader(":/vindoro/Resources/temp.ico").size(), QSize(128, 128));
  EXPECT_EQ(QImage(":/vindoro/Resources/tavrix.bmp").size(), QSize(48, 48));
  // Paths without the "/vindoro" prefix must not exist, even though a file of the same name is
  // found with it.
  EXPECT_FALSE(QFile::exists(":/Resources/tavrix.bmp"));
  EXPECT_FALSE(QFile::exists(":/Resources/pelmor.bmp"));
  // An icon can be built from a path that does not exist; the absence only shows when a pixmap is
  // requested, which then is null.
  EXPECT_TRUE(QIcon(":/Resources/tavrix.bmp").pixmap(16, 16).isNull());
}

TEST_F(Resources, AnimationHasSeveralFrames) {
  QImageReader reader(":/vindoro/Resources/image/load.gif");
  // With a single frame the picture would load but never move.
  EXPECT_GT(reader.imageCount(), 1);
  EXPECT_TRUE(reader.supportsAnimation());
}

TEST_F(Resources, ButtonStripsHoldEqualFrames) {
  // Two-frame title buttons hold 13 x 13 frames; the dialog buttons three frames.
  EXPECT_EQ(QImage(":/vindoro/Resources/image/close_btn.png").width() / 2, 13);
  // The width must divide by three without rest, or the frames would not be equal: 186 / 3 = 62
  // here and 165 / 3 = 55 below.
  EXPECT_EQ(QImage(":/vindoro/Resources/image/frame_button_bottom_Define.png").width() % 3, 0);
  EXPECT_EQ(QImage(":/vindoro/Resources/image/frame_button_bottom_Cancel.png").width() % 3, 0);
}

using Fonts = kittest::KitTest;

TEST_F(Fonts, KitFamilyIsSubstitutedByInstalledCjkFont) {
  // Qt turns to substitutes only when the requested family is absent. With the real family
  // installed, the checks on the resolved font could not hold.
  if (QFontDatabase().families().contains("Microsoft YaHei")) {
    GTEST_SKIP() << "the family itself is installed";
  }
  const QStringList substitutes = QFont::substitutes(kKitFontFamily);
  ASSERT_FALSE(substitutes.isEmpty());
  EXPECT_EQ(substitutes.first().toLower().toStdString(), "noto sans cjk sc");  // Qt keeps them lower case
  const QFont font = KitFont();
  EXPECT_EQ(font.pixelSize(), 12);
  // QFont keeps the family that was requested; QFontInfo tells which one was matched, so this is
  // the check that the substitution takes effect.
  EXPECT_EQ(QFontInfo(font).family().toStdString(), "Noto Sans CJK SC");
  const QFontMetrics metrics(font);
  EXPECT_TRUE(metrics.inFont(QChar(0x4F1A)));  // 会
  EXPECT_TRUE(metrics.inFont(QChar('M')));
  // Two full-width characters must come out wider than one narrow letter, which shows that they
  // have a real advance.
  EXPECT_GT(metrics.horizontalAdvance(QString::fromUtf8("会议")), metrics.horizontalAdvance("i"));
}

TEST_F(Fonts, InstallingTwiceKeepsOneList) {
  installFontSubstitutions();
  installFontSubstitutions();
  const QStringList substitutes = QFont::substitutes(kKitFontFamily);
  // The filter matches parts of names without regard to case, so a second entry in other letter
  // case would be counted too.
  EXPECT_EQ(substitutes.filter("noto sans cjk sc", Qt::CaseInsensitive).size(), 1);
}

}  // namespace
