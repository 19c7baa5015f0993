#include "look/qt/dezuza_qt_main_executor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace dedava::dezuza {

namespace {

// How often a nested pump looks at its condition again.
constexpr int doneCheckIntervalMilliseconds = 10;

}  // namespace

QtMainExecutor::QtMainExecutor() : receiver_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> job) {
  QMetaObject::invokeMethod(
      receiver_.get(), [job = std::move(job)] { runCatchingErrors(job, "QtMainExecutor"); }, Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(SteadyClock::duration delay, std::function<void()> job) {
  const auto deadline = saturatingDeadline(now(), delay);
  QObject* receiver = receiver_.get();
  auto start = [this, deadline, receiver, job = std::move(job)]() mutable {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - now(), SteadyClock::duration{}));
    if (left.count() > std::numeric_limits<int>::max()) return;  // waits for ever
    QTimer::singleShot(static_cast<int>(left.count()), Qt::PreciseTimer, receiver,
                       [job = std::move(job)] { runCatchingErrors(job, "QtMainExecutor"); });
  };
  // The timer is started on the main thread, whichever thread asked. Asked on
  // it, the timer starts at once: were it posted, a loop that comes back late
  // would find every such deadline passed and run the jobs in the order they
  // were asked for rather than the order of their deadlines.
  if (isMainThread()) {
    start();
  } else {
    post(std::move(start));
  }
}

void QtMainExecutor::requestTermination() {
  if (terminationRequested_.exchange(true)) return;
  // exit(), not quit(): quit() first asks every window to close, and a sheet
  // that refuses (a running export) would keep the loop going for ever.
  // exit() ends the application's loop and every nested one.
  QMetaObject::invokeMethod(
      receiver_.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool QtMainExecutor::pumpUntil(const std::function<bool()>& done, std::optional<SteadyClock::duration> realTimeLimit) {
  if (done()) return true;
  if (isTerminationRequested()) return realTimeLimit && serveAfterTheLoop(done, *realTimeLimit);
  const auto started = SteadyClock::now();
  bool held = false;
  QEventLoop loop;
  QTimer check;
  check.setInterval(doneCheckIntervalMilliseconds);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) {
      held = true;
      loop.quit();
    } else if (isTerminationRequested() || (realTimeLimit && SteadyClock::now() - started >= *realTimeLimit)) {
      loop.quit();
    }
  });
  check.start();
  loop.exec();
  return held;
}

bool QtMainExecutor::serveAfterTheLoop(const std::function<bool()>& done, SteadyClock::duration limit) {
  const auto until = saturatingDeadline(SteadyClock::now(), limit);
  // processEvents rather than a nested loop: it does not depend on the exit
  // state the application's ended loop leaves behind.
  // The tick wakes the wait below when no event arrives: the limit counts.
  QTimer tick;
  tick.start(doneCheckIntervalMilliseconds);
  while (SteadyClock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (done()) return true;
  }
  return false;
}

bool QtMainExecutor::isMainThread() const { return QThread::currentThread() == receiver_->thread(); }

}  // namespace dedava::dezuza
