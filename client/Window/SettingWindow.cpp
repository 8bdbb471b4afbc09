/*
 * Builds a settings dialog in code, fills it from the audio and video modules and from AppConfig,
 * and previews the chosen camera in it. Construction makes the form, connects it and then loads
 * the current values, which also starts the preview. Microphone, speaker, resolution and render
 * mode take effect as soon as they are picked, while the codec, publish, ratio, data channel and
 * auto-open options are stored by accept. The initial fields hold what was in force at the start
 * and the current ones what is picked now: accept compares them to decide on videoOptionChanged,
 * and reject puts the initial devices and format back.
 */
#include "SettingWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "AppConfig.h"
#include "RoomDevices.h"
#include "Utf8Text.h"
#include "Window/VideoShowWnd.h"
#include "imaudio.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "kit/KitStyle.h"
#include "kit/TextFit.h"

using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::IZMTEngine;

namespace {

const char* const kStyleSheet = ":/vindoro/Qss/SettingStyleSheet.qss";
const char* const kGroupStyle = "color:rgb(169,171,180);background-color:transparent;";
// The smallest size of the dialog; FitTexts may fix a larger one once the texts are known.
constexpr int kSettingWidth = 350;
constexpr int kSettingHeight = 460;


// The default QRect is not valid, so a label without a geometry is left to the layout it is added
// to, as on the first two tabs. The third tab has no layout and passes a rectangle.
QLabel* MakeSettingLabel(QWidget* parent, const char* objectName, const QString& text, QRect geometry = QRect()) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(objectName));
  if (geometry.isValid()) label->setGeometry(geometry);
  return label;
}

// Radio buttons with the same parent exclude each other by default, so the parent given here
// decides which choices compete.
QRadioButton* MakeRadio(QWidget* parent, const char* objectName, const QString& text, QRect geometry) {
  auto* radio = new QRadioButton(text, parent);
  radio->setObjectName(QLatin1String(objectName));
  radio->setGeometry(geometry);
  return radio;
}

// Groups can be nested: geometry is relative to the parent, so a box inside another one counts
// from that box's corner, not from the tab's.
QGroupBox* MakeGroup(QWidget* parent, const char* objectName, const QString& title, QRect geometry) {
  auto* group = new QGroupBox(title, parent);
  group->setObjectName(QLatin1String(objectName));
  group->setGeometry(geometry);
  return group;
}

// The number a text starts with (after blanks), as atoi reads it; 0 when none.
int LeadingInt(const QString& text) {
  // The temporary byte array lives until the end of the full expression, so the pointer stays
  // valid while atoi reads it.
  return std::atoi(text.toLatin1().constData());
}

QComboBox* MakeCombo(QWidget* parent, const char* objectName, bool expanding) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(objectName));
  if (expanding) combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return combo;
}

}  // namespace

// Asks for the modules only when there is a room; without one both are null and the dialog works
// on the stored options alone.
SettingWindow::SettingWindow(QWidget* parent, qorin::zmt::IRoom* givenRoom)
    : SettingWindow(parent, givenRoom ? qorin::zmt::IMAudio::getAudio(givenRoom) : nullptr,
                    givenRoom ? qorin::zmt::IMVideo::getVideo(givenRoom) : nullptr) {
  // Set only after the delegated constructor has finished, so room is not yet available while
  // InitUIStyle and LoadCurrentValues run.
  room = givenRoom;
}

// The parent argument is not used: the dialog is a top-level window without a Qt parent, so no
// parent deletes it. InitUIStyle has to come first because LoadCurrentValues fills its combo boxes
// and starts the preview in previewWnd, and the device pointers have to be set before the load
// reads them.
SettingWindow::SettingWindow(QWidget*, qorin::zmt::IMAudio* audioModule, qorin::zmt::IMVideo* videoModule)
    : FrameWindow(nullptr, Qt::FramelessWindowHint) {
  InitUIStyle();
  audio = audioModule;
  audioDevices = audio ? audio->getAudioDevice() : nullptr;
  video = videoModule;
  cameraDevices = video ? video->getCameraDevice() : nullptr;
  LoadCurrentValues();
}

