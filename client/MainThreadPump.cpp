#include "MainThreadPump.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {
// How often queued work that is not yet due is looked at.
constexpr int kDelayedPollMs = 10;
}  // namespace

// Shared with the wake-up hook, which other threads may still be running
// while the pump goes.
struct MainThreadPump::Hook {
  std::mutex mutex;
  QObject* target = nullptr;
  std::atomic<bool> queued{false};

  void Wake() {
    if (queued.exchange(true)) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (target) QMetaObject::invokeMethod(target, "Pump", Qt::QueuedConnection);
  }
};

MainThreadPump::MainThreadPump(QObject* parent) : QObject(parent), hook(std::make_shared<Hook>()) {
  rtcbase::InitZmtBase();
  delayTimer = new QTimer(this);
  delayTimer->setSingleShot(true);
  connect(delayTimer, &QTimer::timeout, this, &MainThreadPump::Pump);
  hook->target = this;
  std::shared_ptr<Hook> shared = hook;
  // Work queued before the hook was in place is announced by setting it.
  rtcbase::RtThread::mainThread()->setWakeupHook([shared] { shared->Wake(); });
}

MainThreadPump::~MainThreadPump() {
  // Returns once no call of the hook runs on another thread.
  rtcbase::RtThread::mainThread()->setWakeupHook(nullptr);
  {
    std::lock_guard<std::mutex> lock(hook->mutex);
    hook->target = nullptr;
  }
  rtcbase::UninitZmtBase();
}

void MainThreadPump::Pump() {
  hook->queued = false;
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  if (!main) return;
  ++pumpCount;
  main->ProcessMessages(0);
  if (main->pendingCount() > 0 && !delayTimer->isActive()) {
    delayTimer->start(kDelayedPollMs);
  }
}
