#include "app/dezuza_process_services.h"

#include "foundation/core_log.h"
#include "library/dezuza_library_thumbnail.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"
#include "shell/dezuza_relaunch.h"

#include <mutex>
#include <utility>

namespace dedava::dezuza {

struct DezuzaProcessServices::QuitRoute {
  std::mutex mutex;
  std::function<void()> quitRequest;

  void ask() {
    std::function<void()> asked;
    {
      std::lock_guard lock(mutex);
      asked = quitRequest;
    }
    if (asked) asked();
  }
};

DezuzaProcessServices::DezuzaProcessServices(std::chrono::milliseconds pictureWorkLimit)
    : quitRoute_(std::make_shared<QuitRoute>()), pictureWorkLimit_(pictureWorkLimit) {
  DezuzaRelaunch::installQuitRequest([route = quitRoute_] { route->ask(); });
}

DezuzaProcessServices::~DezuzaProcessServices() {
  DezuzaRelaunch::installQuitRequest({});
  DezuzaLibraryThumbnailQueue::shared().close();
  // A detector left behind may still be inside one of OpenCV's parallel
  // loops: the loops' scheduler ends only once none is.
  if (ReframeAnalyzer::joinWorkersLeftBehind(pictureWorkLimit_) > 0) {
    CoreLog::info("Quit: the picture detectors' worker threads are left running with the detectors above.");
    return;
  }
  ReframeAnalyzer::endWorkerThreads();
}

bool DezuzaProcessServices::isPictureWorkLeftRunning() { return ReframeAnalyzer::isWorkerLeftBehindRunning(); }

void DezuzaProcessServices::setQuitRequest(std::function<void()> quitRequest) {
  std::lock_guard lock(quitRoute_->mutex);
  quitRoute_->quitRequest = std::move(quitRequest);
}

std::function<void()> DezuzaProcessServices::quitRequestOn(MainExecutor& main) const {
  return [&main, route = quitRoute_] { main.post([route] { route->ask(); }); };
}

}  // namespace dedava::dezuza
