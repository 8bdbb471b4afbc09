// The settings dialog over modules of the test's own: the preview of a
// camera the room publishes, the capture format the box shows, which
// changes ask for a new publication, and texts that fit the font drawn.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <functional>
#include <string>
#include <vector>

#include "AppConfig.h"
#include "Window/SettingWindow.h"
#include "Window/VideoShowWnd.h"
#include "client_support.h"
#include "fake_modules.h"
#include "izmtengine.h"
#include "zmtbase/videooptions.h"

namespace {

using clienttest::FakeCameraDevice;
using clienttest::FakeUserManager;
using clienttest::FakeVideo;
using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::IZMTEngine;
using qorin::zmt::User;

// Searches the dialog's whole widget tree for a child that has both this object name and this
// type. It returns null when either does not match, so a renamed widget crashes the callers that
// dereference the result at once.
template <typename T>
T* Find(QWidget* dialog, const char* name) {
  return dialog->findChild<T*>(QString::fromLatin1(name));
}

// Puts the shared state back to a known start for one test. AppConfig and the engine are
// singletons, so the stored settings and the default capture format would otherwise carry over
// from the test before. Build it before the dialog, and keep it alive longer, because the dialog
// holds a pointer to video.
struct SettingsFixture {
  SettingsFixture() : video(&users, &cameras) {
    clienttest::WriteSettings({});
    AppConfig::Instance()->Load();
    users.self = User("me", "Me");
    Camera front("me_cam0", "Front");
    front.deviceOptions.setCapabilities(
        {CameraCapability(160, 120, 30), CameraCapability(320, 240, 30), CameraCapability(1280, 720, 30)});
    cameras.local = {front, Camera("me_cam1", "Back")};
    // What the client sets once the engine has started.
    const CameraCapability current(640, 480, 10);
    IZMTEngine::Instance()->setOption(qorin::zmt::eo_camera_capability_default, &current);
  }
  // Returns the recorded calls that begin with the given word, in call order. The match is tied to
  // position 0 and includes the space, so "preview" finds "preview me_cam1" but not "unpreview
  // me_cam1".
  std::vector<std::string> Calls(const char* what) const {
    std::vector<std::string> found;
    for (const std::string& call : video.calls)
      if (call.rfind(std::string(what) + " ", 0) == 0) found.push_back(call);
    return found;
  }
  // Declared ahead of video, which is constructed with pointers to users and cameras and is
  // destroyed before them.
  FakeUserManager users;
  FakeCameraDevice cameras;
  FakeVideo video;
};

TEST(Settings, APublishedCameraShowsItsPublishedPictures) {
  SettingsFixture f;
  f.video.publishedIds = {"me_cam0"};
  {
    // The inner scope destroys the dialog while the fake video is still alive, so its records can
    // be read after closing.
    SettingWindow dialog(nullptr, nullptr, &f.video);
    EXPECT_FALSE(dialog.IsPreviewing());
    EXPECT_TRUE(dialog.IsShowingPublished());
    // An ASSERT, because the lookup by index below would insert a missing entry and disturb the
    // later counts.
    ASSERT_EQ(f.video.attached.count("me_cam0"), 1u);
    EXPECT_EQ(f.video.attached["me_cam0"], dialog.GetPreviewWindow()->GetRender());
    EXPECT_TRUE(dialog.GetPreviewNote().isEmpty());
    // Another camera is previewed; the published pictures leave the dialog.
    emit Find<QComboBox>(&dialog, "selectCameraCombox")->textActivated("Back");
    EXPECT_TRUE(dialog.IsPreviewing());
    EXPECT_FALSE(dialog.IsShowingPublished());
    EXPECT_EQ(f.video.attached.count("me_cam0"), 0u);
    // The whole list is compared, which also proves that the published front camera was never
    // previewed.
    EXPECT_EQ(f.Calls("preview"), std::vector<std::string>({"preview me_cam1"}));
    // And back.
    emit Find<QComboBox>(&dialog, "selectCameraCombox")->textActivated("Front");
    EXPECT_TRUE(dialog.IsShowingPublished());
    EXPECT_EQ(f.Calls("unpreview"), std::vector<std::string>({"unpreview me_cam1"}));
  }
  // Closed: the render the dialog attached goes with it, nothing is unpreviewed.
  EXPECT_EQ(f.video.attached.count("me_cam0"), 0u);
  // The one call left is the switch from Back to Front above; closing added none.
  EXPECT_EQ(f.Calls("unpreview").size(), 1u);
}

TEST(Settings, WithoutPicturesTheDialogSaysWhy) {
  // preview and attach are the results the fake returns for those two calls. Only one of them
  // matters in each row: a published camera is attached, any other is previewed.
  struct Case {
    bool published;
    int preview;
    int attach;
    const char* note;
  };
  // A failed attach gives a fixed text without its 1009 and does not fall back to a preview, while
  // a failed preview puts its 1020 into the text.
  const Case cases[] = {
      {false, 0, 0, ""},
      {true, 0, 1009, "摄像头正在发布，无法预览"},
      {false, 1020, 0, "摄像头无法预览（错误码 1020）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    SettingsFixture f;
    if (c.published) f.video.publishedIds = {"me_cam0"};
    // Both results must be set before the dialog is built, since the note is read straight after
    // construction.
    f.video.previewResult = c.preview;
    f.video.attachResult = c.attach;
    SettingWindow dialog(nullptr, nullptr, &f.video);
    EXPECT_EQ(dialog.GetPreviewNote(), QString::fromUtf8(c.note));
    EXPECT_EQ(dialog.IsPreviewing(), !c.published && c.preview == 0);
    auto* note = Find<QLabel>(&dialog, "lbl_preview_note");
    ASSERT_NE(note, nullptr);
    // isHidden rather than isVisible: the dialog is never shown here, so isVisible would be false
    // with or without a note.
    EXPECT_EQ(note->isHidden(), *c.note == '\0');
  }
}

TEST(Settings, TheResolutionBoxShowsTheCaptureFormatInUse) {
  SettingsFixture f;
  SettingWindow dialog(nullptr, nullptr, &f.video);
  auto* box = Find<QComboBox>(&dialog, "selectResolutionCombox");
  // Not among the camera's own: shown in its place by size.
  EXPECT_EQ(box->currentText(), "640*480 10");
  // The order is checked as well as the content: 640*480 is 307200 pixels, between the 76800 of
  // 320*240 and the 921600 of 1280*720.
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  EXPECT_EQ(items, QStringList({"160*120 30", "320*240 30", "640*480 10", "1280*720 30"}));
  // One the camera lists is selected, not added.
  const CameraCapability listed(320, 240, 30);
  IZMTEngine::Instance()->setOption(qorin::zmt::eo_camera_capability_default, &listed);
  SettingWindow again(nullptr, nullptr, &f.video);
  auto* box2 = Find<QComboBox>(&again, "selectResolutionCombox");
  EXPECT_EQ(box2->currentText(), "320*240 30");
  // Just the three formats given to the front camera; a fourth item would mean the listed format
  // was added a second time.
  EXPECT_EQ(box2->count(), 3);
}

TEST(Settings, OnlyAnotherCameraOrFormatAsksForANewPublication) {
  struct Case {
    const char* what;
    // Takes the dialog as an argument because the table is built before any dialog exists.
    std::function<void(SettingWindow&)> change;
    int emitted;
  };
  const Case cases[] = {
      {"nothing", [](SettingWindow&) {}, 0},
      {"render mode",
       [](SettingWindow& d) { emit Find<QComboBox>(&d, "selectRenderModeCombox")->textActivated("Scale_Aspect_Fit"); },
       0},
      {"security and network",
       [](SettingWindow& d) {
         Find<QRadioButton>(&d, "opt_security_yes")->setChecked(true);
         Find<QRadioButton>(&d, "opt_datachannel_tcp")->setChecked(true);
       },
       0},
      {"resolution",
       [](SettingWindow& d) { emit Find<QComboBox>(&d, "selectResolutionCombox")->textActivated("1280*720 30"); }, 1},
      {"camera", [](SettingWindow& d) { emit Find<QComboBox>(&d, "selectCameraCombox")->textActivated("Back"); }, 1},
      {"codec", [](SettingWindow& d) { Find<QRadioButton>(&d, "opt_video_codec_h264")->setChecked(true); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row reloads the settings, so what one row accepted is not the
    // starting point of the next.
    SettingsFixture f;
    SettingWindow dialog(nullptr, nullptr, &f.video);
    // Connected after construction, so signals sent while the dialog fills its controls are not
    // counted.
    QSignalSpy spy(&dialog, &SettingWindow::videoOptionChanged);
    c.change(dialog);
    dialog.accept();
    // Counts over both the change and accept(), and exactly: a single change that asked twice
    // would fail too.
    EXPECT_EQ(spy.count(), c.emitted);
  }
}

TEST(Settings, EveryTextIsWhole) {
  SettingsFixture f;
  SettingWindow dialog(nullptr, nullptr, &f.video);
  dialog.show();
  auto* tabs = Find<QTabWidget>(&dialog, "m_tabWidget");
  for (int tab = 0; tab < tabs->count(); ++tab) {
    SCOPED_TRACE(tabs->tabText(tab).toStdString());
    // A tab page is laid out and visible only while it is current, so each one is selected and its
    // events are processed before the texts are measured.
    tabs->setCurrentIndex(tab);
    clienttest::PumpQt();
    clienttest::ExpectWholeTexts(&dialog);
  }
  EXPECT_GE(dialog.width(), 350);
  EXPECT_GE(dialog.height(), 460);
  EXPECT_EQ(Find<QRadioButton>(&dialog, "opt_video_pub_3resolution")->text(), "多分辨率（清晰，普通，流畅）");
}

TEST(Settings, UncheckedChoicesShowTheirIndicators) {
  SettingsFixture f;
  SettingWindow dialog(nullptr, nullptr, &f.video);
  dialog.show();
  clienttest::PumpQt();
  for (const char* name : {"opt_video_ratio_16_9", "opt_video_codec_h265", "opt_security_yes", "ck_auto_video"}) {
    SCOPED_TRACE(name);
    // The common base of radio buttons and check boxes, so one lookup serves every name in the
    // list.
    auto* button = Find<QAbstractButton>(&dialog, name);
    ASSERT_NE(button, nullptr);
    // A checked button may draw another indicator, which would make the pixel count below
    // meaningless.
    ASSERT_FALSE(button->isChecked());
    // The indicator's light face on the dark ground, left of the text.
    const QImage picture = clienttest::Grab(button);
    // Looks at the left 18 columns over the full height and wants more than 40 matching pixels, so
    // a few stray light ones do not pass for an indicator.
    EXPECT_GT(clienttest::CountNear(picture, QRect(0, 0, 18, picture.height()), QColor(255, 255, 255), 12), 40);
  }
}

}  // namespace
