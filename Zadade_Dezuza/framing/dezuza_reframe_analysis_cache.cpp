/*
 * Answers analysis requests from a small list of finished results, or by joining the run already
 * under way for the same request, or by starting a new one. A run first gets the recording's
 * recurring text, which is read in the background and shared between the runs on that recording,
 * then calls the analyzer in the background and stores the result. Coroutines move between these
 * steps while holding the shared state only weakly, locking it briefly and letting it go before
 * they wait. Registrations carry ids, so a run or read that was dropped cannot disturb its
 * successor when it ends.
 */
#include "framing/dezuza_reframe_analysis_cache.h"

#include "async/job.h"
#include "foundation/cancellation.h"
#include "reframing/recurring_text.h"
#include "runtime/package_folder.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Request = DezuzaReframeAnalysisCache::Request;
using TextLines = DezuzaReframeAnalysisCache::TextLines;

namespace {

// The fraction of one run, heard by every caller that waits for it. Any thread.
class RunProgress {
 public:
  // Hears the latest fraction at once, when there is one; returns the id to forget.
  std::uint64_t listen(DezuzaReframeAnalysisCache::Progress listener) {
    std::optional<double> latest;
    std::uint64_t id = 0;
    {
      // Registering and reading the latest fraction happen under one lock, so a fraction reported
      // meanwhile is either returned here or sent to the new listener by report. The call itself
      // waits until the lock is released, so a listener may call back into this object without
      // deadlock.
      std::lock_guard lock(mutex_);
      id = ++nextID_;
      listeners_.emplace_back(id, listener);
      latest = latest_;
    }
    if (latest) listener(*latest);
    return id;
  }
  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& listener) { return listener.first == id; });
  }
  // Copies the listeners under the lock and calls them outside it. A listener forgotten after the
  // copy was made can still hear this one fraction.
  void report(double fraction) {
    std::vector<DezuzaReframeAnalysisCache::Progress> told;
    {
      std::lock_guard lock(mutex_);
      latest_ = fraction;
      for (const auto& listener : listeners_) told.push_back(listener.second);
    }
    for (const auto& listener : told) listener(fraction);
  }

 private:
  // Guards the three fields below, since reports may come from another thread than listen and
  // forget.
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, DezuzaReframeAnalysisCache::Progress>> listeners_;
  // Empty until the first report, so an early listener is not told a made-up zero.
  std::optional<double> latest_;
  std::uint64_t nextID_ = 0;
};

// A caller's ear on a run, for as long as it waits.
struct Listening {
  std::shared_ptr<RunProgress> run;
  std::uint64_t id = 0;
  Listening(std::shared_ptr<RunProgress> heard, DezuzaReframeAnalysisCache::Progress progress) {
    // Without a callback, run stays null and the destructor has nothing to forget.
    if (!progress) return;
    run = std::move(heard);
    id = run->listen(std::move(progress));
  }
  ~Listening() {
    if (run) run->forget(id);
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
};

}  // namespace

// Main thread only. Runs and reads hold it weakly: once the cache is gone
// they store nothing.
struct DezuzaReframeAnalysisCache::State {
  // A run or a read is told apart from a later one of the same key by its id.
  template <typename T>
  struct Registered {
    std::uint64_t id = 0;
    Job<T> job;
    std::shared_ptr<RunProgress> progress;  // runs only
  };

  // Both executors are held by reference, so they must outlive the state.
  MainExecutor& main;
  Executor& background;
  Analyzer analyzer;
  Reader reader;
  std::vector<std::pair<Request, ReframeAnalysis>> entries;  // least recently used first
  std::unordered_map<Request, Registered<ReframeAnalysis>> running;
  std::unordered_map<std::string, TextLines> recurring;  // by standardized recording path
  std::unordered_map<std::string, Registered<TextLines>> reading;
  // One counter serves runs and reads alike; it is raised before use, so ids start at 1.
  std::uint64_t nextID = 0;
  std::uint64_t analysesStarted = 0;

