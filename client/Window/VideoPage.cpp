#include "VideoPage.h"

#include <QPainter>

CVideoPage::CVideoPage(QWidget* parent, RoomWindow* owner) : QWidget(parent), roomWindow(owner) {}

CVideoPage::~CVideoPage() = default;

void CVideoPage::SetVideo(qorin::zmt::IMVideo* module) { video = module; }

bool CVideoPage::OpenLocalVideo() { return false; }

bool CVideoPage::CloseLocalVideo() { return false; }

void CVideoPage::SwitchCamera() {}

void CVideoPage::StopRecordAndLive() {}

void CVideoPage::SetRenderScalingType(int) {}

void CVideoPage::videoOptionChanged() {}

void CVideoPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0));
}