// The preview is stopped while previewWnd still exists, since detaching needs its render. Deleting
// the child here takes it out of videoFrame, so Qt does not delete it a second time.
SettingWindow::~SettingWindow() {
  StopPreview();
  delete previewWnd;
  previewWnd = nullptr;
}

// Undoes whichever of the two ways StartPreview used: a camera preview is ended by camera id, a
// published picture by detaching the render. The id comes from currentCamera, so call this before
// currentCamera changes. With both flags cleared, a second call does nothing.
void SettingWindow::StopPreview() {
  if (previewing) roomdevices::UnpreviewCamera(video, currentCamera.id);
  if (showingPublished && video) video->detachRender(previewWnd->GetRender());
  previewing = false;
  showingPublished = false;
}

// Tries a real preview first, where 0 means success, and falls back to the published stream of the
// same camera. If neither works, the note under the picture says why: a published camera that
// cannot be attached gets its own text, another failure shows the code, so a result of -3 appears
// as -3 in the message. It does not stop an earlier preview; callers do that first.
void SettingWindow::StartPreview(const std::string& id) {
  const int rv = roomdevices::PreviewCamera(video, id, previewWnd->GetRender());
  previewing = rv == 0;
  showingPublished = false;
  QString note;
  if (!previewing && video && video->isCameraPublished(id)) {
    // The engine previews no published camera: the dialog shows what is
    // published, as the own tile does.
    showingPublished = video->attachRender(id, previewWnd->GetRender()) == 0;
    if (!showingPublished) note = QStringLiteral("摄像头正在发布，无法预览");
  } else if (!previewing) {
    note = QStringLiteral("摄像头无法预览（错误码 %1）").arg(rv);
  }
  // An empty note also hides the label, which clears the message of an earlier failed attempt.
  previewNote->setText(note);
  previewNote->setVisible(!note.isEmpty());
}

// Lets go of the room's modules while the dialog stays usable. The preview must stop before video
// is cleared, because StopPreview needs it. Afterwards the device slots return early on the null
// pointers, and accept stores just the AppConfig options.
void SettingWindow::DetachRoom() {
  StopPreview();
  room = nullptr;
  audio = nullptr;
  video = nullptr;
  cameraDevices = nullptr;
  audioDevices = nullptr;
}

// BuildForm comes first because the connections, the preview and the styling below use the widgets
// it creates. textActivated fires on a user's pick and not on a change made by code, so filling
// and preselecting the boxes does not run these slots.
void SettingWindow::InitUIStyle() {
  BuildForm();
  ApplyStyleSheet();
  connect(buttonBox, &QDialogButtonBox::accepted, this, &SettingWindow::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &SettingWindow::reject);
  connect(micCombo, &QComboBox::textActivated, this, &SettingWindow::on_selectMicCombox_activated);
  connect(speakerCombo, &QComboBox::textActivated, this, &SettingWindow::on_selectSpeakerCombox_activated);
  connect(cameraCombo, &QComboBox::textActivated, this, &SettingWindow::on_selectCameraCombox_activated);
  connect(resolutionCombo, &QComboBox::textActivated, this, &SettingWindow::on_selectResolutionCombox_activated);
  connect(renderModeCombo, &QComboBox::textActivated, this, &SettingWindow::on_selectRenderModeCombox_activated);

  previewWnd = new CVideoShowWnd(QStringLiteral("previewWnd"), QString(), videoFrame);
  // The cast relies on BuildForm having given videoFrame a QGridLayout. The picture takes row 0
  // and the note row 1.
  static_cast<QGridLayout*>(videoFrame->layout())->addWidget(previewWnd, 0, 0);
  previewWnd->SetRenderMode(AppConfig::Instance()->GetRenderScalingType());
  // Why the preview shows nothing, when it cannot.
  previewNote = new QLabel(videoFrame);
  previewNote->setObjectName(QStringLiteral("lbl_preview_note"));
  previewNote->setAlignment(Qt::AlignCenter);
  previewNote->setWordWrap(true);
  static_cast<QGridLayout*>(videoFrame->layout())->addWidget(previewNote, 1, 0);
  previewNote->hide();

  // The boxes are found by the object names BuildForm gave them, and a name that is not found is
  // skipped. A sheet set on the widget itself wins over the dialog's sheet where both set the same
  // property.
  for (const char* name : {"groupBox", "gpb_video_radio", "gpb_video_codec", "gpb_video_pub", "groupBox_2",
                           "gpb_data_dtls", "groupBox_3", "ck_auto_video", "ck_auto_audio", "ck_has_livecast"}) {
    if (QWidget* widget = findChild<QWidget*>(QLatin1String(name))) widget->setStyleSheet(QLatin1String(kGroupStyle));
  }
}

