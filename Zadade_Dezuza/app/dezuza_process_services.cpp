/*
 * Holds the route by which the program's quit is asked for, and ends the shared background work in
 * a fixed order. The request sits in a QuitRoute that the relaunch hook and the functions from
 * quitRequestOn() share, so those callbacks may outlive the services. The destructor leaves its
 * verdict on the detectors in a process-wide flag. endProcess() chooses the way out by that flag,
 * so it has to come after the destructor.
 */
#include "app/dezuza_process_services.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "library/dezuza_library_thumbnail.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"
#include "shell/dezuza_desktop_opener.h"
#include "shell/dezuza_relaunch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace dedava::dezuza {

namespace {

// Set by the services' end when it leaves the detectors' worker threads running.
std::atomic<bool> pictureWorkLeftRunning = false;

}  // namespace

// The mutex guards only the stored request, which one thread may replace while another asks.
struct DezuzaProcessServices::QuitRoute {
  std::mutex mutex;
  std::function<void(DezuzaQuitSource)> quitRequest;

  void ask(DezuzaQuitSource source) {
    std::function<void(DezuzaQuitSource)> asked;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock and called outside it, so a request that itself calls
      // setQuitRequest() does not deadlock.
      asked = quitRequest;
    }
    if (asked) asked(source);
  }
};

DezuzaProcessServices::DezuzaProcessServices(std::chrono::milliseconds pictureWorkLimit)
    : quitRoute_(std::make_shared<QuitRoute>()), pictureWorkLimit_(pictureWorkLimit) {
  DezuzaRelaunch::installQuitRequest([route = quitRoute_] { route->ask(DezuzaQuitSource::person); });
}

DezuzaProcessServices::~DezuzaProcessServices() {
  DezuzaRelaunch::installQuitRequest({});
  DezuzaLibraryThumbnailQueue::shared().close();
  DezuzaDesktopOpener::shared().close();
  // A detector left behind may still be inside one of OpenCV's parallel
  // loops: the loops' scheduler ends only once none is. Those that have
  // ended already are joined without a wait, and not counted as waited for.
  const std::size_t stillRunning = ReframeAnalyzer::runningWorkersLeftBehind();
  const auto begun = std::chrono::steady_clock::now();
  // A count above zero means detectors outlasted the limit. The early return then skips
  // endWorkerThreads(), which must not run while a detector may still be using the scheduler.
  if (ReframeAnalyzer::joinWorkersLeftBehind(pictureWorkLimit_) > 0) {
    pictureWorkLeftRunning = true;
    CoreLog::info("Quit: the picture detectors' worker threads are left running with the detectors above.");
    return;
  }
  if (stillRunning == 0) {
    CoreLog::info("Quit: no picture detector was left running; nothing to wait for.");
  } else {
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    CoreLog::info("Quit: waited " + formatFixed(waited, 1) + " s for " + std::to_string(stillRunning) +
                  " picture detector(s) left running; all have ended.");
  }
  ReframeAnalyzer::endWorkerThreads();
}

bool DezuzaProcessServices::leftPictureWorkRunning() { return pictureWorkLeftRunning; }

void DezuzaProcessServices::endProcess(int status) {
  // quick_exit need not write out stdio's buffers, so they are flushed here for both ways out.
  std::fflush(nullptr);
  if (pictureWorkLeftRunning) std::quick_exit(status);
  std::exit(status);
}

void DezuzaProcessServices::setQuitRequest(std::function<void(DezuzaQuitSource)> quitRequest) {
  std::lock_guard lock(quitRoute_->mutex);
  quitRoute_->quitRequest = std::move(quitRequest);
}

std::function<void()> DezuzaProcessServices::quitRequestOn(MainExecutor& main, DezuzaQuitSource source) const {
  // The stored request is looked up when the posted job runs, not when it is posted, so one
  // cleared in between is no longer called.
  return [&main, route = quitRoute_, source] { main.post([route, source] { route->ask(source); }); };
}

}  // namespace dedava::dezuza
