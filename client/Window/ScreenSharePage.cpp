#include "ScreenSharePage.h"

ScreenSharePage::ScreenSharePage(RoomWindow* owner, int width, int height)
    : FrameWindow(nullptr, Qt::FramelessWindowHint), roomWindow(owner), initialWidth(width), initialHeight(height) {}

ScreenSharePage::~ScreenSharePage() = default;

void ScreenSharePage::SetScreen(qorin::zmt::IMScreen* module) { screen = module; }

bool ScreenSharePage::HasScreenTiles() { return false; }

void ScreenSharePage::ShowAtScreenButton() {}

bool ScreenSharePage::IsSelfSharing() { return false; }

bool ScreenSharePage::SelectScreenWindow(qorin::zmt::ScreenWindow&) { return false; }

bool ScreenSharePage::StartShare(const qorin::zmt::ScreenWindow&) { return false; }

bool ScreenSharePage::StopShare() { return false; }

bool ScreenSharePage::BeginAnnotation() { return false; }

bool ScreenSharePage::EndAnnotation() { return false; }

void ScreenSharePage::SetRenderScalingType(int) {}
