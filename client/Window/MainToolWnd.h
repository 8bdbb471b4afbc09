#pragma once

#include <QWidget>

#include "kit/WidgetSizer.h"

class CButton2;
class CButton2M2;
class CChatButton;

// The bar along the bottom of the room window: help, the invite, attendee
// and chat group in the middle, and the video, audio, screen and annotation
// toggles at the right. It reacts to nothing itself: the room window
// connects the buttons and sets the toggles' states.
class MainToolWnd : public QWidget, public CWidgetSizer<MainToolWnd> {
  Q_OBJECT

 public:
  explicit MainToolWnd(QWidget* parent);
  ~MainToolWnd() override;

  CButton2* GetHelpButton() const { return helpButton; }
  CButton2M2* GetVideoButton() const { return videoButton; }
  CButton2M2* GetAudioButton() const { return audioButton; }
  CButton2M2* GetScreenButton() const { return screenButton; }
  CButton2M2* GetAnnotationButton() const { return annotationButton; }
  CButton2* GetInviteButton() const { return inviteButton; }
  CButton2* GetAttendeeButton() const { return attendeeButton; }
  CChatButton* GetChatButton() const { return chatButton; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  // Anchors the centred group for a bar of the given width.
  void AnchorGroup(int barWidth);

  CButton2* helpButton = nullptr;
  CButton2M2* videoButton = nullptr;
  CButton2M2* audioButton = nullptr;
  CButton2M2* screenButton = nullptr;
  CButton2M2* annotationButton = nullptr;
  CButton2* inviteButton = nullptr;
  CButton2* attendeeButton = nullptr;
  CChatButton* chatButton = nullptr;
};
