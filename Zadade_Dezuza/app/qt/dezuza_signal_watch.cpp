/*
 * Turns termination signals into ordinary calls of onSignal_ on the event loop. The pipe and the
 * earlier handlers are file-wide, since a signal handler is given no object, so one watch may live
 * at a time. Handlers are installed once the pipe and notifier are ready, and replaced by the
 * earlier ones before the pipe closes.
 */
#include "app/qt/dezuza_signal_watch.h"

#include "foundation/core_log.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dedava::dezuza {

namespace {

int pipeEnds[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

void onSignalArrived(int signalNumber) {
  // Put back below: write() may change errno under the code the signal interrupted.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a request; losing this one changes nothing.
  [[maybe_unused]] const auto written = ::write(pipeEnds[1], &number, 1);
  errno = saved;
}

}  // namespace

DezuzaSignalWatch::DezuzaSignalWatch(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // Non-blocking, so a full pipe can't hold up the handler and an empty one ends readPipe()'s
  // loop.
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    CoreLog::error(std::string("The program can't watch for termination signals: ") + std::strerror(errno));
    return;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
  struct sigaction action {};
  action.sa_handler = &onSignalArrived;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previousTerm);
  ::sigaction(SIGINT, &action, &previousInt);
}

DezuzaSignalWatch::~DezuzaSignalWatch() {
  if (pipeEnds[0] < 0) return;
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  ::sigaction(SIGINT, &previousInt, nullptr);
  // The notifier goes while its descriptor is still open.
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void DezuzaSignalWatch::readPipe() {
  unsigned char numbers[16];
  ssize_t count = 0;
  // With 20 signals waiting, the reads give 16, then 4, then -1; onSignal_, if set, runs 20 times.
  while ((count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
    for (ssize_t at = 0; at < count; ++at) {
      CoreLog::info(std::string("The program received ") + ::strsignal(numbers[at]) + "; quitting.");
      if (onSignal_) onSignal_(numbers[at]);
    }
  }
}

}  // namespace dedava::dezuza
