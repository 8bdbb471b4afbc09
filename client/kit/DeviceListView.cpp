/*
 * Runs a modal popup that lists speakers or microphones and hands back the id of the one
 * double-clicked. SelectDevice creates the view and gives it to Run, which waits in exec until a
 * double click accepts or the close button rejects, copies the id out if accepted, and deletes the
 * view. The rows are filled once, in the constructor, so the list does not follow devices that
 * come or go while it is open.
 */
#include "DeviceListView.h"

#include <QPainter>
#include <vector>

#include "ImageButton.h"
#include "KitFont.h"
#include "iaudiodevice.h"

namespace {
const QColor kRowColor(68, 68, 68);
const QColor kTextColor(140, 144, 153);
const QColor kCurrentColor(255, 144, 153);
const QColor kPopupColor(38, 37, 42);
}  // namespace

// ---- CDeviceListItem ----

CDeviceListItem::CDeviceListItem(QWidget* parent, const qorin::zmt::Device& d, QColor normal, QColor hover)
    : CListItemBase(parent, normal, hover), device(d) {}

CDeviceListItem::~CDeviceListItem() = default;

// Only stores the flag and asks for no repaint; AddDevice sets it before the row joins the list.
void CDeviceListItem::SetCurrent(bool value) { current = value; }

void CDeviceListItem::DrawItem() {
  QPainter painter(this);
  // The last line stays unpainted: the list shows through as a separator.
  painter.fillRect(QRect(0, 0, itemRect.width(), itemRect.height() - 1),
                   QBrush(active ? hoverColor : normalColor, Qt::SolidPattern));
  painter.setFont(KitFont(current));
  painter.setPen(current ? kCurrentColor : kTextColor);
  painter.drawText(QRect(12, 0, width() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromUtf8(device.name.c_str()));
}

// ---- CDeviceList ----

CDeviceList::CDeviceList(QWidget* parent, QColor background) : CListBase(parent, background) {}

CDeviceList::~CDeviceList() = default;

void CDeviceList::AddDevice(const qorin::zmt::Device& device, bool current) {
  // One colour for both states: rows do not light up under the mouse.
  auto* item = new CDeviceListItem(this, device, kRowColor, kRowColor);
  item->SetCurrent(current);
  AppendItem(item);
}

// ---- CDeviceListView ----

CDeviceListView::CDeviceListView(qorin::zmt::IAudioDevice* device, const std::string& currentId, QColor bg,
                                 bool listSpeakers)
    : FrameWindow(nullptr, Qt::FramelessWindowHint), background(bg) {
  // Replaces the radius FrameWindow starts with; it takes effect at the next resize, where the
  // mask is made.
  SetRadius(8);
  // Equal minimum and maximum fix the popup at this size.
  setMinimumSize(kWidth, kHeight);
  setMaximumSize(kWidth, kHeight);

  list = new CDeviceList(this, background);
  list->setObjectName(QStringLiteral("deviceList"));
  list->SetPos(5, 40, 5, 10, -1, -1);

  closeButton = new CButton2(this, -1, -1, ":/vindoro/Resources/image/close_btn.png");
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->SetPos(-1, 10, 10, -1, 13, 13);
  closeButton->show();

  // Matched by signature text at run time: renaming a slot or its argument type breaks the
  // connection without a compile error.
  connect(list, SIGNAL(doubleClick(CListItemBase*)), this, SLOT(HandleDoubleClick(CListItemBase*)));
  connect(closeButton, SIGNAL(click()), this, SLOT(HandleCloseClick()));

  // Without a device the popup still opens, with no rows and just the close button to use.
  if (device) {
    audioDevice = device;
    if (listSpeakers) {
      // Each row keeps its own Device, so this vector may go once the rows are added.
      std::vector<qorin::zmt::Speaker> found;
      device->getSpeakers(found);
      for (const auto& s : found) list->AddDevice(s, s.id == currentId);
    } else {
      std::vector<qorin::zmt::Microphone> found;
      device->getMicrophones(found);
      for (const auto& m : found) list->AddDevice(m, m.id == currentId);
    }
  }
  // Picks the title that paintEvent draws.
  speakers = listSpeakers;
  resize(kWidth, kHeight);
}

CDeviceListView::~CDeviceListView() = default;

void CDeviceListView::HandleDoubleClick(CListItemBase* item) {
  // If the item is no device row the cast gives null and deviceId keeps the id SelectDevice put
  // there.
  if (auto* row = dynamic_cast<CDeviceListItem*>(item)) deviceId = row->GetDevice().id;
  accept();
}

void CDeviceListView::HandleCloseClick() { reject(); }

void CDeviceListView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setPen(kTextColor);
  painter.setFont(KitFont());
  painter.drawText(QRect(12, 0, width() - 12, 30), Qt::AlignVCenter | Qt::AlignLeft,
                   speakers ? QString::fromUtf8("扬声器设置") : QString::fromUtf8("麦克风设置"));
}

void CDeviceListView::resizeEvent(QResizeEvent* event) {
  list->UpdatePos();
  closeButton->UpdatePos();
  FrameWindow::resizeEvent(event);
}

bool CDeviceListView::Run(CDeviceListView* view, std::string& id) {
  // exec makes the dialog modal whatever setModal(false) in the FrameWindow constructor said.
  const bool picked = view->exec() == QDialog::Accepted;
  // Copied before the delete, as GetDeviceId returns a reference into the view. On a rejected
  // dialog id is not touched.
  if (picked) id = view->GetDeviceId();
  delete view;
  return picked;
}

bool CDeviceListView::SelectDevice(QPoint pos, qorin::zmt::IAudioDevice* device, std::string& id, bool listSpeakers) {
  auto* view = new CDeviceListView(device, id, kPopupColor, listSpeakers);
  // The constructor uses the id only to mark a row; this stores it as the value to return unless a
  // row replaces it.
  view->SetDeviceId(id);
  // pos is the top-right corner, so the left edge lies one width before it: x = 1000 gives 650.
  view->move(pos.x() - kWidth, pos.y());
  return Run(view, id);
}

bool CDeviceListView::SelectDevice(qorin::zmt::IAudioDevice* device, std::string& id, bool listSpeakers) {
  auto* view = new CDeviceListView(device, id, kPopupColor, listSpeakers);
  view->SetDeviceId(id);
  return Run(view, id);
}

bool CDeviceListView::SelectDevice(int x, int y, qorin::zmt::IAudioDevice* device, std::string& id, int kind) {
  // Any kind other than 1 lists microphones.
  return SelectDevice(QPoint(x, y), device, id, kind == 1);
}
