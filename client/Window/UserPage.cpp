/*
 * Shows the room's participants as rows with status and level icons, and turns clicks on those
 * icons into device requests. Joins, leaves and changes arrive through the user module's listener
 * calls, go to the list, and reach a row by user id; the row then picks its icons from the stored
 * status. Clicks travel the other way: icon, row, list, page, then the audio or video page of the
 * room window. The module has to be set before users can be loaded or clicks acted on, and it must
 * be unset before it goes away, because the page calls it through a plain pointer.
 */
#include "UserPage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

#include "Utf8Text.h"
#include "Window/AudioPage.h"
#include "Window/InviteDlg.h"
#include "Window/RoomWindow.h"
#include "Window/VideoPage.h"
#include "kit/Button1.h"
#include "kit/ImageButton.h"
#include "kit/KitFont.h"

using qorin::zmt::User;
using qorin::zmt::UserStatus;

namespace {

const QColor kUserRowColor(68, 68, 68);
const QColor kListColor(38, 37, 42);
const QColor kUserTextColor(140, 144, 153);


// The size is in pixels, not points, so the text keeps its proportion to the rows and bands, which
// are laid out in fixed pixels.
QFont PageFont(int pixels) {
  QFont font;
  font.setFamily(QString::fromUtf8(kKitFontFamily));
  font.setPixelSize(pixels);
  return font;
}

// The distance from the row's right edge and the picture. Columns are 27 pixels apart, a 22 pixel
// icon and a gap of 5; the open and closed pictures of one device share a column because at most
// one of them is visible.
struct IconSpec {
  int right;
  const char* image;
};

// In CUserListItem::Icon order.
const IconSpec kIcons[CUserListItem::kIconCount] = {
    {10, ":/vindoro/Resources/image/icon_screen_status.png"},
    {37, ":/vindoro/Resources/image/icon_video_status_close.png"},
    {37, ":/vindoro/Resources/image/icon_video_status.png"},
    {64, ":/vindoro/Resources/image/icon_audio_status_close.png"},
    {64, ":/vindoro/Resources/image/icon_audio_status.png"},
    {91, ":/vindoro/Resources/image/icon_audio_level_1.png"},
    {91, ":/vindoro/Resources/image/icon_audio_level_2.png"},
    {91, ":/vindoro/Resources/image/icon_audio_level_3.png"},
};

}  // namespace

// ---- CUserListItem ----

CUserListItem::CUserListItem(QWidget* parent, QString userName, QColor normal, QColor hover)
    : CListItemBase(parent, normal, hover), name(std::move(userName)) {
  // The height fits the icons placed below: 4 pixels above, 22 of icon, 4 beneath. Change these
  // together.
  itemHeight = 30;
  for (int i = 0; i < kIconCount; ++i) {
    icons[i] = new CButton1(this, 0, 0, kIcons[i].image);
    icons[i]->SetPos(-1, 4, kIcons[i].right, -1, 22, 22);
    icons[i]->hide();
  }
  // The screen and level icons only show a state, so their clicks are left unconnected.
  for (Icon clickable : {kAudioOff, kAudioOn, kVideoOff, kVideoOn})
    connect(icons[clickable], &CButton1::click, this, &CUserListItem::ReceiveClickEventFromBtn);
}

CUserListItem::~CUserListItem() = default;

// The status is stored first because the update reads the member, and SetAudioLevel later consults
// it too.
void CUserListItem::SetStatus(UserStatus value) {
  status = value;
  UpdateUIWithStatus();
}

void CUserListItem::SetAudioLevel(int level) {
  // A row drawn with its microphone closed shows no level, whatever a late
  // report says.
  const bool closed = status.hasMicrophone() && !status.isMicrophoneOn();
  audioLevel = closed ? 0 : level;
  UpdateUIWithAudioLevel();
}

// The icon that was clicked is found through sender(), so this works only as a slot; called
// directly, it matches no icon and emits nothing.
void CUserListItem::ReceiveClickEventFromBtn() {
  QObject* from = sender();
  if (from == icons[kAudioOff]) {
    emit clickBtn(this, kOpenAudio);
  } else if (from == icons[kAudioOn]) {
    emit clickBtn(this, kCloseAudio);
  } else if (from == icons[kVideoOff]) {
    emit clickBtn(this, kOpenVideo);
  } else if (from == icons[kVideoOn]) {
    emit clickBtn(this, kCloseVideo);
  }
}

