// The picture analyses of clips, shared by the live framing preview and
// export rendering. The cache keeps the last 64 finished analyses (least
// recently used first out), runs at most one analysis per request at a time
// and lets every caller of that request wait for the same run, reads each
// recording's recurring on-screen text once and shares it, and lets the
// session drop the work nobody needs any more.
//
// One cache per session model, for its whole life. Its state belongs to the
// main thread: every member is called there, and the awaitable ones resume
// their callers there. The analyzer and the reader run as jobs on the
// background executor and post their ends back. Cancelling a caller does not
// cancel the shared run or read it waits for; only cancelRuns does.
#pragma once

#include "async/executor.h"
#include "async/task.h"
#include "framing/dezuza_live_framing.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

namespace dedava::dezuza {

class DezuzaReframeAnalysisCache {
 public:
  using Request = DezuzaLiveFraming::AnalysisRequest;
  using TextLines = std::vector<ReframeAnalysis::TextLine>;
  // The fraction of an analysis done, 0 to 1; called from any thread.
  using Progress = std::function<void(double fraction)>;
  // Both run on a background thread and may be called from any thread; the
  // token asks them to stop. The analyzer reports its fraction to `progress`.
  using Analyzer = std::function<ReframeAnalysis(const Request& request, const TextLines& recurringText,
                                                 const Progress& progress, const std::stop_token& stopToken)>;
  using Reader = std::function<TextLines(const std::filesystem::path& recording, double duration,
                                         const std::stop_token& stopToken)>;

  static constexpr std::size_t capacity = 64;

  // The picture analysis of DezuzaLiveFraming and the recurring-text read of
  // the whole recording.
  static ReframeAnalysis defaultAnalyzer(const Request& request, const TextLines& recurringText,
                                         const Progress& progress, const std::stop_token& stopToken);
  static TextLines defaultReader(const std::filesystem::path& recording, double duration,
                                 const std::stop_token& stopToken);

  // Both executors must outlive the cache's runs and reads.
  DezuzaReframeAnalysisCache(MainExecutor& main, Executor& background, Analyzer analyzer = defaultAnalyzer,
                             Reader reader = defaultReader);
  // Runs and reads still in flight end with their own outcome; nothing is
  // stored any more, and a run that has not started yet ends cancelled.
  ~DezuzaReframeAnalysisCache();
  DezuzaReframeAnalysisCache(const DezuzaReframeAnalysisCache&) = delete;
  DezuzaReframeAnalysisCache& operator=(const DezuzaReframeAnalysisCache&) = delete;

  // The finished analysis of the request, which becomes the most recent; none
  // on a miss.
  std::optional<ReframeAnalysis> analysis(const Request& request);
  // Keeps the analysis as the request's, most recent, dropping the least
  // recently used beyond the capacity.
  void store(const ReframeAnalysis& analysis, const Request& request);

  // The finished analysis, else the outcome of the request's one run (joined,
  // or started). A run's failure is not kept: the next call runs again. A run
  // cancelled by cancelRuns ends its callers with CancelledError, even when
  // its analyzer still returns. While this caller waits, the run's fraction
  // reaches `progress` (a caller that joins a run hears its latest fraction
  // first); nothing after the wait has ended.
  Task<ReframeAnalysis> analyze(const Request& request, Progress progress = {});
  // The caller's own analysis of the request (an export's), shared with no
  // one: the recording's recurring text through recurringText, then the
  // analyzer, reporting to `progress`. Only the caller's cancellation stops
  // it, never cancelRuns; it counts among the analyses started and stores
  // nothing (the caller stores what it keeps).
  Task<ReframeAnalysis> analyzeAlone(const Request& request, Progress progress = {});

  // The recording's recurring text lines, read at most once per standardized
  // path and shared. When cancelRuns cancels the read this caller waits for
  // (and the caller itself goes on), a new read takes its place; any other
  // failure, a read's own cancellation included, is the caller's.
  Task<TextLines> recurringText(const std::filesystem::path& recording, double duration);

  // Cancels and forgets every running analysis whose request is not kept and
  // every text read whose recording no kept request needs. Finished
  // analyses and read text stay.
  void cancelRuns(const std::unordered_set<Request>& except);

  // The requests with a finished analysis, least recently used first.
  std::vector<Request> cachedRequests() const;
  // How many analyses this cache has started, over its life.
  std::uint64_t analysesStarted() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dedava::dezuza
