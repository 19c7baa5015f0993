#include "app/dezuza_program_end.h"

#include "app/dezuza_quit_controller.h"
#include "foundation/core_log.h"

#include <string>

namespace dedava::dezuza {

std::size_t DezuzaProgramEnd::endLiveJobs(MainExecutor& main) {
  const std::size_t left = main.endLiveJobs(liveJobsLimit);
  if (left > 0) {
    CoreLog::error("Quit: " + std::to_string(left) + " tasks had not ended " +
                   std::to_string(std::chrono::milliseconds(liveJobsLimit).count()) +
                   " ms after the end of the loop; their memory stays until the program ends.");
  }
  return left;
}

std::size_t DezuzaProgramEnd::endAfterRun(MainExecutor& main, const std::shared_ptr<DezuzaModel>& model,
                                          std::function<Task<void>()> helperStopper) {
  // The hooks may outlive this call (a stop past its deadline goes on), so
  // they hold nothing of its frame.
  DezuzaQuitController::Hooks hooks;
  hooks.pointOfNoReturn = [weak = std::weak_ptr<DezuzaModel>(model)] {
    if (const auto held = weak.lock()) {
      held->markProgramEnding();
      held->tearDownCurrentFlow();
    }
  };
  hooks.helperStopper = [stopper = std::move(helperStopper)] { return stopper; };
  hooks.terminate = [&main] { main.requestTermination(); };
  const auto quit = DezuzaQuitController::make(main, std::move(hooks));
  quit->requestQuit(DezuzaQuitSource::system);
  // Without a save the quit ends within the helpers' stop deadline; the
  // pump's own limit, a second past it, serves the loop also when an end
  // was asked before.
  const auto limit = std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(
      std::chrono::duration<double>(DezuzaQuitController::helperStopDeadlineSeconds) + std::chrono::seconds(1));
  main.pumpUntil([&quit] { return quit->phase() == DezuzaQuitController::Phase::ended; }, limit);
  return endLiveJobs(main);
}

}  // namespace dedava::dezuza