  State(MainExecutor& main, Executor& background, Analyzer analyzer, Reader reader)
      : main(main), background(background), analyzer(std::move(analyzer)), reader(std::move(reader)) {}

  // A hit moves the entry to the back, which is what keeps the list in order of use: with A, B, C
  // stored, looking up A leaves B, C, A, and B is now the first to go.
  std::optional<ReframeAnalysis> lookup(const Request& request) {
    auto found =
        std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == request; });
    if (found == entries.end()) return std::nullopt;
    auto entry = std::move(*found);
    entries.erase(found);
    entries.push_back(std::move(entry));
    return entries.back().second;
  }

  void store(const ReframeAnalysis& analysis, const Request& request) {
    // Dropping the old entry first keeps one entry per request and makes the new one the most
    // recently used.
    std::erase_if(entries, [&](const auto& entry) { return entry.first == request; });
    entries.emplace_back(request, analysis);
    // Trims from the front, so the least recently used entries go.
    if (entries.size() > capacity) entries.erase(entries.begin(), entries.end() - capacity);
  }
};

namespace {

using State = DezuzaReframeAnalysisCache::State;

// Spellings of a path that standardize alike share one read and one stored text, whereas requests
// themselves compare paths as spelled.
std::string recordingKey(const fs::path& recording) { return standardizedPackagePath(recording).native(); }

// Ends the registration of a run or read when it is still this one; a run or
// read that cancelRuns dropped (or a newer one replaced) leaves no trace.
template <typename Registry, typename Key>
bool unregister(Registry& registry, const Key& key, std::uint64_t id) {
  auto registered = registry.find(key);
  // The id matters when a key was reused: if run 3 was dropped and run 5 now holds the key, the
  // end of run 3 finds id 5 and leaves it alone.
  if (registered == registry.end() || registered->second.id != id) return false;
  registry.erase(registered);
  return true;
}

// The read's work on the background executor; the read holds the cache only
// weakly, to note its end.
Task<TextLines> readTask(std::weak_ptr<State> weak, DezuzaReframeAnalysisCache::Reader reader, Executor& background,
                         std::string key, double duration, std::uint64_t id) {
  std::optional<TextLines> lines;
  std::exception_ptr failure;
  try {
    auto work = [reader = std::move(reader), key, duration](const TaskContext& context) {
      return reader(fs::path(key), duration, context.stopToken);
    };
    lines = co_await runInBackground(background, std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }
  // The order of the tests matters: unregister comes before the check of lines, so a failed read
  // also gives up its place and the next caller can start a new one.
  if (auto state = weak.lock(); state && unregister(state->reading, key, id) && lines) state->recurring[key] = *lines;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*lines);
}

Job<TextLines> startReading(const std::shared_ptr<State>& state, const std::string& key, double duration) {
  // The id is taken before the spawn because the task carries it to find its own registration at
  // the end.
  const std::uint64_t id = ++state->nextID;
  auto job = spawn(state->main, readTask(state, state->reader, state->background, key, duration, id));
  state->reading.insert_or_assign(key, State::Registered<TextLines>{id, job});
  return job;
}

Task<TextLines> recurringTextTask(std::weak_ptr<State> weak, fs::path recording, double duration) {
  const TaskContext& context = co_await currentContext();
  const std::string key = recordingKey(recording);
  // Each round looks at the state afresh, so after a dropped read the caller takes the stored
  // text, joins a newer read or starts one itself.
  for (;;) {
    Job<TextLines> read;
    {
      auto state = weak.lock();
      // To the caller, a cache that is gone looks like a cancellation.
      if (!state) throw CancelledError();
      if (auto stored = state->recurring.find(key); stored != state->recurring.end()) co_return stored->second;
      auto registered = state->reading.find(key);
      // The key is the path alone, so a caller that joins a read gets the text for the duration
      // given by whoever started it.
      read = registered != state->reading.end() ? registered->second.job : startReading(state, key, duration);
    }
    try {
      auto waiting = read.wait();
      co_return co_await waiting;
    } catch (const CancelledError&) {
      // Only a read that cancelRuns stopped is read again, and only for a
      // caller that goes on; a reader that cancels itself would otherwise be
      // asked again for ever.
      if (!read.isCancelled() || context.isCancelled()) throw;
    }
  }
}

// The recording's recurring text (shared), then the analyzer on the
// background executor reporting to `progress`; stopped with its caller.
Task<ReframeAnalysis> analysed(std::weak_ptr<State> weak, Request request,
                               DezuzaReframeAnalysisCache::Progress progress) {
  const TaskContext& context = co_await currentContext();
  DezuzaReframeAnalysisCache::Analyzer analyzer;
  Executor* background = nullptr;
  {
    auto state = weak.lock();
    if (!state) throw CancelledError();
    analyzer = state->analyzer;
    // The pointer is used after the state has been let go, so the background executor must also
    // outlive the analyses in flight.
    background = &state->background;
  }
  auto reading = recurringTextTask(weak, request.recording, request.recordingDuration);
  TextLines lines = co_await std::move(reading);
  // The caller may have been cancelled while the text was read; checking here avoids starting a
  // costly analysis for nobody.
  context.checkCancellation();
  auto work = [analyzer = std::move(analyzer), request, lines = std::move(lines), progress = std::move(progress)](
                  const TaskContext& workContext) { return analyzer(request, lines, progress, workContext.stopToken); };
  co_return co_await runInBackground(*background, std::move(work));
}

Task<ReframeAnalysis> runTask(std::weak_ptr<State> weak, Request request, std::uint64_t id,
                              std::shared_ptr<RunProgress> progress) {
  const TaskContext& context = co_await currentContext();
  std::optional<ReframeAnalysis> analysis;
  std::exception_ptr failure;
  try {
    // The lambda shares ownership of the progress object, so the analyzer can still report after
    // the registration has been erased.
    auto analysing = analysed(weak, request, [progress](double fraction) { progress->report(fraction); });
    analysis = co_await std::move(analysing);
    // A cancelled run's outcome is dropped, whatever the analyzer made.
    context.checkCancellation();
  } catch (...) {
    failure = std::current_exception();
  }
  // A run erased by cancelRuns no longer finds its id and stores nothing. A failed run is
  // unregistered without a result, so the next request tries again.
  if (auto state = weak.lock(); state && unregister(state->running, request, id) && analysis) {
    state->store(*analysis, request);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*analysis);
}

Job<ReframeAnalysis> startRun(const std::shared_ptr<State>& state, const Request& request) {
  const std::uint64_t id = ++state->nextID;
  ++state->analysesStarted;
  auto progress = std::make_shared<RunProgress>();
  auto job = spawn(state->main, runTask(state, request, id, progress));
  state->running.insert_or_assign(request, State::Registered<ReframeAnalysis>{id, job, progress});
  return job;
}

Task<ReframeAnalysis> analyzeTask(std::weak_ptr<State> weak, Request request,
                                  DezuzaReframeAnalysisCache::Progress progress) {
  Job<ReframeAnalysis> run;
  std::shared_ptr<RunProgress> heard;
  {
    auto state = weak.lock();
    if (!state) throw CancelledError();
    // A stored result returns at once, without any call to progress.
    if (auto finished = state->lookup(request)) co_return std::move(*finished);
    // Nothing is awaited between the lookup and the registration, so on the main thread two
    // callers cannot both start a run for one request.
    if (state->running.find(request) == state->running.end()) startRun(state, request);
    const auto& registered = state->running.at(request);
    // The job and progress are copied out because the registration may be erased while this caller
    // waits.
    run = registered.job;
    heard = registered.progress;
  }
  // Lives until the coroutine ends, by result or by exception, so the callback is forgotten either
  // way.
  Listening listening(std::move(heard), std::move(progress));
  auto waiting = run.wait();
  co_return co_await waiting;
}

// Runs outside the registry: it neither looks up nor stores a result, cannot be joined, and
// cancelRuns does not stop it. Only the recurring text is shared with the other analyses.
Task<ReframeAnalysis> aloneTask(std::weak_ptr<State> weak, Request request,
                                DezuzaReframeAnalysisCache::Progress progress) {
  {
    auto state = weak.lock();
    if (!state) throw CancelledError();
    ++state->analysesStarted;
  }
  // Calling an empty std::function throws, so the analyzer is given one that does nothing.
  if (!progress) progress = [](double) {};
  auto analysing = analysed(std::move(weak), std::move(request), std::move(progress));
  co_return co_await std::move(analysing);
}

}  // namespace

