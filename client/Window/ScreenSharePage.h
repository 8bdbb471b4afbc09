#pragma once

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWidget>
#include <string>

#include "Window/VideoLayoutFormat.h"
#include "Window/VideoShowWnd.h"
#include "imscreen.h"
#include "kit/FrameWindow.h"
#include "kit/ListBase.h"
#include "kit/WidgetSizer.h"
#include "zmttypes.h"

class CButton2;
class CButton2M2;
class CVideoRenderWnd;
class QAbstractButton;
class QButtonGroup;
class RoomWindow;
class ScreenSharePage;

// One shareable screen or window of the picker.
class CScreenListItem : public CListItemBase {
  Q_OBJECT

 public:
  CScreenListItem(QWidget* parent, const qorin::zmt::ScreenWindow& window);
  const qorin::zmt::ScreenWindow& GetScreenWindow() const { return window; }
  void DrawItem() override;

 private:
  qorin::zmt::ScreenWindow window;
};

class CScreenList : public CListBase {
  Q_OBJECT

 public:
  CScreenList(QWidget* parent, QColor background);
  CScreenListItem* AddScreenWindow(const qorin::zmt::ScreenWindow& window);
};

// The modal picker of the screens and windows this machine can share, as
// the screen module lists them; a double click on a row takes it.
class ScreenShareList : public FrameWindow {
  Q_OBJECT

 public:
  ScreenShareList(qorin::zmt::IMScreen* screen, QColor background);
  ~ScreenShareList() override;

  const qorin::zmt::ScreenWindow& GetChosen() const { return chosen; }
  CScreenList* GetList() const { return list; }
  CButton2* GetCloseButton() const { return closeButton; }

 public slots:
  void HandleDoubleClick(CListItemBase* item);
  void HandleCloseClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QColor background;
  qorin::zmt::IMScreen* screen = nullptr;
  CScreenList* list = nullptr;
  CButton2* closeButton = nullptr;
  qorin::zmt::ScreenWindow chosen;
};

// The area of screen tiles, laid out as a grid; the first tile is the
// centre (no border, full screen allowed).
class ScreenLayoutWnd : public QWidget, public CWidgetSizer<ScreenLayoutWnd> {
  Q_OBJECT

 public:
  ScreenLayoutWnd(ScreenSharePage* page, RoomWindow* roomWindow, int width, int height);
  ~ScreenLayoutWnd() override;

  // Adds a tile for the screen (once per id) and shows its stream.
  void AddScreen(const std::string& deviceId, const QString& title);
  void RemoveScreen(const std::string& deviceId);
  void RemoveAllScreens();
  void SetRenderMode(int mode);
  bool HasScreens() const { return !tiles.isEmpty(); }
  CVideoRenderWnd* FindScreen(const QString& id) const { return tiles.value(id, nullptr); }
  const QMap<QString, CVideoRenderWnd*>& GetScreens() const { return tiles; }
  CVideoOneByOneLayoutFormat* GetLayout() { return &layout; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ScreenSharePage* page = nullptr;
  CVideoOneByOneLayoutFormat layout;
  QMap<QString, CVideoRenderWnd*> tiles;
  int lastWidth = 0;
  int lastHeight = 0;
};

// The tools of the drawing over the own shared screen: what is drawn, in
// which colour, and undo and redo. Shown while annotation is on.
class ScreenAnnotationBar : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenAnnotationBar(QWidget* parent);

  unsigned int GetTool() const { return tool; }
  QColor GetColor() const { return color; }
  QAbstractButton* GetToolButton(unsigned int tool) const;
  QAbstractButton* GetColorButton(int index) const;
  QAbstractButton* GetUndoButton() const { return undoButton; }
  QAbstractButton* GetRedoButton() const { return redoButton; }

 signals:
  void toolChanged(unsigned int tool);
  void colorChanged(QColor color);
  void undo();
  void redo();

 private:
  unsigned int tool = 0;
  QColor color;
  QButtonGroup* tools = nullptr;
  QButtonGroup* colors = nullptr;
  QAbstractButton* undoButton = nullptr;
  QAbstractButton* redoButton = nullptr;
};

