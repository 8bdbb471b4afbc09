#pragma once

#include <QObject>
#include <memory>

class QTimer;

// Runs the base layer's main thread inside the Qt event loop. Made on the
// GUI thread, it starts the base layer there (counted: the engine's own
// start nests inside) and hooks the main thread's queue: work queued from
// any thread posts one coalesced ProcessMessages(0) into the Qt loop, and
// while delayed work remains a short timer polls for it. Every engine
// listener call therefore arrives on the GUI thread. The destructor unhooks
// and stops the base layer; it must outlive the engine.
class MainThreadPump : public QObject {
  Q_OBJECT

 public:
  explicit MainThreadPump(QObject* parent = nullptr);
  ~MainThreadPump() override;

  // Queue runs so far.
  int GetPumpCount() const { return pumpCount; }

 private slots:
  void Pump();

 private:
  struct Hook;

  std::shared_ptr<Hook> hook;
  QTimer* delayTimer = nullptr;
  int pumpCount = 0;
};
