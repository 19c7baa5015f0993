#include "app/dezuza_quit_routing_executor.h"

namespace dezuza {

using dedava::MainExecutor;

DezuzaQuitRoutingExecutor::DezuzaQuitRoutingExecutor(std::shared_ptr<MainExecutor> loop,
                                                     std::function<void()> quitRequest)
    : loop_(std::move(loop)), quitRequest_(std::move(quitRequest)) {}

void DezuzaQuitRoutingExecutor::requestTermination() {
  // Callable from any thread: the request itself runs on the loop.
  loop_->post([this] {
    if (quitRequest_) quitRequest_();
  });
}

}  // namespace dezuza
