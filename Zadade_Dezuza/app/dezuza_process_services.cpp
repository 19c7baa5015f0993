#include "app/dezuza_process_services.h"

#include "library/dezuza_library_thumbnail.h"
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

DezuzaProcessServices::DezuzaProcessServices() : quitRoute_(std::make_shared<QuitRoute>()) {
  DezuzaRelaunch::installQuitRequest([route = quitRoute_] { route->ask(); });
}

DezuzaProcessServices::~DezuzaProcessServices() {
  DezuzaRelaunch::installQuitRequest({});
  DezuzaLibraryThumbnailQueue::shared().close();
  ReframeAnalyzer::endWorkerThreads();
}

void DezuzaProcessServices::setQuitRequest(std::function<void()> quitRequest) {
  std::lock_guard lock(quitRoute_->mutex);
  quitRoute_->quitRequest = std::move(quitRequest);
}

std::function<void()> DezuzaProcessServices::quitRequestOn(MainExecutor& main) const {
  return [&main, route = quitRoute_] { main.post([route] { route->ask(); }); };
}

}  // namespace dedava::dezuza