// Creates the widgets and their layouts without reading a setting. Object names matter beyond this
// method, since InitUIStyle looks boxes up by them and a style sheet can select by them.
void SettingWindow::BuildForm() {
  setObjectName(QStringLiteral("SettingDailog"));
  setWindowTitle(QStringLiteral("设置"));
  setWindowIcon(QIcon(QStringLiteral(":/vindoro/Resources/image/app_icon.ico")));
  resize(kSettingWidth, kSettingHeight);
  // Equal minimum and maximum keep the window from being resized; FitTexts later sets both again.
  setMinimumSize(kSettingWidth, kSettingHeight);
  setMaximumSize(kSettingWidth, kSettingHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QFont dialogFont = font();
  dialogFont.setStyleStrategy(QFont::PreferAntialias);
  setFont(dialogFont);
  setCursor(Qt::ArrowCursor);
  setSizeGripEnabled(false);

  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

  auto* layoutWidget = new QWidget(this);
  layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
  layoutWidget->setGeometry(0, 0, 100, 30);
  auto* verticalLayout2 = new QVBoxLayout(layoutWidget);
  verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout2->setContentsMargins(0, 0, 0, 0);

  tabWidget = new QTabWidget(this);
  tabWidget->setObjectName(QStringLiteral("m_tabWidget"));
  tabWidget->setAcceptDrops(true);
  tabWidget->setIconSize(QSize(20, 20));
  verticalLayout->addWidget(tabWidget);

  // Tab 1: audio devices.
  auto* audioTab = new QWidget();
  audioTab->setObjectName(QStringLiteral("audioTab"));
  auto* gridLayout2 = new QGridLayout(audioTab);
  gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
  gridLayout2->addWidget(MakeSettingLabel(audioTab, "selectMicLabel", QStringLiteral("选择麦克风：")), 0, 0);
  micCombo = MakeCombo(audioTab, "selectMicCombox", true);
  gridLayout2->addWidget(micCombo, 0, 1);
  gridLayout2->addWidget(MakeSettingLabel(audioTab, "selectSpeakerLabel", QStringLiteral("选择扬声器：")), 2, 0);
  speakerCombo = MakeCombo(audioTab, "selectSpeakerCombox", true);
  gridLayout2->addWidget(speakerCombo, 2, 1);
  // The expanding spacer takes the spare height, which keeps the two rows at the top of the tab.
  gridLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);
  tabWidget->addTab(audioTab, QStringLiteral("音频设置"));

  // Tab 2: camera, resolution, render mode and the preview.
  auto* videoTab = new QWidget();
  videoTab->setObjectName(QStringLiteral("videoTab"));
  auto* gridLayout = new QGridLayout(videoTab);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->addWidget(MakeSettingLabel(videoTab, "deviceLabel", QStringLiteral("选择视频设备：")), 0, 0);
  cameraCombo = MakeCombo(videoTab, "selectCameraCombox", true);
  gridLayout->addWidget(cameraCombo, 0, 1);
  gridLayout->addWidget(MakeSettingLabel(videoTab, "resolutionLabel", QStringLiteral("选择视频分辨率：")), 1, 0);
  resolutionCombo = MakeCombo(videoTab, "selectResolutionCombox", true);
  gridLayout->addWidget(resolutionCombo, 1, 1);
  gridLayout->addWidget(MakeSettingLabel(videoTab, "renderLabel", QStringLiteral("视频渲染方式：")), 2, 0);
  renderModeCombo = MakeCombo(videoTab, "selectRenderModeCombox", false);
  gridLayout->addWidget(renderModeCombo, 2, 1);
  videoFrame = new QFrame(videoTab);
  videoFrame->setObjectName(QStringLiteral("videoWnd"));
  videoFrame->setFrameShape(QFrame::StyledPanel);
  videoFrame->setFrameShadow(QFrame::Raised);
  // A layout constructed with a widget installs itself on it, so the pointer need not be kept;
  // InitUIStyle gets it back through layout().
  new QGridLayout(videoFrame);
  gridLayout->addWidget(videoFrame, 3, 0, 1, 2);
  tabWidget->addTab(videoTab, QStringLiteral("视频设置"));

  // Tab 3: stored defaults, placed by absolute geometry.
  auto* defaultTab = new QWidget();
  defaultTab->setObjectName(QStringLiteral("defaultTab"));
  QGroupBox* groupBox = MakeGroup(defaultTab, "groupBox", QStringLiteral("本地视频"), QRect(10, 10, 301, 161));
  // Each row of choices gets a group box of its own, so that picking a ratio does not clear the
  // codec or the publish choice.
  QGroupBox* ratioBox = MakeGroup(groupBox, "gpb_video_radio", QString(), QRect(0, 20, 301, 41));
  MakeSettingLabel(ratioBox, "label", QStringLiteral("高宽比"), QRect(10, 10, 51, 16));
  ratio43 = MakeRadio(ratioBox, "opt_video_ratio_4_3", QStringLiteral("4:3"), QRect(70, 10, 51, 16));
  ratio169 = MakeRadio(ratioBox, "opt_video_ratio_16_9", QStringLiteral("16:9"), QRect(150, 10, 51, 16));
  QGroupBox* codecBox = MakeGroup(groupBox, "gpb_video_codec", QString(), QRect(0, 60, 301, 41));
  MakeSettingLabel(codecBox, "label_2", QStringLiteral("编解码"), QRect(10, 10, 41, 16));
  codecVp8 = MakeRadio(codecBox, "opt_video_codec_vp8", QStringLiteral("VP8"), QRect(70, 10, 51, 16));
  codecH264 = MakeRadio(codecBox, "opt_video_codec_h264", QStringLiteral("H264"), QRect(150, 10, 51, 16));
  codecH265 = MakeRadio(codecBox, "opt_video_codec_h265", QStringLiteral("H265"), QRect(230, 10, 51, 16));
  codecGroup = new QButtonGroup(this);
  codecGroup->setObjectName(QStringLiteral("buttonGroup"));
  codecGroup->addButton(codecVp8);
  codecGroup->addButton(codecH264);
  codecGroup->addButton(codecH265);
  QGroupBox* pubBox = MakeGroup(groupBox, "gpb_video_pub", QString(), QRect(0, 100, 301, 61));
  MakeSettingLabel(pubBox, "label_3", QStringLiteral("流发布"), QRect(10, 10, 41, 16));
  pubSingle = MakeRadio(pubBox, "opt_video_pub_single", QStringLiteral("单码流"), QRect(70, 10, 61, 16));
  pub2Codec = MakeRadio(pubBox, "opt_video_pub_2codec", QStringLiteral("双编码（vp8，h264）"), QRect(150, 10, 131, 16));
  pub3Resolution = MakeRadio(pubBox, "opt_video_pub_3resolution", QStringLiteral("多分辨率（清晰，普通，流畅）"),
                             QRect(70, 30, 191, 16));

  QGroupBox* groupBox2 = MakeGroup(defaultTab, "groupBox_2", QStringLiteral("数据通道"), QRect(10, 180, 301, 101));
  QGroupBox* dtlsBox = MakeGroup(groupBox2, "gpb_data_dtls", QString(), QRect(0, 20, 301, 41));
  MakeSettingLabel(dtlsBox, "label_9", QStringLiteral("安全"), QRect(10, 10, 54, 12));
  securityYes = MakeRadio(dtlsBox, "opt_security_yes", QStringLiteral("加密"), QRect(70, 10, 71, 16));
  securityNo = MakeRadio(dtlsBox, "opt_security_no", QStringLiteral("不加密"), QRect(150, 10, 71, 16));
  QGroupBox* channelBox = MakeGroup(groupBox2, "gpb_data_channel", QString(), QRect(0, 60, 301, 41));
  MakeSettingLabel(channelBox, "label_10", QStringLiteral("网络"), QRect(10, 10, 31, 16));
  channelUdp = MakeRadio(channelBox, "opt_datachannel_udp", QStringLiteral("UDP"), QRect(70, 10, 51, 16));
  channelTcp = MakeRadio(channelBox, "opt_datachannel_tcp", QStringLiteral("TCP"), QRect(150, 10, 51, 16));

  QGroupBox* groupBox3 = MakeGroup(defaultTab, "groupBox_3", QStringLiteral("其他选项"), QRect(10, 290, 301, 81));
  autoVideo = new QCheckBox(QStringLiteral("视频自动打开"), groupBox3);
  autoVideo->setObjectName(QStringLiteral("ck_auto_video"));
  autoVideo->setGeometry(10, 20, 91, 16);
  autoAudio = new QCheckBox(QStringLiteral("音频自动打开"), groupBox3);
  autoAudio->setObjectName(QStringLiteral("ck_auto_audio"));
  autoAudio->setGeometry(110, 20, 91, 16);
  hasLivecast = new QCheckBox(QStringLiteral("直播连麦模式"), groupBox3);
  hasLivecast->setObjectName(QStringLiteral("ck_has_livecast"));
  hasLivecast->setGeometry(208, 21, 91, 16);
  MakeSettingLabel(groupBox3, "label_11", QStringLiteral("SDK:"), QRect(10, 46, 21, 16));
  sdkVersion = MakeSettingLabel(groupBox3, "lbl_sdk_version", QString(), QRect(40, 43, 261, 20));
  tabWidget->addTab(defaultTab, QStringLiteral("缺省设置"));

  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  verticalLayout->addWidget(buttonBox);

  // Indexes count from 0, so the dialog opens on the third tab, the stored defaults. This has to
  // follow the addTab calls.
  tabWidget->setCurrentIndex(2);
}

