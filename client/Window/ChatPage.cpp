/*
 * Turns chat traffic into speech bubbles and hands typed text to the chat module. Text leaves the
 * input as a signal, becomes an own bubble on the board and only then goes to the module, whose
 * return code decides whether that bubble is marked unsent. An incoming message gets its sender's
 * name from the user manager before it becomes a bubble on the other side. Measuring, label
 * placement and painting share fixed pixel offsets, so a change to one needs the matching change
 * in the others. The page holds a plain pointer to the module, which must stay alive until SetChat
 * replaces or clears it.
 */
#include "ChatPage.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include "Utf8Text.h"
#include "Window/MainToolWnd.h"
#include "chat/chatimp.h"
#include "Window/RoomWindow.h"
#include "imusermanager.h"
#include "kit/AutoLabel.h"
#include "kit/Button1.h"
#include "kit/ChatButton.h"
#include "kit/ImageButton.h"
#include "kit/KitFont.h"
#include "kit/LineEdit.h"
#include "kit/MessageNoticeBox.h"

namespace {

const QColor kPageColor(38, 37, 42, 242);
const QColor kNameColor(148, 148, 148);


QFont ChatFont(int pixels) {
  QFont font;
  font.setFamily(QString::fromUtf8(kKitFontFamily));
  font.setPixelSize(pixels);
  return font;
}

// Loads an image at its first use and keeps it for the life of the process. The reference stays
// valid because inserting into a QMap does not move existing values and nothing is removed. A
// failed load is cached too, as a null image, and is not tried again. The map has no lock, so
// calls belong on the GUI thread.
const QImage& Image(const char* name) {
  static QMap<QString, QImage> cache;
  const QString path = QStringLiteral(":/vindoro/Resources/image/") + QString::fromLatin1(name);
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.insert(path, QImage(path));
  return it.value();
}

}  // namespace

// The margins come in the order top, right, left, bottom, which is easy to mix up once they
// differ. With margins of 5 and a target of 220 by 52, the corners stay 5 by 5 and the middle
// stretches to 210 by 42.
void DrawNinePatch(QPainter* painter, const QImage& image, int top, int right, int left, int bottom,
                   const QRect& target) {
  if (image.isNull()) return;
  const int iw = image.width();
  const int ih = image.height();
  const int tx = target.x();
  const int ty = target.y();
  const int tw = target.width();
  const int th = target.height();
  const int midW = tw - left - right;
  const int midH = th - top - bottom;
  const int srcMidW = iw - left - right;
  const int srcMidH = ih - top - bottom;
  // Corners.
  painter->drawImage(QRect(tx, ty, left, top), image, QRect(0, 0, left, top));
  painter->drawImage(QRect(tx, ty + th - bottom, left, bottom), image, QRect(0, ih - bottom, left, bottom));
  painter->drawImage(QRect(tx + tw - right, ty + th - bottom, right, bottom), image,
                     QRect(iw - right, ih - bottom, right, bottom));
  painter->drawImage(QRect(tx + tw - right, ty, right, top), image, QRect(iw - right, 0, right, top));
  // A strip is drawn only when both the target and the image have something left between the
  // margins. In a target smaller than its margins just the corners are drawn, and they overlap.
  if (midH > 0 && srcMidH > 0) {
    painter->drawImage(QRect(tx, ty + top, left, midH), image, QRect(0, top, left, srcMidH));
    painter->drawImage(QRect(tx + tw - right, ty + top, right, midH), image, QRect(iw - right, top, right, srcMidH));
  }
  if (midW > 0 && srcMidW > 0) {
    painter->drawImage(QRect(tx + left, ty, midW, top), image, QRect(left, 0, srcMidW, top));
    painter->drawImage(QRect(tx + left, ty + th - bottom, midW, bottom), image,
                       QRect(left, ih - bottom, srcMidW, bottom));
  }
  if (midW > 0 && midH > 0 && srcMidW > 0 && srcMidH > 0)
    painter->drawImage(QRect(tx + left, ty + top, midW, midH), image, QRect(left, top, srcMidW, srcMidH));
}

// ---- bubbles ----

