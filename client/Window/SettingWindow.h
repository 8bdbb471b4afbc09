#pragma once

#include <QString>

#include "kit/FrameWindow.h"
#include "kit/WidgetSizer.h"
#include "zmttypes.h"

class CVideoShowWnd;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTabWidget;

namespace qorin {
namespace zmt {
class IAudioDevice;
class ICameraDevice;
class IMAudio;
class IMVideo;
class IRoom;
}  // namespace zmt
}  // namespace qorin

// The modal settings dialog of a room window ("SettingDailog"). Microphone,
// speaker, preview resolution and render mode take effect at once; the
// default camera, its capture capability and the options of the third tab
// when the dialog is accepted. Cancelling puts the microphone, the speaker
// and the capture capability back; the room window puts the render mode back.
// Without a room the device combos stay empty and only the third tab works.
class SettingWindow : public FrameWindow, public CWidgetSizer<SettingWindow> {
  Q_OBJECT

 public:
  SettingWindow(QWidget* parent, qorin::zmt::IRoom* room);
  // Over the given modules (either may be null), without a room.
  SettingWindow(QWidget* parent, qorin::zmt::IMAudio* audio, qorin::zmt::IMVideo* video);
  ~SettingWindow() override;

  void LoadCurrentValues();
  // Lists the camera's capabilities and selects the one given, when listed.
  void FillResolutions(const qorin::zmt::Camera& camera, const qorin::zmt::CameraCapability& select);
  void FillRenderModes();

  // "<width>*<height> <fps>", for example "640*480 15".
  static QString CapabilityToText(const qorin::zmt::CameraCapability& capability);
  // The reverse; missing parts read as 0.
  static qorin::zmt::CameraCapability TextToCapability(const QString& text);
  // 1 "Scale_Fill", 2 "Scale_Aspect_Fit", 3 "Scale_Aspect_Full", else "Error".
  static QString RenderModeToText(int mode);
  // The reverse; 0 for any other text.
  static int TextToRenderMode(const QString& text);

  // Stops the preview and forgets the room and its modules (the room is
  // about to be released while the dialog may still be open).
  void DetachRoom();

  CVideoShowWnd* GetPreviewWindow() const { return previewWnd; }
  bool IsPreviewing() const { return previewing; }
  // The preview shows the pictures of the published camera (which the
  // engine does not preview).
  bool IsShowingPublished() const { return showingPublished; }
  // Why the preview shows nothing; empty while it shows pictures.
  QString GetPreviewNote() const;

 signals:
  void videoOptionChanged();

 public slots:
  void on_selectMicCombox_activated(const QString& text);
  void on_selectSpeakerCombox_activated(const QString& text);
  void on_selectCameraCombox_activated(const QString& text);
  void on_selectResolutionCombox_activated(const QString& text);
  void on_selectRenderModeCombox_activated(const QString& text);
  void accept() override;
  void reject() override;

 private:
  void InitUIStyle();
  void BuildForm();
  void ApplyStyleSheet();
  // Sizes the texts of the form from the font really used; the dialog
  // grows with them when it must.
  void FitTexts();
  // Previews the camera, or shows its published pictures, or says why not.
  void StartPreview(const std::string& id);
  void StopPreview();
  // The data of the first item with exactly this text; empty when none.
  static QString DataOfText(QComboBox* combo, const QString& text);
  static void SelectData(QComboBox* combo, const QString& data);

  qorin::zmt::IRoom* room = nullptr;
  qorin::zmt::IMAudio* audio = nullptr;
  qorin::zmt::IMVideo* video = nullptr;
  qorin::zmt::ICameraDevice* cameraDevices = nullptr;
  qorin::zmt::IAudioDevice* audioDevices = nullptr;
  CVideoShowWnd* previewWnd = nullptr;
  bool previewing = false;
  bool showingPublished = false;
  qorin::zmt::Microphone initialMicrophone;
  qorin::zmt::Speaker initialSpeaker;
  qorin::zmt::Camera initialCamera;
  qorin::zmt::Camera currentCamera;
  qorin::zmt::CameraCapability initialCapability;
  qorin::zmt::CameraCapability currentCapability;

  // The form.
  QTabWidget* tabWidget = nullptr;
  QComboBox* micCombo = nullptr;
  QComboBox* speakerCombo = nullptr;
  QComboBox* cameraCombo = nullptr;
  QComboBox* resolutionCombo = nullptr;
  QComboBox* renderModeCombo = nullptr;
  QFrame* videoFrame = nullptr;
  QRadioButton* ratio43 = nullptr;
  QRadioButton* ratio169 = nullptr;
  QRadioButton* codecVp8 = nullptr;
  QRadioButton* codecH264 = nullptr;
  QRadioButton* codecH265 = nullptr;
  QButtonGroup* codecGroup = nullptr;
  QRadioButton* pubSingle = nullptr;
  QRadioButton* pub2Codec = nullptr;
  QRadioButton* pub3Resolution = nullptr;
  QRadioButton* securityYes = nullptr;
  QRadioButton* securityNo = nullptr;
  QRadioButton* channelUdp = nullptr;
  QRadioButton* channelTcp = nullptr;
  QCheckBox* autoVideo = nullptr;
  QCheckBox* autoAudio = nullptr;
  QCheckBox* hasLivecast = nullptr;
  QLabel* sdkVersion = nullptr;
  QLabel* previewNote = nullptr;
  QDialogButtonBox* buttonBox = nullptr;
};
