// SIGTERM and SIGINT as a signal of the event loop: the process quits the
// way Quit does (windows closed, settings written) instead of ending where
// it stands. The handler only writes one byte to a socket pair; the
// notifier on the other end emits received() on the GUI thread. One object
// per process; its destructor restores the default handlers.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace quenlo::app {

class TerminationSignal final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

 signals:
  void received();

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quenlo::app