CChatMessageItem::CChatMessageItem(QWidget* parent, QString sender, QString message, bool own)
    : CListItemBase(parent), self(own), text(std::move(message)), name(std::move(sender)) {
  // What kMaxLines lines can show is far less: the label still ends in an ellipsis.
  if (text.size() > kMaxChars) text.truncate(kMaxChars);
  if (self) {
    avatar = new CButton1(this, 0, 0, ":/vindoro/Resources/image/user_header_self.png");
    avatar->SetPos(-1, 10, 10, -1, 30, 30);
    label = new CAutoLabel(this, text, 0, QColor(216, 231, 251));
    label->SetPen(QPen(QColor(51, 51, 51)));
  } else {
    avatar = new CButton1(this, 10, 10, ":/vindoro/Resources/image/user_header_other.png");
    label = new CAutoLabel(this, text, 0, QColor(255, 255, 255));
    label->SetPen(QPen(QColor(148, 148, 148)));
  }
  // Font and line limit are set before the label is first measured, since the box the text needs
  // depends on them.
  label->SetFont(ChatFont(12));
  label->SetMaxLines(kMaxLines);
  avatar->show();
  label->show();
  // Until measured at a width, the height of a bubble of one line: what most
  // messages take, so that rows never shown are counted close to their own.
  itemHeight = label->GetLineHeight() + (self ? 40 : 45);
}

CChatMessageItem::~CChatMessageItem() = default;

// Repeated calls with the same width return the stored height, which holds because the text does
// not change after construction. For a row of 400 and a text box of 200 by 32, the bubble is 220
// by 52 and the row is 72 high for an own message, 77 for another's.
int CChatMessageItem::MeasureHeight(int rowWidth) {
  if (rowWidth != measuredWidth) {
    measuredWidth = rowWidth;
    // The 85 is the 65 pixels kept beside the bubble plus 10 of padding on each side of the text.
    // The lower bound of 1 keeps the limit positive in rows of 85 pixels or less.
    label->SetMaxWidth(qMax(1, rowWidth - 85));
    const QRect box = label->GetTextRect();
    itemHeight = box.height() + (self ? 40 : 45);
    bubbleHeight = box.height() + 20;
    bubbleWidth = qMin(box.width() + 20, rowWidth - 65);
    PlaceLabel(rowWidth);
    update();
  }
  return itemHeight;
}

// Keeps the text 10 pixels inside the bubble that DrawItem paints. In a row of 400 with an own
// bubble 220 wide, the bubble starts at 125 and the label at 400 - 65 - 200 = 135; vertically, 24
// is the bubble's top of 14 plus 10. For the others, 65 and 35 are 55 and 25 plus 10.
void CChatMessageItem::PlaceLabel(int rowWidth) {
  const QSize box(qMax(0, bubbleWidth - 20), qMax(0, bubbleHeight - 20));
  label->setGeometry(QRect(QPoint(self ? rowWidth - 65 - box.width() : 65, self ? 24 : 35), box));
}

void CChatMessageItem::resizeEvent(QResizeEvent* event) {
  CListItemBase::resizeEvent(event);
  // The list measures a row before it gives it a width; a row placed
  // otherwise is measured here.
  if (width() != measuredWidth) {
    MeasureHeight(width());
  }
  avatar->UpdatePos();
}

CChatMessageOtherItem::CChatMessageOtherItem(QWidget* parent, QString sender, QString message)
    : CChatMessageItem(parent, std::move(sender), std::move(message), false) {}

void CChatMessageOtherItem::DrawItem() {
  QPainter painter(this);
  DrawNinePatch(&painter, Image("other_bubbule.png"), 5, 5, 5, 5, QRect(55, 25, bubbleWidth, bubbleHeight));
  // Painted after the bubble, which it overlaps by 2 pixels (45 + 12 = 57 against the bubble's
  // left edge at 55), so that no gap shows between them.
  painter.drawImage(QRect(45, 34, 12, 11), Image("left_sharp_corner.png"));
  painter.setFont(ChatFont(12));
  painter.setPen(kNameColor);
  painter.drawText(QPoint(55, 20), name);
}

CChatMessageSelfItem::CChatMessageSelfItem(QWidget* parent, QString sender, QString message)
    : CChatMessageItem(parent, std::move(sender), std::move(message), true) {}