void CUserListItem::UpdateUIWithStatus() {
  if (status.hasMicrophone()) {
    const bool on = status.isMicrophoneOn();
    icons[kAudioOn]->setVisible(on);
    icons[kAudioOff]->setVisible(!on);
    // The level is dropped before the level icons are refreshed, otherwise the last bar would stay
    // visible beside a closed microphone until the next report.
    if (!on) audioLevel = 0;
    UpdateUIWithAudioLevel();
  } else {
    icons[kAudioOn]->hide();
    icons[kAudioOff]->hide();
  }
  if (status.hasCamera()) {
    icons[kVideoOn]->setVisible(status.isCameraOn());
    icons[kVideoOff]->setVisible(!status.isCameraOn());
  } else {
    icons[kVideoOn]->hide();
    icons[kVideoOff]->hide();
  }
  icons[kScreen]->setVisible(status.isScreenOn());
}

// Hiding all three first leaves at most one visible. Levels 1 to 3 show the first icon, 4 to 6 the
// second, 7 and up the third, and 0 none; a level of 5 therefore shows kLevel2.
void CUserListItem::UpdateUIWithAudioLevel() {
  icons[kLevel1]->hide();
  icons[kLevel2]->hide();
  icons[kLevel3]->hide();
  if (audioLevel >= 7) {
    icons[kLevel3]->show();
  } else if (audioLevel >= 4) {
    icons[kLevel2]->show();
  } else if (audioLevel >= 1) {
    icons[kLevel1]->show();
  }
}

