#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <string>

#include "kit/FrameWindow.h"

class CButton1;
class CLineEdit;
class CTextButton1Disable;
class QButtonGroup;
class QPropertyAnimation;
class QRadioButton;

// The first window: name, room number and password. With a room number the
// client joins that room; without one it schedules a new room (the password
// becomes the host password) and joins it once the engine answers. It starts
// the engine when built and keeps its enter button disabled until the engine
// has reported success. Hidden while a room window is shown; closing it
// removes every room window, releases the engine and quits the event loop.
class LoginWindow : public FrameWindow {
  Q_OBJECT

 public:
  explicit LoginWindow(QWidget* parent = nullptr);
  ~LoginWindow() override;

  // The login window, or null when there is none.
  static LoginWindow* Instance();

  void JoinRoom(const QString& roomNumber);
  void ScheduleRoom();
  // The engine's start: 0 enables the enter button; any other result keeps
  // it grey and says what failed (InitFailureText).
  void HandleInitResult(int result);
  // What the user reads for a failed start: a service address the engine
  // cannot use (1008), a key pair the service refuses (401, 602), or a
  // service not reached (any other result).
  static QString InitFailureText(int result, const QString& address);
  static constexpr int kBadAddress = 1008;
  static constexpr int kUnauthorized = 401;
  static constexpr int kAuthenticationFailed = 602;
  void HandleScheduleFailed(int result);
  // The service address or keys are missing from the settings file.
  void HandleMissingSettings(const QStringList& names);
  // UTF-8.
  void SetRoomNumber(const std::string& roomNumber);

  CLineEdit* GetNameEdit() const { return nameEdit; }
  CLineEdit* GetRoomEdit() const { return roomEdit; }
  CLineEdit* GetPasswordEdit() const { return passwordEdit; }
  QRadioButton* GetMcuButton() const { return mcuButton; }
  QRadioButton* GetP2pButton() const { return p2pButton; }
  CTextButton1Disable* GetEnterButton() const { return enterButton; }
  CButton1* GetCloseButton() const { return closeButton; }
  // How often the close handler has released the engine.
  int GetEngineReleaseCount() const { return engineReleases; }

 public slots:
  void joinOrCreateConference();
  void Close();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowNotice(const QString& text, int milliseconds);
  QString TypedName() const;

  QColor background{38, 37, 42, 255};
  CButton1* closeButton = nullptr;
  CButton1* logo = nullptr;
  CLineEdit* nameEdit = nullptr;
  CLineEdit* roomEdit = nullptr;
  CLineEdit* passwordEdit = nullptr;
  QButtonGroup* modeGroup = nullptr;
  QRadioButton* mcuButton = nullptr;
  QRadioButton* p2pButton = nullptr;
  CTextButton1Disable* enterButton = nullptr;
  QPropertyAnimation* fadeIn = nullptr;
  bool closing = false;
  int engineReleases = 0;
};