// Without the file the dialog keeps Qt's default look, and the indicator style is not applied
// either, but the form still works.
void SettingWindow::ApplyStyleSheet() {
  QFile file(QString::fromLatin1(kStyleSheet));
  if (!file.open(QIODevice::ReadOnly)) {
    qDebug("VNX-- SettingWindow, cannot open the style sheet: %s", qPrintable(file.errorString()));
    return;
  }
  setStyleSheet(QString::fromLatin1(file.readAll()) + KitIndicatorStyle());
}

// Fixes the window at the larger of the base size and what the layout needs, each direction on its
// own: a needed 380 by 440 gives 380 by 460. Call it after the texts and combo entries are set,
// because they determine the needed size.
void SettingWindow::FitTexts() {
  // The form was drawn for a narrower font than many machines draw with.
  FitTextWidgets(this);
  QSize need(kSettingWidth, kSettingHeight);
  if (layout()) need = need.expandedTo(layout()->totalMinimumSize());
  setMinimumSize(need);
  setMaximumSize(need);
  resize(need);
}

// Gives for example "1280*720 30" for 1280 by 720 at 30 frames. The text is shown, stored as item
// data, compared to find an entry and parsed back by TextToCapability, so a change of format must
// be made in both methods.
QString SettingWindow::CapabilityToText(const CameraCapability& capability) {
  return QString("%1*%2 %3").arg(capability.width).arg(capability.height).arg(capability.maxFPS);
}

