// The room window's dialogs: settings, a lost connection, and a kick that
// arrives while one of them is open.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "Window/InviteDlg.h"
#include "Window/MainToolWnd.h"
#include "Window/VideoShowWnd.h"
#include "izmtengine.h"
#include "kit/ImageButton.h"
#include "kit/MessageDialog.h"
#include "room_support.h"

namespace {

using clienttest::ClientRoom;
using clienttest::WaitFor;
using clienttest::WhileModal;
using qorin::zmt::IZMTEngine;

// Looks a child up by type and object name. It gives null when either differs, so a renamed widget
// in the form shows up here.
template <typename T>
T* Find(QWidget* dialog, const char* name) {
  return dialog->findChild<T*>(QString::fromLatin1(name));
}

class RoomDialogs : public ClientRoom {
 protected:
  // Ready has to succeed before a room can be joined. A failed ASSERT in SetUp makes the test
  // framework skip the test body, so the tests can rely on a window being there.
  void SetUp() override {
    ClientRoom::SetUp();
    ASSERT_TRUE(Ready());
    window = Join("dialogs");
    ASSERT_NE(window, nullptr);
  }
  // Null both when no settings dialog exists and when the window itself has gone, so the
  // conditions polled by WhileModal stay valid after a kick.
  SettingWindow* Settings() const { return window ? window->GetSettingWindow() : nullptr; }
  bool SettingsShown() const { return Settings() && Settings()->isVisible(); }
  // Posted and not called directly: ShowSetting runs the dialog's own loop and would not return
  // before the dialog closes, so WhileModal would never start. With the window as context, the
  // call is dropped if the window goes first.
  void OpenSettings() { QTimer::singleShot(0, window.data(), &RoomWindow::ShowSetting); }