void CChatMessageSelfItem::SetUnsent(bool value) {
  unsent = value;
  update();
}

void CChatMessageSelfItem::DrawItem() {
  QPainter painter(this);
  // The bubble is placed from itemRect while the label was placed from the measured row width; the
  // text sits inside the bubble only while the two widths agree.
  const int w = itemRect.width();
  const int x = w - bubbleWidth - 55;
  DrawNinePatch(&painter, Image("self_bubbule.png"), 5, 5, 5, 5, QRect(x, 14, bubbleWidth, bubbleHeight));
  painter.drawImage(QRect(w - 57, 22, 12, 11), Image("right_sharp_corner.png"));
  // The mark is 16 pixels wide and starts 22 left of the bubble, leaving a gap of 6. It is centred
  // on the bubble's height: for a bubble 52 high its top is 14 + 18 = 32.
  if (unsent) {
    // A red disc with "!" left of the bubble.
    const QRect mark(x - 22, 14 + (bubbleHeight - 16) / 2, 16, 16);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 40, 40));
    painter.drawEllipse(mark);
    QFont font = ChatFont(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
  }
}

// ---- CChatHistoryBoard ----

static_assert(CChatHistoryBoard::kMaxRows == rtcimp::ChatImp::kMaxHistory,
              "the board keeps what the chat module's history keeps");

CChatHistoryBoard::CChatHistoryBoard(QWidget* parent, QColor background) : QWidget(parent, Qt::FramelessWindowHint) {
  list = new CListBase(this, background);
  list->SetScrollMode(CListBase::kScrollEnd);
  list->SetEmptyText(QStringLiteral("暂无聊天记录"));
  list->show();
}

CChatHistoryBoard::~CChatHistoryBoard() = default;

// Removes from the front, where the oldest row is. At least one row stays even if maxRows is 0 or
// negative, so the row just appended survives and the Add methods can return it.
void CChatHistoryBoard::Trim() {
  while (list->GetCount() > qMax(1, maxRows)) list->RemoveItem(list->GetItem(0));
}

CChatMessageOtherItem* CChatHistoryBoard::AddOtherMessage(const QString& name, const QString& text) {
  auto* row = new CChatMessageOtherItem(list, name, text);
  list->AppendItem(row);
  Trim();
  update();
  list->update();
  return row;
}

// The returned row is for immediate use, as HandleSendMsg does to mark it unsent; later messages
// may push it off the board.
CChatMessageSelfItem* CChatHistoryBoard::AddSelfMessage(const QString& name, const QString& text) {
  auto* row = new CChatMessageSelfItem(list, name, text);
  list->AppendItem(row);
  Trim();
  update();
  list->update();
  return row;
}

void CChatHistoryBoard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  list->setGeometry(rect());
}

// ---- CChatInput ----

CChatInput::CChatInput(QWidget* parent, QColor) : QWidget(parent) {
  edit = new CLineEdit(1, this, QString(), QColor(255, 255, 255));
  edit->SetRadius(8);
  edit->SetPos(15, 10, 15, 10, -1, -1);
  QPalette palette = edit->GetLineEdit()->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  edit->GetLineEdit()->setPalette(palette);
  edit->GetLineEdit()->setStyleSheet(QStringLiteral(
      "border-width:0; border-style:outset; background-color:rgba(71,71,71,0); color:rgb(0,0,0)"));
  edit->show();
}

CChatInput::~CChatInput() = default;

// The line is cleared before the signal goes out, so slots already find it empty; the text lives
// on in lastText. Only an empty line is held back: one of nothing but spaces is sent.
void CChatInput::HandleSendMsg() {
  const QString text = edit->GetText();
  if (text.isEmpty()) return;
  lastText = text;
  edit->SetText(QString());
  emit sendMsg(text);
}

// Qt passes a key press up to this widget when the focused child leaves it unaccepted. Comparing
// the text instead of the key code covers both Return and the keypad's Enter, and accepting the
// event keeps it from travelling on to the page.
void CChatInput::keyPressEvent(QKeyEvent* event) {
  if (event->text() == QStringLiteral("\r")) {
    event->accept();
    HandleSendMsg();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CChatInput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(67, 67, 67));
  painter.drawLine(0, 0, width(), 0);
}

