// A picture analyzer for the clip view's tests: it answers a fixed analysis
// (two shots of a 16:9 recording, one face each) or fails, and can be held
// until released so that a test decides when a run ends.
#pragma once

#include "framing/dezuza_reframe_analysis_cache.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

// Two shots, [0, 1.5) with a face on the left and [1.5, 3) with one on the right.
inline ReframeAnalysis twoShotAnalysis() {
  ReframeAnalysis analysis;
  analysis.sourceSize = {1920, 1080};
  auto shot = [](double start, double end, FrameRect face) {
    ReframeAnalysis::Shot made{start, end, {}};
    for (double time = start; time < end - 1e-9; time += 0.5) {
      made.samples.push_back(ReframeAnalysis::Sample{time, {face}, {}, {}, false, 0});
    }
    return made;
  };
  analysis.shots = {shot(0, 1.5, FrameRect(0.15, 0.3, 0.1, 0.2)), shot(1.5, 3, FrameRect(0.75, 0.3, 0.1, 0.2))};
  return analysis;
}

struct AnalyzerStandIn : std::enable_shared_from_this<AnalyzerStandIn> {
  using Request = DezuzaLiveFraming::AnalysisRequest;

  std::shared_ptr<DezuzaReframeAnalysisCache> cache(MainExecutor& main, Executor& background) {
    auto analyze = [self = shared_from_this()](const Request& request, const DezuzaReframeAnalysisCache::TextLines&,
                                               const DezuzaReframeAnalysisCache::Progress&,
                                               const std::stop_token&) { return self->run(request); };
    auto read = [](const std::filesystem::path&, double, const std::stop_token&) {
      return DezuzaReframeAnalysisCache::TextLines{};
    };
    return std::make_shared<DezuzaReframeAnalysisCache>(main, background, analyze, read);
  }

  ReframeAnalysis run(const Request& request) {
    std::unique_lock lock(mutex);
    requests.push_back(request);
    opened.wait(lock, [&] { return open; });
    if (failure) throw std::runtime_error(*failure);
    return result;
  }
  void hold() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  void failWith(std::optional<std::string> message) {
    std::lock_guard lock(mutex);
    failure = std::move(message);
  }
  std::vector<Request> started() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;
  std::optional<std::string> failure;
  ReframeAnalysis result = twoShotAnalysis();
  std::vector<Request> requests;
};

}  // namespace dedava::dezuza::testing