  // Becomes null by itself when the room window is deleted, which is what the kick tests wait for.
  QPointer<RoomWindow> window;
};

TEST_F(RoomDialogs, SettingsOpenOnTheThirdTabWithTheStoredValues) {
  // Set at the end of the callback, so the test cannot pass without its checks having run.
  bool checked = false;
  OpenSettings();
  // The three callbacks are the condition to wait for, the action to run inside the dialog's loop,
  // and the condition that ends the wait. The action must close the dialog, or cause it to close,
  // or the loop goes on.
  ASSERT_TRUE(WhileModal([&] { return SettingsShown(); },
                         [&] {
                           SettingWindow* dialog = Settings();
                           EXPECT_EQ(dialog->objectName(), "SettingDailog");
                           EXPECT_EQ(dialog->windowTitle(), "设置");
                           // As drawn, or larger where the font drawn with needs it.
                           EXPECT_GE(dialog->width(), 350);
                           EXPECT_GE(dialog->height(), 460);
                           clienttest::ExpectWholeTexts(dialog);
                           auto* tabs = Find<QTabWidget>(dialog, "m_tabWidget");
                           ASSERT_NE(tabs, nullptr);
                           EXPECT_EQ(tabs->currentIndex(), 2);
                           EXPECT_EQ(tabs->tabText(2), "缺省设置");
                           // With nothing stored the options are 0, which selects VP8, 4:3 and the
                           // single stream here. The accept test below stores 1, 1 and 2 for the
                           // other choices.
                           EXPECT_TRUE(Find<QRadioButton>(dialog, "opt_video_codec_vp8")->isChecked());
                           EXPECT_TRUE(Find<QRadioButton>(dialog, "opt_video_ratio_4_3")->isChecked());
                           EXPECT_TRUE(Find<QRadioButton>(dialog, "opt_video_pub_single")->isChecked());
                           EXPECT_TRUE(Find<QRadioButton>(dialog, "opt_security_no")->isChecked());
                           EXPECT_TRUE(Find<QRadioButton>(dialog, "opt_datachannel_udp")->isChecked());
                           EXPECT_EQ(Find<QLabel>(dialog, "lbl_sdk_version")->text().toStdString(),
                                     IZMTEngine::getVersion());
                           auto* modes = Find<QComboBox>(dialog, "selectRenderModeCombox");
                           EXPECT_EQ(modes->count(), 3);
                           // No stored mode (0): the first item.
                           EXPECT_EQ(modes->currentText(), "Scale_Fill");
                           // The form's names as the style sheet and the code know them.
                           for (const char* name :
                                {"audioTab", "selectMicCombox", "selectSpeakerCombox", "videoTab", "selectCameraCombox",
                                 "selectResolutionCombox", "videoWnd", "defaultTab", "gpb_video_codec", "buttonGroup",
                                 "opt_video_pub_3resolution", "ck_auto_video", "ck_has_livecast", "buttonBox"}) {
                             EXPECT_NE(dialog->findChild<QObject*>(name), nullptr) << name;
                           }
                           EXPECT_NE(dialog->GetPreviewWindow()->GetRender(), nullptr);
                           checked = true;
                           dialog->reject();
                         },
                         [&] { return !Settings(); }));
  EXPECT_TRUE(checked);
}

TEST_F(RoomDialogs, AcceptStoresAndPushesTheVideoOptions) {
  // The ratio must be 0 at the start; otherwise the 1 read after accepting would not prove a push.
  const int ratioBefore = [] {
    int v = -1;
    IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_ratio, &v);
    return v;
  }();
  EXPECT_EQ(ratioBefore, 0);
  int emitted = -1;
  OpenSettings();
  ASSERT_TRUE(WhileModal([&] { return SettingsShown(); },
                         [&] {
                           SettingWindow* dialog = Settings();
                           // The spy has to be connected before accept, which emits the signal.
                           // The count is copied out and the spy deleted while the callback still
                           // has the dialog at hand.
                           auto* spy = new QSignalSpy(dialog, &SettingWindow::videoOptionChanged);
                           Find<QRadioButton>(dialog, "opt_video_codec_h264")->setChecked(true);
                           Find<QRadioButton>(dialog, "opt_video_pub_3resolution")->setChecked(true);
                           Find<QRadioButton>(dialog, "opt_video_ratio_16_9")->setChecked(true);
                           Find<QRadioButton>(dialog, "opt_security_yes")->setChecked(true);
                           Find<QRadioButton>(dialog, "opt_datachannel_tcp")->setChecked(true);
                           Find<QCheckBox>(dialog, "ck_auto_audio")->setChecked(true);
                           dialog->accept();
                           emitted = spy->count();
                           delete spy;
                         },
                         [&] { return !Settings(); }));
  // Several options change at once, yet the signal comes a single time for the whole dialog.
  EXPECT_EQ(emitted, 1);
  const QString dir = clienttest::SettingsDir();
  EXPECT_EQ(clienttest::ReadSetting(dir, "videoCodec"), "1");
  // Three resolutions are stored as publish option 2, the value that switches the engine's
  // multistream option on, as checked below.
  EXPECT_EQ(clienttest::ReadSetting(dir, "publishOption"), "2");
  EXPECT_EQ(clienttest::ReadSetting(dir, "videoRation"), "1");
  EXPECT_EQ(clienttest::ReadSetting(dir, "mediausedtls"), "1");
  int codec = -1;
  int ratio = -1;
  bool multiStream = false;
  // The TCP choice is looked up in the engine only, as its setter writes no key to the file.
  bool tcp = false;
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_codec_priority, &codec);
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_ratio, &ratio);
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_publish_multistream, &multiStream);
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_data_channel_tcp, &tcp);
  EXPECT_EQ(codec, 1);
  EXPECT_EQ(ratio, 1);
  EXPECT_TRUE(multiStream);
  EXPECT_TRUE(tcp);
  // Only the audio box was ticked, so the video flag must stay off: the two are kept apart.
  EXPECT_TRUE(AppConfig::Instance()->GetAutoOpenAudio());
  EXPECT_FALSE(AppConfig::Instance()->GetAutoOpenVideo());
}

TEST_F(RoomDialogs, RenderModeIsWrittenAtOnceAndPutBackOnCancel) {
  QString writtenWhileOpen;
  OpenSettings();
  ASSERT_TRUE(WhileModal([&] { return SettingsShown(); },
                         [&] {
                           SettingWindow* dialog = Settings();
                           auto* modes = Find<QComboBox>(dialog, "selectRenderModeCombox");
                           // Emitted by hand because Qt sends textActivated only for a choice made
                           // by the user, not for one set by code.
                           emit modes->textActivated("Scale_Aspect_Full");
                           // Must be read before reject, which puts the old mode back; afterwards
                           // the write made while the dialog was open could no longer be seen.
                           writtenWhileOpen = clienttest::ReadSetting(clienttest::SettingsDir(), "renderScalingType");
                           EXPECT_EQ(dialog->GetPreviewWindow()->GetRenderMode(), 3);
                           dialog->reject();
                         },
                         [&] { return !Settings(); }));
  EXPECT_EQ(writtenWhileOpen, "3");
  // Cancelling restores both places: the file goes from 3 back to 0, and the configuration in
  // memory does too.
  EXPECT_EQ(clienttest::ReadSetting(clienttest::SettingsDir(), "renderScalingType"), "0");
  EXPECT_EQ(AppConfig::Instance()->GetRenderScalingType(), 0);

  // Accepted, the new mode stays.
  OpenSettings();
  // The same change ended with accept must not be undone: Scale_Aspect_Fit is stored as 2 and is
  // still there once the dialog has closed.
  ASSERT_TRUE(WhileModal([&] { return SettingsShown(); },
                         [&] {
                           emit Find<QComboBox>(Settings(), "selectRenderModeCombox")->textActivated("Scale_Aspect_Fit");
                           Settings()->accept();
                         },
                         [&] { return !Settings(); }));
  EXPECT_EQ(clienttest::ReadSetting(clienttest::SettingsDir(), "renderScalingType"), "2");
}

