/*
 * Turns SIGTERM and SIGINT into a Qt signal, with a socket pair as the bridge between the signal
 * handler and the event loop.
 */
#include "app/platform/termination_signal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenlo::app {

namespace {

// At file scope because a signal handler is given no object; the handler writes to the first end,
// the notifier watches the second.
int pipeEnds[2] = {-1, -1};
constexpr int handledSignals[] = {SIGTERM, SIGINT};

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Nothing else is safe here; a full socket already holds a request.
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignal::drain);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : handledSignals) sigaction(signal, &action, nullptr);
}

TerminationSignal::~TerminationSignal() {
  if (!notifier_) return;
  // The handlers go before the ends are closed, or a signal in between would write to a closed
  // descriptor.
  for (int signal : handledSignals) std::signal(signal, SIG_DFL);
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignal::drain() {
  char bytes[64];
  // The sockets do not block, so the loop ends once they are empty; several signals before this
  // call give one received().
  while (::read(pipeEnds[1], bytes, sizeof bytes) > 0) {
  }
  emit received();
}

}  // namespace quenlo::app
