/*
 * Builds a fixed-size dialog by hand, fills one table with a room's recordings and lives, and
 * turns the selected row into an address to open or copy. Each change from hidden to shown rereads
 * the room, empties the table and sends two asynchronous queries, whose results are later added as
 * rows. The rows are also the data store: type, status and links are read back from cell text, so
 * the translated wording written must equal the wording compared. The external device has its own
 * request and answer cycle, in which the invited user decides whether the one button invites or
 * removes.
 */
#include "InviteDlg.h"

#include <json/json.h>

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include "AppConfig.h"
#include "UIManager.h"
#include "Utf8Text.h"
#include "Window/RoomWindow.h"
#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextFit.h"

using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using qorin::zmt::RecordInfo;
using qorin::zmt::User;

namespace {

// Must match the header labels in InitUIStyle and the cell lists in AddRecordInfos and
// AddLiveInfos; InsertRow drops cells beyond it.
constexpr int kColumns = 7;
const char* const kInvite = "邀请外部设备";
const char* const kRemove = "踢出外部设备";
// Written to the type column by AddLiveInfos and compared there by GetSelectedItem, so both have
// to use this one constant, inner space included.
const char* const kLiveType = "直 播";

// The free functions here have no tr() of their own, so the class name is passed as the
// translation context. Without a matching translation the source text comes back unchanged.
QString Tr(const char* text) { return QCoreApplication::translate("CInviteDlg", text); }

QFont PointFont(int points, bool bold = false) {
  QFont font;
  font.setPointSize(points);
  if (bold) {
    font.setBold(true);
    font.setWeight(75);
  }
  return font;
}

// The geometry is relative to the parent, which also owns and deletes the label. The object name
// lets a style sheet address it with a #name selector.
QLabel* MakeInviteLabel(QWidget* parent, const char* objectName, QRect geometry, const QFont& font, const QString& text) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setGeometry(geometry);
  label->setFont(font);
  label->setText(text);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, QRect geometry, const QString& text) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setGeometry(geometry);
  button->setText(text);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* objectName, QRect geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setGeometry(geometry);
  return edit;
}