void CUserListItem::DrawItem() {
  QPainter painter(this);
  painter.fillRect(itemRect, active ? hoverColor : normalColor);
  painter.setPen(kUserTextColor);
  painter.setFont(PageFont(12));
  painter.drawText(QRect(12, 0, itemRect.width() - 12, itemHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
}

void CUserListItem::resizeEvent(QResizeEvent* event) {
  CListItemBase::resizeEvent(event);
  // The icons are placed from the right edge, so they have to be moved whenever the row's width
  // changes.
  for (CButton1* icon : icons) icon->UpdatePos();
}

// ---- CUserList ----

CUserList::CUserList(QWidget* parent, QColor background) : CListBase(parent, background) {}

CUserList::~CUserList() = default;

// A known user is passed to UpdateUser, which in turn passes an unknown one here. The two cannot
// call each other endlessly, since both decide by the same FindUserItem lookup. An existing row
// keeps its name and node id; just the status is refreshed.
bool CUserList::AddUser(const User& user) {
  if (user.userId.empty()) return false;
  const QString id = FromUtf8(user.userId);
  if (FindUserItem(id)) {
    UpdateUser(user);
    return true;
  }
  auto* row = new CUserListItem(this, FromUtf8(user.userName), kUserRowColor, kUserRowColor);
  row->SetId(user.nodeId);
  row->SetUserId(user.userId);
  row->SetStatus(user.status);
  // The map must hold the same node id that the row was given, because FindUserItem compares the
  // two and would not find the row otherwise.
  rowIds.insert(id, user.nodeId);
  AppendItem(row);
  update();
  return true;
}

void CUserList::UpdateUser(const User& user) {
  if (user.userId.empty()) return;
  if (CUserListItem* row = FindUserItem(FromUtf8(user.userId))) {
    row->SetStatus(user.status);
    return;
  }
  AddUser(user);
}

// The row is looked up before the map entry goes, as the lookup starts from that entry. An unknown
// id removes nothing.
void CUserList::RemoveUser(const std::string& userId) {
  const QString id = FromUtf8(userId);
  if (CUserListItem* row = FindUserItem(id)) RemoveItem(row);
  rowIds.remove(id);
  update();
}

// The map gives the row id, then the rows are searched for one that matches both that id and the
// user id. The result is null when either step fails, so callers have to check it.
CUserListItem* CUserList::FindUserItem(const QString& userId) const {
  auto it = rowIds.find(userId);
  if (it == rowIds.end()) return nullptr;
  // Another user may hold the same row id: the row must be this user's.
  for (int i = 0; i < GetCount(); ++i) {
    auto* row = qobject_cast<CUserListItem*>(GetItem(i));
    if (row && row->GetId() == it.value() && FromUtf8(row->GetUserId()) == userId) return row;
  }
  return nullptr;
}

// ---- CUserPage ----

CUserPage::CUserPage(QWidget* parent, RoomWindow* owner)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint), roomWindow(owner) {
  SetRadius(8);
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_box_btn.png");
  closeButton->SetPos(-1, 11, 10, -1, 13, 13);
  closeButton->show();
  list = new CUserList(this, kListColor);
  // Tied to all four sides without a fixed size, the list grows with the panel. Its top of 70 is
  // where the painted heading strip ends, 40 plus 30.
  list->SetPos(1, 70, 1, 15, -1, -1);
  list->show();
  connect(closeButton, &CButton2::click, this, &CUserPage::hideWnd);
  connect(list, &CListBase::clickBtn, this, &CUserPage::HandleUserOperate);
}

// Takes the page off the module, which would otherwise keep a listener pointer to a destroyed
// object.
CUserPage::~CUserPage() { SetUserManager(nullptr); }

// The old module is released before the new one is stored. Passing the current module again leaves
// its registration alone. The repaint is needed because the head count depends on whether a module
// is set.
void CUserPage::SetUserManager(qorin::zmt::IMUserManager* module) {
  if (users && users != module) users->setListener(nullptr);
  if (module && module != users) module->setListener(this);
  users = module;
  update();
}

// Adds or refreshes rows but removes none. The own user goes in first, and so heads an empty list;
// if the participants name that user again, AddUser merely updates the row.
void CUserPage::LoadUsers() {
  if (!users) return;
  list->AddUser(users->getSelfUser());
  uint32_t count = 10000;
  std::vector<User> participants;
  users->getParticipants(0, count, participants);
  for (const User& user : participants) {
    list->AddUser(user);
    setOutgoingUser(user);
  }
  update();
}

void CUserPage::UpdateAudioLevels(std::list<std::pair<std::string, int>>& levels) {
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = qobject_cast<CUserListItem*>(list->GetItem(i));
    if (!row) continue;
    // A report names every microphone heard: a row it leaves out, or names
    // at 0, is silent now (a talker who stopped, muted or is not heard).
    int level = 0;
    for (auto it = levels.begin(); it != levels.end(); ++it) {
      if (it->first == row->GetUserId()) {
        level = it->second;
        // The erased iterator is no longer valid, so the loop has to end here. Pairs left over at
        // the end had no row to take them, or repeat a user already served.
        levels.erase(it);
        break;
      }
    }
    // Rows whose level is unchanged are skipped, which spares their icons a hide and show on each
    // report.
    if (row->GetAudioLevel() != level) row->SetAudioLevel(level);
  }
}

void CUserPage::ClearAudioLevel(const std::string& userId) {
  // Without a module this is empty, and an empty userId then clears all rows, since AddUser
  // accepts no row with an empty id.
  const std::string self = users ? users->getSelfUser().userId : std::string();
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = qobject_cast<CUserListItem*>(list->GetItem(i));
    if (!row || row->GetAudioLevel() == 0) continue;
    if (userId.empty() ? row->GetUserId() != self : row->GetUserId() == userId) row->SetAudioLevel(0);
  }
}

// The user is fetched anew from the module, so a click on a row whose user it no longer knows ends
// at the empty id check. Nothing here changes the row's icons; they follow the status that reaches
// the list.
void CUserPage::HandleUserOperate(CListItemBase* item, unsigned int operation) {
  auto* row = qobject_cast<CUserListItem*>(item);
  if (!row || !users || !roomWindow) return;
  const User user = users->getUser(row->GetUserId());
  const User self = users->getSelfUser();
  if (user.userId.empty() || self.userId.empty()) return;
  CAudioPage* audio = roomWindow->GetAudioPage();
  CVideoPage* video = roomWindow->GetVideoPage();
  switch (operation) {
    case CUserListItem::kOpenAudio:
      if (audio) audio->OpenUserMicrophone(user.userId);
      break;
    case CUserListItem::kCloseAudio:
      if (audio) audio->CloseUserMicrophone(user.userId);
      break;
    case CUserListItem::kOpenVideo:
      if (video) video->OpenUserVideo(user.userId);
      break;
    case CUserListItem::kCloseVideo:
      if (video) video->CloseUserVideo(user.userId);
      break;
    default:
      break;
  }
}

