// The program's main executor as the models see it: the window toolkit's
// loop, except that a termination the models ask for (the scripted quit)
// becomes a quit request, so it takes the same path as the Quit command.
// Only endLoop() ends the loop itself.
#pragma once

#include "async/executor.h"

#include <functional>
#include <memory>

namespace dezuza {

class DezuzaQuitRoutingExecutor final : public dedava::MainExecutor {
 public:
  // `quitRequest` runs on the loop, in a job of its own, once per request.
  DezuzaQuitRoutingExecutor(std::shared_ptr<dedava::MainExecutor> loop, std::function<void()> quitRequest);

  // Ends the loop (the quit path's last step).
  void endLoop() { loop_->requestTermination(); }
  void setQuitRequest(std::function<void()> quitRequest) { quitRequest_ = std::move(quitRequest); }

  void post(std::function<void()> job) override { loop_->post(std::move(job)); }
  SteadyClock::time_point now() const override { return loop_->now(); }
  WallClock::time_point wallNow() const override { return loop_->wallNow(); }
  void postAfter(SteadyClock::duration delay, std::function<void()> job) override {
    loop_->postAfter(delay, std::move(job));
  }
  void requestTermination() override;
  bool isTerminationRequested() const override { return loop_->isTerminationRequested(); }
  bool pumpUntil(const std::function<bool()>& done,
                 std::optional<SteadyClock::duration> realTimeLimit = std::nullopt) override {
    return loop_->pumpUntil(done, realTimeLimit);
  }
  bool isMainThread() const override { return loop_->isMainThread(); }

 private:
  std::shared_ptr<dedava::MainExecutor> loop_;
  std::function<void()> quitRequest_;
};

}  // namespace dezuza