void CChatInput::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  edit->UpdatePos();
}

// ---- CChatPage ----

CChatPage::CChatPage(QWidget* parent, RoomWindow* owner)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint), roomWindow(owner) {
  SetRadius(8);
  board = new CChatHistoryBoard(this, kPageColor);
  // The 50 pixels at the top leave room for the title and shading that paintEvent draws, and the
  // 50 at the bottom for the input below, which is 50 high.
  board->SetPos(1, 50, 1, 50, -1, -1);
  board->show();
  input = new CChatInput(this, kPageColor);
  input->SetPos(1, -1, 1, 1, -1, 50);
  input->show();
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_box_btn.png");
  closeButton->SetPos(-1, 11, 10, -1, 13, 13);
  closeButton->show();
  connect(input, &CChatInput::sendMsg, this, &CChatPage::HandleSendMsg);
  connect(closeButton, &CButton2::click, this, &CChatPage::HideWnd);
}

// The module has this page as its listener, so the page is taken off before it is destroyed.
CChatPage::~CChatPage() { SetChat(nullptr); }

// Setting the current module again changes nothing. On a switch, the old module loses its listener
// before the new one gets it, so the page does not listen to two at once.
void CChatPage::SetChat(qorin::zmt::IMChat* module) {
  if (chat && chat != module) chat->setListener(nullptr);
  if (module && module != chat) module->setListener(this);
  chat = module;
}

// The bubble is added before the module is asked, so a refused message stays readable on the
// board.
void CChatPage::HandleSendMsg(QString text) {
  CChatMessageSelfItem* bubble = board->AddSelfMessage(QStringLiteral("xx"), text);
  board->update();
  // Without a module the nonzero code leads into the same failure path as a refusal: the bubble is
  // marked and the notice shown.
  const int rv = chat ? chat->sendPublicMessage(text.toUtf8().toStdString()) : 1005;
  if (rv == 0) return;
  qWarning("VNX-- HandleSendMsg, result=%d", rv);
  bubble->SetUnsent(true);
  MessageNoticeBox::Instance()->ShowNotice(0, this, kPageColor, QString(), QStringLiteral("消息发送失败！"),
                                           QRect(10, height() - 50, width() - 20, 50), 3000);
}

void CChatPage::HideWnd() { hide(); }

// The message carries only the sender's id, so the name is looked up at arrival. A message whose
// sender the user manager does not know is dropped, without a bubble or a count on the badge.
void CChatPage::onPublicMessage(const qorin::zmt::Message& message) {
  qorin::zmt::IMUserManager* users = chat ? chat->getUserManager() : nullptr;
  if (!users) return;
  const qorin::zmt::User sender = users->getUser(message.fromId);
  if (sender.userId.empty()) return;
  board->AddOtherMessage(FromUtf8(sender.userName), FromUtf8(message.message));
  // isVisible is also false while a parent window is hidden, so messages arriving then are counted
  // too.
  if (!isVisible() && roomWindow && roomWindow->GetToolWnd())
    roomWindow->GetToolWnd()->GetChatButton()->AddCount(1);
}

void CChatPage::onPrivateMessage(const qorin::zmt::Message&) {}

void CChatPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kPageColor);
  // Gradient points are in widget coordinates: 35 to 40 is exactly the strip filled below, fading
  // from near black into the page's colour. Moving the strip means moving both.
  QLinearGradient shading(1, 35, 1, 40);
  shading.setColorAt(0, QColor(1, 1, 1));
  shading.setColorAt(1, QColor(38, 37, 42));
  painter.setPen(QColor(38, 37, 42));
  painter.setBrush(shading);
  painter.drawRect(0, 35, width(), 5);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QColor(140, 144, 153));
  painter.setFont(ChatFont(14));
  painter.drawText(QPoint(10, 23), QStringLiteral("聊天"));
  painter.setPen(QColor(1, 1, 1));
  // Drawn last, so that the background and the shading strip, which run the full width, do not
  // cover the border.
  DrawBorder(&painter);
}

void CChatPage::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  board->UpdatePos();
  input->UpdatePos();
  closeButton->UpdatePos();
}