ReframeAnalysis DezuzaReframeAnalysisCache::defaultAnalyzer(const Request& request, const TextLines& recurringText,
                                                            const Progress& progress,
                                                            const std::stop_token& stopToken) {
  return DezuzaLiveFraming::analyze(request, recurringText, stopToken, DezuzaLiveFraming::reframeAnalyzer, progress);
}

TextLines DezuzaReframeAnalysisCache::defaultReader(const fs::path& recording, double duration,
                                                    const std::stop_token& stopToken) {
  return ReframeAnalyzer::recurringText(recording, duration, stopToken);
}

DezuzaReframeAnalysisCache::DezuzaReframeAnalysisCache(MainExecutor& main, Executor& background, Analyzer analyzer,
                                                       Reader reader)
    : state_(std::make_shared<State>(main, background, std::move(analyzer), std::move(reader))) {}

DezuzaReframeAnalysisCache::~DezuzaReframeAnalysisCache() = default;

// Counts as a use: a hit protects the entry from being trimmed soon.
std::optional<ReframeAnalysis> DezuzaReframeAnalysisCache::analysis(const Request& request) {
  return state_->lookup(request);
}

// Leaves a run of the same request going; its result replaces this one when it ends.
void DezuzaReframeAnalysisCache::store(const ReframeAnalysis& analysis, const Request& request) {
  state_->store(analysis, request);
}