// Reads the text of CapabilityToText. In "1280*720 30" the star is at 4 and the blank at 8, so the
// width is the first four characters, the height the three between the marks and the rate what
// follows. Without a blank, "640*480" sets just the size; without a star, "640 15" sets just the
// rate. A part that is not found keeps the value of a newly made CameraCapability.
CameraCapability SettingWindow::TextToCapability(const QString& text) {
  CameraCapability capability;
  const int star = text.indexOf(QLatin1Char('*'));
  if (star > 0) capability.width = LeadingInt(text.left(star));
  const int blank = text.indexOf(QLatin1Char(' '));
  if (blank > 0) {
    if (star >= 0 && star < blank) capability.height = LeadingInt(text.mid(star + 1, blank - star - 1));
    capability.maxFPS = LeadingInt(text.mid(blank + 1));
  } else if (star >= 0) {
    capability.height = LeadingInt(text.mid(star + 1));
  }
  return capability;
}

// These names are also the keys of the render mode box, so they must differ from one another for
// TextToRenderMode to find the way back.
QString SettingWindow::RenderModeToText(int mode) {
  switch (mode) {
    case 1: return QStringLiteral("Scale_Fill");
    case 2: return QStringLiteral("Scale_Aspect_Fit");
    case 3: return QStringLiteral("Scale_Aspect_Full");
    default: return QStringLiteral("Error");
  }
}