bool SchemeIn(const QString& link, std::initializer_list<const char*> schemes) {
  const QUrl url(link, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  for (const char* s : schemes) {
    if (scheme == QLatin1String(s)) return true;
  }
  return false;
}

// base + path with the query "src=<link, percent-encoded>".
QString PlayerPage(const QString& base, const char* path, const QString& link) {
  QUrl url(base + QLatin1String(path), QUrl::StrictMode);
  QUrlQuery query;
  // addQueryItem expects a value that is already percent-encoded, so the link is encoded first,
  // its own percent signs included. A "%26" inside the link becomes "%2526", and one decoding by
  // the page gives back exactly the link passed in. The encoded bytes are plain ASCII, so
  // fromLatin1 loses nothing.
  query.addQueryItem(QStringLiteral("src"), QString::fromLatin1(QUrl::toPercentEncoding(link)));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

}  // namespace

// The owner is kept as a plain pointer and not deleted here. It may be null: the room lookups test
// it and then act as if there were no room.
CInviteDlg::CInviteDlg(QWidget* parent, RoomWindow* owner)
    : FrameWindow(parent, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::FramelessWindowHint), roomWindow(owner) {
  SetRadius(4);
  InitUIStyle();
}

CInviteDlg::~CInviteDlg() = default;

// Creates the widgets at fixed positions and sets no data or connections. Children of the two
// group boxes use coordinates relative to their box, so moving a box moves its whole line.
void CInviteDlg::BuildForm() {
  setObjectName(QStringLiteral("CInviteDlg"));
  setWindowModality(Qt::WindowModal);
  resize(500, 400);
  setWindowTitle(Tr("邀请他人参会"));
  setWindowIcon(QIcon(QStringLiteral(":/vindoro/Resources/image/app_icon.ico")));

  tb_recordLive = new QTableWidget(this);
  tb_recordLive->setObjectName(QStringLiteral("tb_recordLive"));
  tb_recordLive->setGeometry(10, 180, 481, 181);
  tb_recordLive->setFrameShape(QFrame::Panel);
  tb_recordLive->setLineWidth(1);
  tb_recordLive->setAutoScrollMargin(16);
  tb_recordLive->setSelectionMode(QAbstractItemView::SingleSelection);
  tb_recordLive->setSelectionBehavior(QAbstractItemView::SelectRows);

  lbl_recordtitle = MakeInviteLabel(this, "lbl_recordtitle", QRect(10, 157, 141, 16), PointFont(10), Tr("会议中录制和直播记录："));

  btn_close = MakeButton(this, "btn_close", QRect(479, 4, 15, 15), QString());
  QIcon closeIcon;
  closeIcon.addFile(QStringLiteral(":/vindoro/Resources/image/close_single_normal.png"), QSize(), QIcon::Normal,
                    QIcon::Off);
  closeIcon.addFile(QStringLiteral(":/vindoro/Resources/image/close_single_pressed.png"), QSize(), QIcon::Normal,
                    QIcon::On);
  btn_close->setIcon(closeIcon);

  QFont titleFont;
  titleFont.setFamily(QStringLiteral("Microsoft Himalaya"));
  titleFont.setPointSize(11);
  lbl_wintitle = MakeInviteLabel(this, "lbl_wintitle", QRect(5, 5, 191, 21), titleFont, Tr("邀请他人参会"));

  line_title = new QFrame(this);
  line_title->setObjectName(QStringLiteral("line_title"));
  line_title->setGeometry(0, 20, 501, 16);
  line_title->setFont(PointFont(9));
  line_title->setLineWidth(1);
  line_title->setFrameShape(QFrame::HLine);
  line_title->setFrameShadow(QFrame::Sunken);

  lbl_optip = MakeInviteLabel(this, "lbl_optip", QRect(158, 154, 71, 21), PointFont(10, true), Tr("双击播放"));

  btn_play = MakeButton(this, "btn_play", QRect(26, 368, 120, 31), Tr("RTMP直播"));
  btn_play->setFlat(false);
  btn_downlink = MakeButton(this, "btn_downlink", QRect(192, 368, 120, 31), Tr("HLS二维码"));
  btn_downlink->setFlat(false);
  btn_copylink = MakeButton(this, "btn_copylink", QRect(360, 368, 120, 31), Tr("复制直播链接"));
  btn_copylink->setFlat(false);

  groupBox = new QGroupBox(this);
  groupBox->setObjectName(QStringLiteral("groupBox"));
  groupBox->setGeometry(4, 30, 491, 51);
  groupBox->setTitle(QString());
  groupBox->setAlignment(Qt::AlignCenter);
  btn_copyJoinningLink = MakeButton(groupBox, "btn_copyJoinningLink", QRect(395, 5, 91, 41), Tr("复制会议链接"));
  btn_copyJoinningLink->setFont(PointFont(10));
  lbl_roomIdname = MakeInviteLabel(groupBox, "lbl_roomIdname", QRect(8, 6, 81, 16), PointFont(10), Tr("会议室编号："));
  lbl_roomId = MakeInviteLabel(groupBox, "lbl_roomId", QRect(168, 5, 32, 16), PointFont(10, true), QStringLiteral("r555"));
  lbl_roomId->setAlignment(Qt::AlignCenter);
  lbl_joinningUrl = MakeInviteLabel(groupBox, "lbl_joinningUrl", QRect(108, 25, 281, 16), PointFont(10),
                              QStringLiteral("jroom?roomId=r555"));
  lbl_joinningUrl->setAlignment(Qt::AlignCenter);
  lbl_url = MakeInviteLabel(groupBox, "lbl_url", QRect(8, 26, 81, 16), PointFont(10), QStringLiteral("Url:"));

  groupBox_2 = new QGroupBox(this);
  groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
  groupBox_2->setGeometry(5, 79, 491, 61);
  groupBox_2->setTitle(QString());
  groupBox_2->setAlignment(Qt::AlignCenter);
  btn_outgoingJoin = MakeButton(groupBox_2, "btn_outgoingJoin", QRect(394, 10, 91, 41), Tr(kInvite));
  btn_outgoingJoin->setFont(PointFont(10));
  lbl_outgoinguser = MakeInviteLabel(groupBox_2, "lbl_outgoinguser", QRect(104, 38, 31, 16), PointFont(10), Tr("用户"));
  edt_outgoingaddress = MakeEdit(groupBox_2, "edt_outgoingaddress", QRect(104, 10, 281, 20));
  edt_outgoingaddress->setAlignment(Qt::AlignCenter);
  edt_outgoingpass = MakeEdit(groupBox_2, "edt_outgoingpass", QRect(284, 36, 101, 20));
  edt_outgoingpass->setEchoMode(QLineEdit::Password);
  lbl_outgoingpass = MakeInviteLabel(groupBox_2, "lbl_outgoingpass", QRect(254, 38, 31, 16), PointFont(10), Tr("密码"));
  edt_outgoinguser = MakeEdit(groupBox_2, "edt_outgoinguser", QRect(136, 36, 91, 20));
  lbl_outgoingaddress =
      MakeInviteLabel(groupBox_2, "lbl_outgoingaddress", QRect(4, 10, 91, 16), PointFont(10), Tr("外部设备地址："));

  // Tab order can only link widgets that exist, so the chain comes after all of them. It follows
  // the work: copy the room link, then address, user, password and invite button, then the table
  // and its three actions, and the close button last.
  setTabOrder(btn_copyJoinningLink, edt_outgoingaddress);
  setTabOrder(edt_outgoingaddress, edt_outgoinguser);
  setTabOrder(edt_outgoinguser, edt_outgoingpass);
  setTabOrder(edt_outgoingpass, btn_outgoingJoin);
  setTabOrder(btn_outgoingJoin, tb_recordLive);
  setTabOrder(tb_recordLive, btn_play);
  setTabOrder(btn_play, btn_downlink);
  setTabOrder(btn_downlink, btn_copylink);
  setTabOrder(btn_copylink, btn_close);
}

// BuildForm has to run first, since everything after it dereferences the widgets it creates. The
// signals are connected last, so filling and fitting the form cannot trigger the slots.
void CInviteDlg::InitUIStyle() {
  BuildForm();

  QFile qss(QStringLiteral(":/vindoro/Qss/SettingStyleSheet.qss"));
  // A style sheet that cannot be opened is only logged; the dialog then stays usable with its
  // default look.
  if (qss.open(QIODevice::ReadOnly)) {
    setStyleSheet(QString::fromLatin1(qss.readAll()));
  } else {
    qDebug() << qss.errorString();
  }

  lbl_wintitle->setAttribute(Qt::WA_TranslucentBackground);
  QPalette palette = line_title->palette();
  palette.setColor(QPalette::Base, QColor(0, 255, 0));
  palette.setColor(QPalette::WindowText, QColor(0, 255, 0));
  palette.setColor(QPalette::Text, QColor(0, 250, 0));
  line_title->setPalette(palette);
  for (QLabel* label : {lbl_roomIdname, lbl_outgoingaddress, lbl_outgoinguser, lbl_outgoingpass, lbl_roomId, lbl_url,
                        lbl_joinningUrl, lbl_recordtitle, lbl_optip})
    label->setAttribute(Qt::WA_TranslucentBackground);

  QIcon closeIcon(QStringLiteral(":/vindoro/Resources/image/close_single_normal.png"));
  closeIcon.addFile(QStringLiteral(":/vindoro/Resources/image/close_single_normal.png"), QSize(13, 13), QIcon::Normal,
                    QIcon::On);
  btn_close->setIcon(closeIcon);

  // The address and the login name as last stored; the password never.
  edt_outgoingaddress->setText(AppConfig::Instance()->GetOutgoingAddress());
  edt_outgoinguser->setText(AppConfig::Instance()->GetOutgoingUser());

  tb_recordLive->setColumnCount(kColumns);
  tb_recordLive->horizontalHeader()->setStretchLastSection(true);
  tb_recordLive->setSelectionBehavior(QAbstractItemView::SelectRows);
  tb_recordLive->horizontalHeader()->setFixedHeight(35);
  tb_recordLive->verticalHeader()->setVisible(false);
  tb_recordLive->setHorizontalHeaderLabels({Tr("名 称"), Tr("类 型"), Tr("状 态"), Tr("用 户"), Tr("操 作"),
                                            QStringLiteral("rtmp"), QStringLiteral("hls")});
  // Columns 5 and 6 carry the row's links out of sight. playdownloadcopyItem reads them back, so
  // they must stay filled even though nobody sees them.
  tb_recordLive->setColumnHidden(5, true);
  tb_recordLive->setColumnHidden(6, true);
  // Cell texts are read back as status, type and link, so the user must not be able to change
  // them. It also keeps a double click free for playItem.
  tb_recordLive->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tb_recordLive->show();
  tb_recordLive->setColumnWidth(1, 50);
  tb_recordLive->setColumnWidth(2, 60);
  tb_recordLive->setColumnWidth(3, 100);
  tb_recordLive->setColumnWidth(4, 50);
  // The name column gets what the others leave: 50 + 60 + 100 + 50 = 260 for columns 1 to 4, plus
  // 10 spare, makes 270, so a table 481 wide gives it 211.
  tb_recordLive->setColumnWidth(0, tb_recordLive->width() - 270);

  EnableOperate(false);
  FitTexts();

  connect(tb_recordLive, &QTableWidget::itemDoubleClicked, this, &CInviteDlg::playItem);
  connect(tb_recordLive, &QTableWidget::itemSelectionChanged, this, &CInviteDlg::changedOperate);
  connect(btn_close, &QPushButton::clicked, this, &CInviteDlg::hideWnd);
  connect(btn_copyJoinningLink, &QPushButton::clicked, this, &CInviteDlg::setClipboard);
  connect(btn_play, &QPushButton::clicked, this, &CInviteDlg::playRecord);
  connect(btn_downlink, &QPushButton::clicked, this, &CInviteDlg::downloadRecord);
  connect(btn_copylink, &QPushButton::clicked, this, &CInviteDlg::copylink2Clipboard);
  connect(btn_outgoingJoin, &QPushButton::clicked, this, &CInviteDlg::outgoingJoinRoom);
}

// Qt's show() and hide() both arrive here. The isVisible test keeps a repeated show of an open
// dialog from clearing the table and sending the queries again.
void CInviteDlg::setVisible(bool visible) {
  if (visible && !isVisible()) RefreshInfo();
  FrameWindow::setVisible(visible);
}

// Without a room the id is empty, yet the link, the room line and the player base are still
// renewed, so nothing from an earlier room stays. The table is emptied before the queries go out,
// because the answers append their rows to whatever is there.
void CInviteDlg::RefreshInfo() {
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  roomId = room ? FromUtf8(room->getRoomId()) : QString();
  inviteLink = AppConfig::Instance()->GetInviteLink(roomId);
  PlaceRoomLine(roomId, inviteLink);
  ClearTable();
  playerBase = PlayerBaseOf(FromUtf8(qorin::zmt::IZMTEngine::Instance()->getOption(qorin::zmt::eo_rest_server_uri)));

  IZMTLive* live = UIManager::Instance()->GetLive();
  IZMTRecord* record = UIManager::Instance()->GetRecord();
  // Both services are required: if one is missing, neither list is requested and the table stays
  // empty.
  if (!live || !record) {
    ShowNotice(Tr("云服务不可用"), 3000);
    return;
  }
  Json::Value filter(Json::objectValue);
  filter["roomId"] = Utf8(roomId);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  const std::string text = Json::writeString(writer, filter);
  unsigned int liveCall = 0;
  // A zero result means the request was accepted. Only then is its call id registered together
  // with the room window; a refused request leaves nothing to wait for. The record query below
  // follows the same rule.
  if (live->findLiveInfos(liveCall, 0, 100, text) == 0)
    UIManager::Instance()->KeepCall(UIManager::Service::kLive, liveCall, roomWindow);
  unsigned int recordCall = 0;
  if (record->findRecordInfos(recordCall, 0, 100, text) == 0)
    UIManager::Instance()->KeepCall(UIManager::Service::kRecord, recordCall, roomWindow);
}

void CInviteDlg::FitTexts() {
  // The room id and the link take the room line's free room afterwards.
  lbl_roomId->hide();
  lbl_joinningUrl->hide();
  FitTextWidgets(this);
  lbl_roomId->show();
  lbl_joinningUrl->show();
  // Comes after the fit because the line is measured from the copy button and the name labels as
  // they now stand. text() returns copies, so the whole strings survive when PlaceRoomLine empties
  // the labels to measure them.
  PlaceRoomLine(lbl_roomId->text(), lbl_joinningUrl->text());
}

// Callers must pass the whole texts, not what the labels show, because a label may hold a
// shortened version after an earlier call.
void CInviteDlg::PlaceRoomLine(const QString& room, const QString& link) {
  constexpr int kGap = 6;
  // Both values end 6 pixels before the copy button. With the button at x = 395, right is 389; a
  // name at x = 8 that is 80 wide gives left = 8 + 80 + 6 = 94, which leaves 295 for the value.
  const int right = btn_copyJoinningLink->x() - kGap;
  const std::pair<QLabel*, QString> values[] = {{lbl_roomId, room}, {lbl_joinningUrl, link}};
  QLabel* names[] = {lbl_roomIdname, lbl_url};
  for (int i = 0; i < 2; ++i) {
    QLabel* value = values[i].first;
    const QString& whole = values[i].second;
    // The name as wide as its text; the value takes the rest of the line.
    names[i]->resize(names[i]->sizeHint().width(), names[i]->height());
    const int left = names[i]->x() + names[i]->width() + kGap;
    const int height = std::max(value->height(), value->sizeHint().height());
    // A label that must grow does so around its middle: y = 5 and height 16 with a hint of 20
    // gives top = 5 - 2 = 3. Once it has that height the difference is 0, so later calls with the
    // same hint do not move it.
    const int top = value->y() - (height - value->height()) / 2;
    value->setGeometry(left, std::max(0, top), std::max(0, right - left), height);
    // The label's own margins (its hint less its text) are not room for text.
    value->setText(QString());
    const int margins = value->sizeHint().width();
    const QString shown = value->fontMetrics().elidedText(whole, Qt::ElideMiddle, value->width() - margins);
    value->setText(shown);
    value->setToolTip(shown == whole ? QString() : whole);
  }
}

QString CInviteDlg::PlayerBaseOf(const QString& restAddress) {
  if (restAddress.contains(QStringLiteral("://"))) return restAddress;
  return QStringLiteral("http://") + restAddress;
}

// clearContents keeps the header labels. With no row left to act on, the three action buttons are
// switched off here too.
void CInviteDlg::ClearTable() {
  while (tb_recordLive->rowCount() > 0) tb_recordLive->removeRow(0);
  tb_recordLive->clearContents();
  EnableOperate(false);
}

// The status is the index into the list: 2 gives "可用", while -1 or 5 falls outside and gives
// "未知(-1)" or "未知(5)". playdownloadcopyItem compares the cell with the text for 2, so changing
// that wording here means changing it there. The list is translated once, on the first call.
QString CInviteDlg::RecordStatusText(int status) {
  static const QStringList texts = {Tr("创建"), Tr("正在录制"), Tr("可用"), Tr("已删除"), Tr("异常")};
  if (status < 0 || status >= texts.size()) return QStringLiteral("未知(%1)").arg(status);
  return texts[status];
}

// Same scheme as RecordStatusText with its own wording. Index 1, "正在直播", is the one
// playdownloadcopyItem accepts for a live.
QString CInviteDlg::LiveStatusText(int status) {
  static const QStringList texts = {Tr("创建"), Tr("正在直播"), Tr("暂停"), Tr("已删除"), Tr("异常")};
  if (status < 0 || status >= texts.size()) return QStringLiteral("未知(%1)").arg(status);
  return texts[status];
}

// The table takes ownership of the items. A list shorter than the column count leaves cells
// without an item, which is why readers test item() for null.
void CInviteDlg::InsertRow(int at, const QStringList& cells) {
  tb_recordLive->insertRow(at);
  for (int column = 0; column < kColumns && column < cells.size(); ++column)
    tb_recordLive->setItem(at, column, new QTableWidgetItem(cells[column]));
}

void CInviteDlg::AddRecordInfos(const std::vector<RecordInfo>& records) {
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  qorin::zmt::IMUserManager* users = room ? qorin::zmt::IMUserManager::getUserManager(room) : nullptr;
  if (!users) return;
  // The position is taken once, before the loop, so each new row pushes the previous one down.
  // With 2 rows present, records A, B, C end up in rows 2 to 4 as C, B, A, below what was already
  // there.
  const int at = tb_recordLive->rowCount();
  for (const RecordInfo& r : records) {
    // A recording has a single address, so both link columns receive it, and the later choice
    // between column 5 and 6 makes no difference for it.
    InsertRow(at, {FromUtf8(r.name), Tr("录 制"), RecordStatusText(r.status), FromUtf8(users->getUser(r.userId).userName),
                   Tr("下 载"), FromUtf8(r.url), FromUtf8(r.url)});
  }
}

void CInviteDlg::AddLiveInfos(const std::vector<LiveInfo>& lives) {
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  qorin::zmt::IMUserManager* users = room ? qorin::zmt::IMUserManager::getUserManager(room) : nullptr;
  // User names come from the room's user manager; without a room or manager the whole batch is
  // dropped, not shown with blank names.
  if (!users) return;
  const int at = tb_recordLive->rowCount();
  for (const LiveInfo& l : lives) {
    // Here the two link columns differ: rtmp for playing and copying, hls for the QR code.
    InsertRow(at, {FromUtf8(l.name), Tr(kLiveType), LiveStatusText(l.status), FromUtf8(users->getUser(l.userId).userName),
                   Tr("二维码"), FromUtf8(l.rtmpurl), FromUtf8(l.hlsurl)});
  }
}

void CInviteDlg::EnableOperate(bool enabled) {
  btn_play->setEnabled(enabled);
  btn_downlink->setEnabled(enabled);
  btn_copylink->setEnabled(enabled);
}

// Returns some cell of the selected row, or null without a selection, in which case live is left
// untouched. Callers should use only the item's row, as its column is not fixed. The row's kind is
// told by the text of its type cell.
QTableWidgetItem* CInviteDlg::GetSelectedItem(bool& live) {
  const QList<QTableWidgetItem*> selected = tb_recordLive->selectedItems();
  if (selected.isEmpty()) return nullptr;
  QTableWidgetItem* item = selected.front();
  QTableWidgetItem* type = tb_recordLive->item(item->row(), 1);
  live = type && type->text() == Tr(kLiveType);
  return item;
}

// Runs on each selection change. The captions follow the row's kind because the same three buttons
// do different things for a live and a recording; without a selection they keep their last
// captions and are merely disabled.
void CInviteDlg::changedOperate() {
  bool live = false;
  if (!GetSelectedItem(live)) {
    EnableOperate(false);
    return;
  }
  EnableOperate(true);
  if (live) {
    btn_play->setText(Tr("RTMP播放"));
    btn_downlink->setText(Tr("HLS二维码"));
    btn_copylink->setText(Tr("复制直播连接"));
  } else {
    btn_play->setText(Tr("浏览器播放"));
    btn_downlink->setText(Tr("浏览器下载"));
    btn_copylink->setText(Tr("复制下载连接"));
  }
}

QString CInviteDlg::TargetOf(const QString& base, bool live, int action, const QString& link) {
  const bool baseUsable = SchemeIn(base, {"http", "https"});
  if (live) {
    if (action == 2) {
      if (!baseUsable || !SchemeIn(link, {"http", "https"})) return QString();
      // Two pages are nested: the QR page receives the address of the HLS player page, which
      // itself carries the stream link. The link is therefore encoded twice; its ":" is %3A in the
      // player address and %253A in the QR page's address.
      return PlayerPage(base, "/admin/live/qrcode.html", PlayerPage(base, "/admin/live/hlsPlayer.html", link));
    }
    // Play and copy share this branch, so copying a live yields the address of the player page,
    // not the bare stream link.
    if (!baseUsable || !SchemeIn(link, {"rtmp", "rtmps", "http", "https"})) return QString();
    return PlayerPage(base, "/admin/live/rtmpPlayer.html", link);
  }
  // Only playing a recording needs the player page and thus a usable base. Download and copy
  // return the recording's own link, fully encoded, and work even when the base is unusable.
  if (!SchemeIn(link, {"http", "https"})) return QString();
  if (action == 1) return baseUsable ? PlayerPage(base, "/admin/record/recordPlayer.html", link) : QString();
  return QUrl(link, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
}

// The common path of buttons and double clicks. It works on the selected row, checks status, then
// link, then scheme, and stops with a notice at the first that fails.
void CInviteDlg::playdownloadcopyItem(int action) {
  bool live = false;
  QTableWidgetItem* item = GetSelectedItem(live);
  if (!item) return;
  const int row = item->row();
  QTableWidgetItem* statusCell = tb_recordLive->item(row, 2);
  const QString status = statusCell ? statusCell->text() : QString();
  if (status != (live ? Tr("正在直播") : Tr("可用"))) {
    ShowNotice(Tr("记录是无效状态，只有正在直播或录制可用状态可查看！"), 3000);
    return;
  }
  // Only action 2 takes the hls column. Double-clicking a live's column 4, for instance, comes in
  // as action 2, reads column 6 and opens the QR page.
  QTableWidgetItem* linkCell = tb_recordLive->item(row, action == 2 ? 6 : 5);
  const QString link = linkCell ? linkCell->text() : QString();
  const QString target = link.isEmpty() ? QString() : TargetOf(playerBase, live, action, link);
  if (target.isEmpty()) {
    ShowNotice(Tr("记录是无效的Url！"), 3000);
    return;
  }
  if (action == 3) {
    QApplication::clipboard()->setText(target);
    ShowNotice(Tr("链接已成功复制到剪切板！"), 4000);
    return;
  }
  qDebug() << "playurl=" << target;
  QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

// Only the column of the clicked item counts here: column 4 starts the download or QR code, the
// others play. The row is taken from the selection, which a double click has already moved to this
// row.
void CInviteDlg::playItem(QTableWidgetItem* item) {
  if (!item) return;
  playdownloadcopyItem(item->column() == 4 ? 2 : 1);
}

void CInviteDlg::playRecord() { playdownloadcopyItem(1); }

void CInviteDlg::downloadRecord() { playdownloadcopyItem(2); }

void CInviteDlg::copylink2Clipboard() { playdownloadcopyItem(3); }

void CInviteDlg::setClipboard() {
  // Copies the stored link, because the label may show it shortened in the middle.
  QApplication::clipboard()->setText(inviteLink);
  ShowNotice(Tr("邀请链接已成功复制到剪切板！"), 5000);
}

// Hiding keeps the object and its invited device, so the button still offers the removal at the
// next show.
void CInviteDlg::hideWnd() { hide(); }

// One button with two meanings, chosen by whether a device is remembered. It is disabled before
// the request goes out and enabled again by the answer handlers, so a second click cannot overlap
// a request in progress.
void CInviteDlg::outgoingJoinRoom() {
  const QString address = edt_outgoingaddress->text();
  if (address.isEmpty()) return;
  IZMTOutgoing* outgoing = UIManager::Instance()->GetOutgoing();
  if (!outgoing) {
    ShowNotice(Tr("云服务不可用"), 3000);
    return;
  }
  unsigned int callId = 0;
  if (!invited.userId.empty()) {
    // Removal: the button waits for the answer.
    btn_outgoingJoin->setEnabled(false);
    pendingAddress = address;
    const int rv = outgoing->destoryOutgoingUser(callId, Utf8(roomId), invited.userId, invited.userName);
    if (rv != 0) {
      // A call refused at once gets no answer, so the handler is called directly to enable the
      // button and show the failure. Passing references into invited works because the handler
      // returns on a nonzero result before ClearOutgoingUser resets it.
      onDestoryOutgoingUser(callId, rv, Utf8(roomId), invited.userId, invited.userName);
      return;
    }
    UIManager::Instance()->KeepCall(UIManager::Service::kOutgoing, callId, roomWindow);
    return;
  }
  User device;
  // The id is made here, "og" and a random 64-bit number in decimal, so separate invitations
  // practically never share one. The name is the typed address, the same value setOutgoingUser
  // compares with.
  device.userId = "og" + std::to_string(QRandomGenerator::system()->generate64());
  device.userName = Utf8(address);
  device.userData = "outgoing";
  const int main = address.indexOf(QStringLiteral("/main"));
  QString assist;
  // Derives a second address from the first "/main", whose 5 characters are replaced: "cam/main/1"
  // becomes "cam/sub/1". An address without "/main" sends an empty one. The replacement works on a
  // copy, since the original is still sent and remembered.
  if (main >= 0) assist = QString(address).replace(main, 5, QStringLiteral("/sub"));
  // Remembered at sending time, so that edits made in the fields while waiting do not change what
  // the answer stores and reports.
  pendingAddress = address;
  pendingLogin = edt_outgoinguser->text();
  btn_outgoingJoin->setEnabled(false);
  const int rv = outgoing->createOutgoingUser(callId, Utf8(roomId), device, Utf8(address), Utf8(pendingLogin),
                                              Utf8(edt_outgoingpass->text()), Utf8(assist));
  if (rv != 0) {
    onCreateOutgoingUser(callId, rv, Utf8(roomId), device.userId, Utf8(address));
    return;
  }
  UIManager::Instance()->KeepCall(UIManager::Service::kOutgoing, callId, roomWindow);
}

void CInviteDlg::ClearOutgoingUser(const std::string& userId) {
  // An answer about some other device must not forget the remembered one. Enabling the button is
  // left to the caller.
  if (userId != invited.userId) return;
  invited = User();
  btn_outgoingJoin->setText(Tr(kInvite));
}

void CInviteDlg::setOutgoingUser(const User& user) {
  // A device already remembered is not replaced, and an empty address field matches nobody.
  if (!invited.userId.empty() || edt_outgoingaddress->text().isEmpty()) return;
  if (user.userName != Utf8(edt_outgoingaddress->text())) return;
  invited = user;
  btn_outgoingJoin->setText(Tr(kRemove));
}

void CInviteDlg::onCreateOutgoingUser(unsigned int, int result, const std::string&, const std::string& userId,
                                      const std::string& userAddress) {
  qDebug() << "onCreateOutgoingUser, result:" << result << ",user_address:" << FromUtf8(userAddress);
  btn_outgoingJoin->setEnabled(true);
  if (result != 0) {
    ShowNotice(Tr("邀请外部设备失败，请检查设备地址！"), 3000);
    return;
  }
  // Address and login are saved only after success, so a failed attempt does not replace the
  // stored values that prefill the form.
  AppConfig::Instance()->SetOutgoingAddress(pendingAddress);
  AppConfig::Instance()->SetOutgoingUser(pendingLogin);
  ShowNotice(Tr("邀请外部设备成功：") + pendingAddress, 3000);
  btn_outgoingJoin->setText(Tr(kRemove));
  // Replaces whatever setOutgoingUser may have remembered before this answer arrived. The id kept
  // here is the one a later removal sends.
  invited = User();
  invited.userId = userId;
  invited.userName = userAddress;
  invited.userData = "outgoing";
}

void CInviteDlg::onDestoryOutgoingUser(unsigned int, int result, const std::string&, const std::string& userId,
                                       const std::string& userAddress) {
  qDebug() << "onDestoryOutgoingUser, result:" << result << ",user_address:" << FromUtf8(userAddress);
  btn_outgoingJoin->setEnabled(true);
  // On failure the device stays remembered and the caption unchanged, so the removal can be tried
  // again.
  if (result != 0) {
    ShowNotice(Tr("踢出外部设备失败！"), 3000);
    return;
  }
  ClearOutgoingUser(userId);
  ShowNotice(Tr("踢出外部设备成功：") + pendingAddress, 3000);
}

// Required by the listener interface; the result is logged and changes nothing in the dialog.
void CInviteDlg::onGetOutgoingUsers(unsigned int, int result, const std::string&, const std::vector<User>& users) {
  qDebug() << "onGetOutgoingUsers, result:" << result << ",users:" << static_cast<int>(users.size());
}

void CInviteDlg::ShowNotice(const QString& text, int milliseconds) {
  // A strip 50 high along the bottom edge, inset by 10 on both sides: in a 500 x 400 dialog that
  // is x = 10, y = 350, width 480.
  MessageNoticeBox::Instance()->ShowNotice(0, this, QColor(38, 37, 42, 242), QString(), text,
                                           QRect(10, height() - 50, width() - 20, 50), milliseconds);
}
