#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "imchat.h"
#include "kit/ListBase.h"
#include "kit/RoundRadiusWnd.h"
#include "kit/WidgetSizer.h"

class CAutoLabel;
class CButton1;
class CButton2;
class CLineEdit;
class QPainter;
class RoomWindow;

// Draws image into target cut by four margins into nine pieces: the corners
// unscaled, the edges stretched along one axis, the centre both ways.
void DrawNinePatch(QPainter* painter, const QImage& image, int top, int right, int left, int bottom,
                   const QRect& target);

// A speech bubble of the conversation: the text wraps in a label at the
// row's width less 85, and the box its lines need decides the bubble's and
// the row's size, measured for the width the list gives the row
// (MeasureHeight) without painting; the bubble is never wider than the row
// minus 65. A bubble shows at most kMaxLines lines (about what the board
// shows at once); a longer text ends in an ellipsis, and the bubble keeps no
// more of it than could be shown.
class CChatMessageItem : public CListItemBase {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 24;
  static constexpr int kMaxChars = 8192;

  ~CChatMessageItem() override;

  QString GetText() const { return text; }
  QString GetName() const { return name; }
  int GetBubbleWidth() const { return bubbleWidth; }
  int GetBubbleHeight() const { return bubbleHeight; }
  CAutoLabel* GetLabel() const { return label; }

  int MeasureHeight(int width) override;

 protected:
  CChatMessageItem(QWidget* parent, QString name, QString text, bool self);
  void resizeEvent(QResizeEvent* event) override;
  // Puts the label inside the bubble of a row `width` pixels wide.
  void PlaceLabel(int width);

  const bool self;
  QString text;
  QString name;
  CButton1* avatar = nullptr;
  CAutoLabel* label = nullptr;
  int bubbleWidth = 0;
  int bubbleHeight = 0;
  // The row width the bubble was last measured for.
  int measuredWidth = -1;
};

// Another participant's bubble: avatar and name on the left.
class CChatMessageOtherItem : public CChatMessageItem {
  Q_OBJECT

 public:
  CChatMessageOtherItem(QWidget* parent, QString name, QString text);
  void DrawItem() override;
};

// The own bubble on the right; one the chat module refused is marked with a red "!".
class CChatMessageSelfItem : public CChatMessageItem {
  Q_OBJECT

 public:
  CChatMessageSelfItem(QWidget* parent, QString name, QString text);
  void DrawItem() override;
  void SetUnsent(bool value);
  bool IsUnsent() const { return unsent; }

 private:
  bool unsent = false;
};

// The scrolling conversation, newest at the bottom. It keeps as many
// messages as the chat module's history does (kMaxRows); a new one beyond
// that takes the oldest away.
class CChatHistoryBoard : public QWidget, public CWidgetSizer<CChatHistoryBoard> {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 10000;

  CChatHistoryBoard(QWidget* parent, QColor background);
  ~CChatHistoryBoard() override;

  void SetMaxRows(int rows) { maxRows = rows; }
  int GetMaxRows() const { return maxRows; }

  CChatMessageOtherItem* AddOtherMessage(const QString& name, const QString& text);
  CChatMessageSelfItem* AddSelfMessage(const QString& name, const QString& text);
  CListBase* GetList() const { return list; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Takes the oldest rows away while there are more than maxRows.
  void Trim();

  CListBase* list = nullptr;
  int maxRows = kMaxRows;
};

// The typing line: Enter sends what it holds (nothing when empty).
class CChatInput : public QWidget, public CWidgetSizer<CChatInput> {
  Q_OBJECT

 public:
  CChatInput(QWidget* parent, QColor color);
  ~CChatInput() override;

  CLineEdit* GetEdit() const { return edit; }
  QString GetLastText() const { return lastText; }

 signals:
  void sendMsg(QString text);

 public slots:
  void HandleSendMsg();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CLineEdit* edit = nullptr;
  QString lastText;
};

// The room's public chat panel and the chat module's listener: own bubbles
// right, the others' left (named by the participant list); a message that
// arrives while the panel is hidden raises the toolbar's chat badge. A
// message the module refuses stays, marked unsent, with a notice. Private
// messages are neither sent nor shown. GUI thread only.
class CChatPage : public CRoundRadiusWnd, public CWidgetSizer<CChatPage>, public qorin::zmt::IMChat::IListener {
  Q_OBJECT

 public:
  CChatPage(QWidget* parent, RoomWindow* roomWindow);
  ~CChatPage() override;

  // Registers the page with the module; null (or another module) first
  // takes it off the previous one.
  void SetChat(qorin::zmt::IMChat* chat);
  qorin::zmt::IMChat* GetChat() const { return chat; }
  CChatHistoryBoard* GetBoard() const { return board; }
  CChatInput* GetInput() const { return input; }
  CButton2* GetCloseButton() const { return closeButton; }

 public slots:
  void HandleSendMsg(QString text);
  void HideWnd();

 public:
  // ---- IMChat::IListener ----
  void onPublicMessage(const qorin::zmt::Message& message) override;
  void onPrivateMessage(const qorin::zmt::Message& message) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMChat* chat = nullptr;
  CChatHistoryBoard* board = nullptr;
  CChatInput* input = nullptr;
  CButton2* closeButton = nullptr;
};
