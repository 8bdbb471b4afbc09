#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into the Qt signal terminationRequested, emitted
// on the GUI thread (the handler only writes a byte to a pipe that a socket
// notifier watches). One per process.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  // Gives SIGINT and SIGTERM their default actions back.
  ~TerminationSignals() override;

  bool IsInstalled() const { return notifier != nullptr; }

 signals:
  void terminationRequested(int signal);

 private slots:
  void HandleReadable();

 private:
  QSocketNotifier* notifier = nullptr;
};