void CUserPage::hideWnd() { hide(); }

// Called for users loaded at the start and for those who join later. Users without the exact mark,
// or a room window without an invite dialog, are passed over.
void CUserPage::setOutgoingUser(const User& user) {
  if (user.userData != "outgoing" || !roomWindow) return;
  if (CInviteDlg* dialog = roomWindow->GetInviteDlg()) dialog->setOutgoingUser(user);
}

void CUserPage::onUserJoinNotify(const User& user) {
  qDebug("VNX-- onUserJoinNotify,userId=%s,userName=%s", user.userId.c_str(), user.userName.c_str());
  list->AddUser(user);
  update();
  setOutgoingUser(user);
}

void CUserPage::onUserLeaveNotify(const User& user) {
  qDebug("VNX-- onUserLeaveNotify,userId=%s,userName=%s", user.userId.c_str(), user.userName.c_str());
  list->RemoveUser(user.userId);
  update();
  // The row alone is not enough: the user's video has to leave the video page as well.
  if (roomWindow && roomWindow->GetVideoPage()) roomWindow->GetVideoPage()->RemoveUserVideo(user.userId);
}

void CUserPage::onUserUpdateNotify(const User& user) {
  qDebug("VNX-- onUserUpdateNotify,userId=%s,userName=%s", user.userId.c_str(), user.userName.c_str());
  list->UpdateUser(user);
}

// The status passed in is just logged; the row takes the one in the module's own record. For an id
// the module does not know, the record's empty user id makes UpdateUser do nothing, while a known
// user without a row gets one.
void CUserPage::onUserStatusNotify(UserStatus status, const std::string& fromId) {
  qDebug("VNX-- onUserStatusNotify,fromId=%s, mic: %s %s  cam: %s %s", fromId.c_str(),
         status.hasMicrophone() ? "Y" : "N", status.isMicrophoneOn() ? "ON" : "OFF", status.hasCamera() ? "Y" : "N",
         status.isCameraOn() ? "ON" : "OFF");
  if (!users) return;
  const User user = users->getUser(fromId);
  list->UpdateUser(user);
}

void CUserPage::onUserDataNotify(const std::string&, const std::string&) {}

// Paints bands from the top: the title down to 35, a shaded line to 40, the column headings to 70.
// The list widget covers what lies below, so these heights and its top offset belong together.
void CUserPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(38, 37, 42, 242));
  painter.setPen(kUserTextColor);
  painter.setFont(PageFont(14));
  painter.drawText(QRect(10, 0, width(), 35), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("人员列表"));

  QLinearGradient shading(1, 35, 1, 40);
  shading.setColorAt(0, QColor(1, 1, 1));
  shading.setColorAt(1, QColor(38, 37, 42));
  painter.setPen(QColor(38, 37, 42));
  painter.setBrush(shading);
  painter.drawRect(0, 35, width(), 5);
  // The gradient brush is removed before the border is drawn, so it cannot fill the shape that
  // follows.
  painter.setBrush(Qt::NoBrush);

  painter.setPen(QColor(19, 19, 19));
  DrawBorder(&painter);
  painter.setRenderHint(QPainter::Antialiasing, false);

  painter.fillRect(QRect(1, 40, width() - 2, 30), QColor(34, 34, 34));
  painter.setPen(kUserTextColor);
  painter.setFont(PageFont(12));
  // Drawing at a point puts the text's baseline there, not its top, so 59 sets the headings about
  // midway in the strip from 40 to 70.
  painter.drawText(QPoint(12, 59), QStringLiteral("参会者"));
  painter.drawText(QPoint(150, 59), CountText());
  painter.drawText(QPoint(236, 59), QStringLiteral("音频"));
  painter.drawText(QPoint(276, 59), QStringLiteral("视频"));
}

QString CUserPage::CountText() const {
  // The module's count leaves the own user out; the header counts what it heads.
  if (!users) return QString();
  return QString::number(list->GetCount()) + QStringLiteral("人");
}

void CUserPage::resizeEvent(QResizeEvent* event) {
  closeButton->UpdatePos();
  list->UpdatePos();
  CRoundRadiusWnd::resizeEvent(event);
}