TEST_F(RoomDialogs, TheInviteDialogShowsTheRoomAndItsLinkWhole) {
  Configure({{"rooturl", "http://127.0.0.1:18080/"}});
  window->InviteMemberPageShow();
  CInviteDlg* dialog = window->GetInviteDlg();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->lbl_roomId->text(), "dialogs");
  // The link is the root address, then "jroom", then the room's id as the roomId parameter.
  EXPECT_EQ(dialog->lbl_joinningUrl->text(), "http://127.0.0.1:18080/jroom?roomId=dialogs");
  EXPECT_EQ(dialog->lbl_joinningUrl->text(), dialog->GetInviteLink());
  clienttest::ExpectWholeTexts(dialog);
  // A link too long for its line is shortened in the middle; the tool tip
  // and the copy button keep it whole.
  window->InviteMemberPageShow();
  // The 200 letters make the link 244 characters long, far more than its line can show.
  Configure({{"rooturl", "http://127.0.0.1:18080/" + QString(200, 'a') + "/"}});
  window->InviteMemberPageShow();
  ASSERT_TRUE(dialog->isVisible());
  // 0x2026 is the single ellipsis character that stands for the part cut out.
  EXPECT_TRUE(dialog->lbl_joinningUrl->text().contains(QChar(0x2026)));
  EXPECT_EQ(dialog->lbl_joinningUrl->toolTip(), dialog->GetInviteLink());
  // Cutting in the middle keeps the end readable, so the room's id is still seen.
  EXPECT_TRUE(dialog->lbl_joinningUrl->text().endsWith("roomId=dialogs"));
  clienttest::ExpectWholeTexts(dialog);
  window->InviteMemberPageShow();
}

TEST_F(RoomDialogs, AKickWhileTheSettingsAreOpenClosesThemAndTheWindow) {
  // Looked up while the member is still in the room, because the callback needs the connection to
  // send the kick on.
  const int conn = MemberOf("dialogs").connId;
  OpenSettings();
  // Nothing here rejects the dialog. The kick arrives inside the dialog's own loop and has to end
  // that loop as well as remove the window; the wait is over once the window is deleted.
  ASSERT_TRUE(WhileModal([&] { return SettingsShown(); }, [&] { server.sendKick(conn, 1); },
                         [&] { return window.isNull(); }));
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd("dialogs"), nullptr);
  EXPECT_TRUE(login->isVisible());
  // No message box may stay registered once the window it belonged to has gone.
  EXPECT_EQ(MessageDialogManager::Instance()->Count(), 0);
}

// The dialog of a lost connection, shown when the engine reports that
// rejoining gave up.
CMessageDialog* ConnectionDialog(RoomWindow* window) {
  // The condition is polled, so the window may already have been deleted, and the caller's
  // QPointer then passes null.
  if (!window) return nullptr;
  for (CMessageDialog* dialog : window->findChildren<CMessageDialog*>()) {
    // The window can have other message dialogs as children, so a match must be both visible and
    // carry this caption.
    if (dialog->isVisible() && dialog->GetCaption() == "提示") return dialog;
  }
  return nullptr;
}

TEST_F(RoomDialogs, AKickWhileTheConnectionDialogIsOpenRemovesTheWindow) {
  const int conn = MemberOf("dialogs").connId;
  // The status is reported to the window directly and the real connection stays up, so the server
  // can still deliver the kick. It is posted because the handler opens a dialog that runs its own
  // loop.
  QTimer::singleShot(0, window.data(), [this] { window->onConnectionStatus(qorin::zmt::cn_connectFailed); });
  ASSERT_TRUE(WhileModal([&] { return ConnectionDialog(window) != nullptr; }, [&] { server.sendKick(conn, 1); },
                         [&] { return window.isNull(); }));
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd("dialogs"), nullptr);
  // The connection dialog was never answered, so this shows that the kick also took it out of the
  // manager.
  EXPECT_EQ(MessageDialogManager::Instance()->Count(), 0);
  EXPECT_TRUE(login->isVisible());
}

}  // namespace