// Inverts RenderModeToText by trying its three modes, so the names are written in one place. Other
// text, "Error" included, gives 0.
int SettingWindow::TextToRenderMode(const QString& text) {
  for (int mode = 1; mode <= 3; ++mode) {
    if (text == RenderModeToText(mode)) return mode;
  }
  return 0;
}

// Turns the text a combo signal delivers into the stored device id. The first exact match counts,
// and a text not in the box gives an empty string.
QString SettingWindow::DataOfText(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  return index >= 0 ? combo->itemData(index).toString() : QString();
}

// With no match the selection stays as it is, which after filling an empty box is its first entry.
void SettingWindow::SelectData(QComboBox* combo, const QString& data) {
  const int index = combo->findData(data, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) combo->setCurrentIndex(index);
}

// Fills the boxes, remembers the starting state and starts the preview. An initial value that is
// already set is kept rather than read again, so it continues to describe the state reject returns
// to.
void SettingWindow::LoadCurrentValues() {
  if (audioDevices) {
    for (const auto& mic : roomdevices::Microphones(audioDevices)) {
      micCombo->addItem(FromUtf8(mic.name), FromUtf8(mic.id));
    }
    if (initialMicrophone.id.empty()) initialMicrophone = roomdevices::RecordingMicrophone(audioDevices);
    SelectData(micCombo, FromUtf8(initialMicrophone.id));
    for (const auto& speaker : roomdevices::Speakers(audioDevices)) {
      speakerCombo->addItem(FromUtf8(speaker.name), FromUtf8(speaker.id));
    }
    if (initialSpeaker.id.empty()) initialSpeaker = roomdevices::PlayoutSpeaker(audioDevices);
    SelectData(speakerCombo, FromUtf8(initialSpeaker.id));
  }
  if (cameraDevices) {
    for (const Camera& camera : roomdevices::LocalCameras(cameraDevices)) {
      cameraCombo->addItem(FromUtf8(camera.name), FromUtf8(camera.id));
    }
    if (initialCamera.id.empty()) {
      initialCamera = roomdevices::DefaultCamera(cameraDevices);
      currentCamera = initialCamera;
    }
    SelectData(cameraCombo, FromUtf8(initialCamera.id));
    // The engine's default format is asked for only while no size is known; either side being 0
    // counts as unknown.
    if (initialCapability.width == 0 || initialCapability.height == 0) {
      IZMTEngine::Instance()->getOption(qorin::zmt::eo_camera_capability_default, &initialCapability);
      currentCapability = initialCapability;
    }
    FillResolutions(initialCamera, initialCapability);
  }
  // Preselecting the camera by code sends no signal, so the slot is called directly to start the
  // preview. The camera box must be filled by then, because the slot looks the id up by name.
  on_selectCameraCombox_activated(FromUtf8(initialCamera.name));
  FillRenderModes();

  AppConfig* config = AppConfig::Instance();
  // Codec numbers are 0 for VP8, 1 for H264 and 3 for H265, matching what accept writes. Another
  // stored number checks none of the three, and accept then stores 0 unless the user picks one.
  switch (config->GetVideoCodec()) {
    case 0: codecVp8->setChecked(true); break;
    case 1: codecH264->setChecked(true); break;
    case 3: codecH265->setChecked(true); break;
    default: break;
  }
  (config->GetVideoRation() == 0 ? ratio43 : ratio169)->setChecked(true);
  // Values other than 0 and 1 count as the three-resolution choice, which accept writes as 2.
  switch (config->GetPublishOption()) {
    case 0: pubSingle->setChecked(true); break;
    case 1: pub2Codec->setChecked(true); break;
    default: pub3Resolution->setChecked(true); break;
  }
  (config->GetMediaUseDtls() ? securityYes : securityNo)->setChecked(true);
  (config->GetDataChannelTcp() ? channelTcp : channelUdp)->setChecked(true);
  autoVideo->setChecked(config->GetAutoOpenVideo());
  autoAudio->setChecked(config->GetAutoOpenAudio());
  hasLivecast->setChecked(config->GetHasLivecast());
  sdkVersion->setText(QString::fromStdString(IZMTEngine::getVersion()));
  FitTexts();
}