// The task gets its own copy of the request and a weak hold on the state, so a pending task does
// not keep the cache's state alive.
Task<ReframeAnalysis> DezuzaReframeAnalysisCache::analyze(const Request& request, Progress progress) {
  return analyzeTask(state_, request, std::move(progress));
}

Task<ReframeAnalysis> DezuzaReframeAnalysisCache::analyzeAlone(const Request& request, Progress progress) {
  return aloneTask(state_, request, std::move(progress));
}

Task<TextLines> DezuzaReframeAnalysisCache::recurringText(const fs::path& recording, double duration) {
  return recurringTextTask(state_, recording, duration);
}

// Stops and drops the runs not listed, then the reads no listed request needs. If clips A and B
// share a recording and only A is kept, B's run stops but the recording's read goes on. An empty
// set stops all registered work.
void DezuzaReframeAnalysisCache::cancelRuns(const std::unordered_set<Request>& except) {
  for (auto run = state_->running.begin(); run != state_->running.end();) {
    if (except.count(run->first)) {
      ++run;
      continue;
    }
    run->second.job.cancel();
    // Erased at once rather than when the task ends, so a new call for the same request starts
    // afresh instead of joining the cancelled run.
    run = state_->running.erase(run);
  }
  std::unordered_set<std::string> keptRecordings;
  // Reads are registered under the standardized path, so the kept recordings must be turned into
  // the same keys.
  for (const auto& request : except) keptRecordings.insert(recordingKey(request.recording));
  for (auto read = state_->reading.begin(); read != state_->reading.end();) {
    if (keptRecordings.count(read->first)) {
      ++read;
      continue;
    }
    read->second.job.cancel();
    read = state_->reading.erase(read);
  }
}

// Counts starts, including those of analyzeAlone and of runs that later fail or are cancelled;
// stored results and joined runs add nothing.
std::uint64_t DezuzaReframeAnalysisCache::analysesStarted() const { return state_->analysesStarted; }

// Lists the least recently used request first and, unlike analysis, leaves the order as it is.
std::vector<Request> DezuzaReframeAnalysisCache::cachedRequests() const {
  std::vector<Request> requests;
  requests.reserve(state_->entries.size());
  for (const auto& entry : state_->entries) requests.push_back(entry.first);
  return requests;
}

}  // namespace dedava::dezuza
