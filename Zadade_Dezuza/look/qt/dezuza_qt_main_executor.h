// The program's main executor: jobs run on Qt's event loop on real clocks.
// Jobs and timers may be posted from any thread; pumpUntil runs a nested
// QEventLoop; a termination request quits the application's loop (the quit
// path) and ends every nested pump. After that a pump with a limit serves
// the loop through processEvents, the ending program's last serving.
#pragma once

#include "async/executor.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace dedava::dezuza {

class QtMainExecutor final : public MainExecutor {
 public:
  // Made on the thread that runs the application's event loop.
  QtMainExecutor();
  ~QtMainExecutor() override;

  void post(std::function<void()> job) override;
  SteadyClock::time_point now() const override { return SteadyClock::now(); }
  WallClock::time_point wallNow() const override { return WallClock::now(); }
  void postAfter(SteadyClock::duration delay, std::function<void()> job) override;
  void requestTermination() override;
  bool isTerminationRequested() const override { return terminationRequested_.load(); }
  bool pumpUntil(const std::function<bool()>& done,
                 std::optional<SteadyClock::duration> realTimeLimit = std::nullopt) override;
  bool isMainThread() const override;

 private:
  // Serves the loop once termination has been requested, until `done` or the limit.
  bool serveAfterTheLoop(const std::function<bool()>& done, SteadyClock::duration limit);

  std::unique_ptr<QObject> receiver_;  // lives on the main thread; its events are the jobs
  std::atomic<bool> terminationRequested_{false};
};

}  // namespace dedava::dezuza