// Lists the camera's formats and selects the given one, adding it if the camera does not report
// it. Entries are compared as whole text, so the same size at another frame rate is a different
// entry.
void SettingWindow::FillResolutions(const Camera& camera, const CameraCapability& select) {
  resolutionCombo->clear();
  int at = -1;
  for (const CameraCapability& capability : camera.deviceOptions.getCapabilities()) {
    const QString text = CapabilityToText(capability);
    resolutionCombo->addItem(text, text);
    // Where the capability to select goes when the camera does not list it:
    // before the first larger one.
    if (at < 0 && capability.width * capability.height > select.width * select.height)
      at = resolutionCombo->count() - 1;
  }
  const QString selected = CapabilityToText(select);
  if (select.isValid() && resolutionCombo->findData(selected, Qt::UserRole, Qt::MatchExactly) < 0) {
    // The capture runs at it now: the box shows it, not the list's first entry.
    resolutionCombo->insertItem(at < 0 ? resolutionCombo->count() : at, selected, selected);
  }
  SelectData(resolutionCombo, selected);
}

void SettingWindow::FillRenderModes() {
  renderModeCombo->clear();
  for (int mode = 1; mode <= 3; ++mode) {
    const QString text = RenderModeToText(mode);
    renderModeCombo->addItem(text, text);
  }
  // A stored mode outside 1 to 3 turns into "Error", which is not in the box, so the first entry
  // stays selected.
  SelectData(renderModeCombo, RenderModeToText(AppConfig::Instance()->GetRenderScalingType()));
}

// The device switches at once, so accept has nothing left to do for it and reject has to switch
// back.
void SettingWindow::on_selectMicCombox_activated(const QString& text) {
  if (!audioDevices) return;
  roomdevices::SetRecordingMicrophone(audioDevices, Utf8(DataOfText(micCombo, text)));
}

void SettingWindow::on_selectSpeakerCombox_activated(const QString& text) {
  if (!audioDevices) return;
  roomdevices::SetPlayoutSpeaker(audioDevices, Utf8(DataOfText(speakerCombo, text)));
}