// The screen-sharing window of a room window: shares one screen or window
// with the room, shows the shared screens of the room as tiles (the own
// one too, on the hidden page), and drives the toolbar's screen and
// annotation buttons. While annotation is on, the user draws on the own
// screen's tile with the mouse in the chosen tool and colour; the strokes go
// to the drawing over the shared screen, so they show in the own tile and in
// every subscriber's picture. Its own frameless top-level window; the room
// window deletes it. GUI thread only.
class ScreenSharePage : public FrameWindow, public qorin::zmt::IMScreen::IListener {
  Q_OBJECT

 public:
  ScreenSharePage(RoomWindow* roomWindow, int width, int height);
  ~ScreenSharePage() override;

  // Registers the page with the module; null (or another module) first
  // takes it off the previous one and removes every tile.
  void SetScreen(qorin::zmt::IMScreen* screen);
  qorin::zmt::IMScreen* GetScreen() const { return screen; }

  // Runs the picker; true when the user chose a screen or window, which is then in record.
  bool SelectScreenWindow(qorin::zmt::ScreenWindow& record);
  // Publishes the chosen screen or window; false (the room window says why)
  // when the module refuses it.
  bool StartShare(const qorin::zmt::ScreenWindow& record);
  // Ends the own share; without one it hides the page.
  bool StopShare();
  // Starts the pen on the own shared picture and shows the page with it;
  // without an own share it offers no pen.
  void BeginAnnotation();
  void EndAnnotation();
  void ShowAtScreenButton();
  bool HasScreenTiles() const;
  bool IsSelfSharing() const;
  void SetRenderScalingType(int mode);
  void AddScreenTile(const std::string& deviceId);
  void RemoveScreenTile(const std::string& deviceId);

  const qorin::zmt::ScreenWindow& GetShareRecord() const { return shareRecord; }
  ScreenLayoutWnd* GetLayoutWnd() const { return layoutWnd; }
  ScreenShareList* GetPicker() const { return picker; }
  ScreenAnnotationBar* GetAnnotationBar() const { return annotationBar; }
  bool IsAnnotating() const { return annotating; }
  CButton2* GetCloseButton() const { return closeButton; }
  // The remote screens this page subscribed.
  const QSet<QString>& GetSubscribed() const { return subscribed; }

 public slots:
  void MiniClick();
  void CloseWnd();

 public:
  // ---- IMScreen::IListener ----
  void onScreenStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override;
  void onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) override;
  void onPublishScreenNotify(const qorin::zmt::ScreenWindow& window) override;
  void onUnpublishScreenNotify(const qorin::zmt::ScreenWindow& window) override;
  void onSubscribeResult(int result, const std::string& fromId) override;
  void onUnsubscribeResult(int result, const std::string& fromId) override;
  void onPublishScreenResult(int result, const std::string& fromId) override;
  void onUnpublishScreenResult(int result, const std::string& fromId) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places a window as the page is placed at the toolbar's screen button.
  void PlaceAtScreenButton(QWidget* window);
  void ShowMessage(const QString& text, int buttons);
  // Tells the user that the own share did not start; the toolbar's button offers it again.
  void ShareFailed(int result);
  // The shapes of the drawing over the own shared screen.
  static QVector<CVideoShowWnd::OverlayShape> DrawnShapes(qorin::zmt::IMScreen* screen);
  // The own shared screen's tile, which takes strokes while annotating.
  CVideoRenderWnd* OwnTile() const;
  void WatchOwnTile(bool on);
  void FinishStroke();

  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMScreen* screen = nullptr;
  qorin::zmt::ScreenWindow shareRecord;
  ScreenLayoutWnd* layoutWnd = nullptr;
  CButton2* closeButton = nullptr;
  CButton2M2* maxButton = nullptr;
  CButton2* miniButton = nullptr;
  ScreenAnnotationBar* annotationBar = nullptr;
  QPointer<ScreenShareList> picker;
  QSet<QString> subscribed;
  bool annotating = false;
  QPointer<QWidget> watched;
  QVector<QPoint> stroke;
};