// Moves the preview to the picked camera. For another camera the old preview stops first, while
// currentCamera still names it, and the resolution list is rebuilt around the initial format.
// Picking the same camera again just restarts its preview.
void SettingWindow::on_selectCameraCombox_activated(const QString& text) {
  if (!video || !cameraDevices) return;
  const std::string id = Utf8(DataOfText(cameraCombo, text));
  if (!currentCamera.id.empty() && currentCamera.id != id) {
    StopPreview();
    previewWnd->update();
    FillResolutions(roomdevices::CameraOf(cameraDevices, id), initialCapability);
  } else if (previewing || showingPublished) {
    StopPreview();
  }
  StartPreview(id);
  // A newly picked camera starts from the initial format, in step with the entry FillResolutions
  // selected.
  currentCapability = initialCapability;
  // Assigned last, because the comparison and StopPreview above need the previous camera.
  currentCamera = roomdevices::CameraOf(cameraDevices, id);
}

// Applies the format to the running capture at once but does not store it as the default; accept
// does that. If nothing is shown yet, a preview is tried first. The text itself carries the
// format, so no item data is needed.
void SettingWindow::on_selectResolutionCombox_activated(const QString& text) {
  const CameraCapability capability = TextToCapability(text);
  if (!video || currentCamera.id.empty()) return;
  if (!previewing && !showingPublished) StartPreview(currentCamera.id);
  roomdevices::UpdateCaptureCapability(video, currentCamera.id, capability);
  currentCapability = capability;
}

// The mode is written to the configuration here, not in accept, and the preview switches with it.
void SettingWindow::on_selectRenderModeCombox_activated(const QString& text) {
  const int mode = TextToRenderMode(text);
  AppConfig::Instance()->SetRenderScalingType(mode);
  previewWnd->SetRenderMode(mode);
}

// Stores the choices, and emits videoOptionChanged once at most, however many video options differ
// from before.
void SettingWindow::accept() {
  bool changed = false;
  if (cameraDevices && video) {
    IZMTEngine::Instance()->setOption(qorin::zmt::eo_camera_capability_default, &currentCapability);
    roomdevices::SetDefaultCamera(cameraDevices, currentCamera.id);
    // Only another camera or capture format asks for a new publication; the
    // render mode, say, does not.
    changed = currentCamera.id != initialCamera.id || currentCapability != initialCapability;
  }
  AppConfig* config = AppConfig::Instance();
  const int codec = codecH264->isChecked() ? 1 : codecH265->isChecked() ? 3 : 0;
  // The setter stands left of the || on purpose: the right side is skipped once the left is true,
  // so with changed in front a new codec would not be stored after a camera change. The same holds
  // for the next two setters.
  changed = config->SetVideoCodec(codec) || changed;
  const int publish = pub2Codec->isChecked() ? 1 : pub3Resolution->isChecked() ? 2 : 0;
  changed = config->SetPublishOption(publish) || changed;
  changed = config->SetVideoRation(ratio169->isChecked() ? 1 : 0) || changed;
  // Slots connected directly run inside this emit. They find the camera, codec, publish option and
  // ratio already stored, while the options below are set only after they return.
  if (changed) emit videoOptionChanged();
  config->SetMediaUseDtls(securityYes->isChecked());
  config->SetDataChannelTcp(channelTcp->isChecked());
  config->SetAutoOpenAudio(autoAudio->isChecked());
  config->SetAutoOpenVideo(autoVideo->isChecked());
  config->SetHasLivecast(hasLivecast->isChecked());
  FrameWindow::accept();
}

// Takes back what the slots applied while the dialog was open. The initial format goes to the
// initial camera, whichever one is selected now. The codec, publish and other options of the third
// tab need no undoing, as accept alone writes them.
void SettingWindow::reject() {
  if (audioDevices) {
    roomdevices::SetPlayoutSpeaker(audioDevices, initialSpeaker.id);
    roomdevices::SetRecordingMicrophone(audioDevices, initialMicrophone.id);
  }
  if (video) roomdevices::UpdateCaptureCapability(video, initialCamera.id, initialCapability);
  FrameWindow::reject();
}

// isHidden reports whether the label itself was hidden, not whether it can be seen, so the note is
// returned even while another tab is in front or the dialog is not shown.
QString SettingWindow::GetPreviewNote() const { return previewNote->isHidden() ? QString() : previewNote->text(); }
