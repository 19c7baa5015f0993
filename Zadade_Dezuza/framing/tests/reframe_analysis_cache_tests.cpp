// The analysis cache with a stand-in analyzer and reader whose background
// work runs only when the test says: the least-recently-used store, shared
// runs and reads, the run's fraction heard by every caller, cancelling with
// cancelRuns, failures that are not kept, the recurring-text read that
// outlives a foreign cancellation and one that cancels itself, standardized
// recording paths, and a cache destroyed while its work is in flight.
#include "framing/dezuza_reframe_analysis_cache.h"

#include "async/background_pool.h"
#include "async/job.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Request = DezuzaReframeAnalysisCache::Request;
using TextLines = DezuzaReframeAnalysisCache::TextLines;

// Keeps what is posted to it until the test runs it, on the test's thread.
class HeldBackground final : public Executor {
 public:
  // Nothing runs here, so a test can cancel or destroy the cache between the posting of a job and
  // its run.
  void post(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  // Each job is taken off the queue before it runs, because it may post another one. Such a job
  // still runs in the same call and is counted, and a count of zero tells settle() that nothing
  // was waiting.
  std::size_t runAll() {
    std::size_t count = 0;
    while (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
      ++count;
    }
    return count;
  }

 private:
  // No lock guards the queue: the fixture posts and runs everything on the test's thread.
  std::deque<std::function<void()>> jobs_;
};

// cancelsItself throws CancelledError although no stop was requested, which the cache has to tell
// apart from a read that was stopped from outside.
enum class Ending { returns, fails, cancelsItself };

// A reader and an analyzer that do as the test sets, note every call, and
// stop with CancelledError when asked to (unless told to ignore it).
struct StandIns {
  TextLines lines = {{FrameRect(0.05, 0.9, 0.4, 0.05), "@speaker", 0.95}};
  Ending readEnding = Ending::returns;
  Ending analysisEnding = Ending::returns;
  bool analyzerIgnoresStop = false;
  std::vector<double> reportedFractions;  // what the analyzer reports before it ends

  // Every call is noted before it can throw, so the sizes of these lists count stopped and failed
  // calls too.
  std::vector<fs::path> readRecordings;
  // A token shares its state with its source, so a test can ask after the call whether a stop was
  // ever requested.
  std::vector<std::stop_token> readTokens;
  std::vector<Request> analysedRequests;
  std::vector<TextLines> analysedLines;

  // The returned functions point back at this object, so it has to stay in place for as long as a
  // cache may call them. Settings changed after the cache was built take effect at the next call.
  DezuzaReframeAnalysisCache::Reader reader() {
    return [this](const fs::path& recording, double, const std::stop_token& stopToken) {
      readRecordings.push_back(recording);
      readTokens.push_back(stopToken);
      if (stopToken.stop_requested()) throw CancelledError();
      if (readEnding == Ending::fails) throw std::runtime_error("The recording's frames could not be read.");
      if (readEnding == Ending::cancelsItself) throw CancelledError();
      return lines;
    };
  }
  DezuzaReframeAnalysisCache::Analyzer analyzer() {
    return [this](const Request& request, const TextLines& recurring,
                  const DezuzaReframeAnalysisCache::Progress& progress, const std::stop_token& stopToken) {
      // The fractions are reported before the stop check, so even a cancelled call would send
      // them.
      for (const double fraction : reportedFractions) progress(fraction);
      analysedRequests.push_back(request);
      analysedLines.push_back(recurring);
      if (stopToken.stop_requested() && !analyzerIgnoresStop) throw CancelledError();
      if (analysisEnding == Ending::fails) throw std::runtime_error("The picture could not be analysed.");
      // The number is the position of this call among all calls, including earlier ones that
      // failed or were stopped. "analysis 2" therefore proves that the result came from the second
      // call.
      return analysisNumber(static_cast<int>(analysedRequests.size()));
    };
  }
  // The analysis made by the analyzer's nth call.
  static ReframeAnalysis analysisNumber(int call) {
    ReframeAnalysis analysis;
    // The call's number is kept as the picture's width, from where outcome() reads it back.
    analysis.sourceSize = FrameSize{static_cast<double>(call), 1};
    return analysis;
  }
};

// Requests differ by their start, and those with the same recording share its text read. The
// recording also serves as the original file.
Request clip(double start, const fs::path& recording = "/recordings/talk.mov") {
  return Request{"/previews/talk.mp4", start, 5, recording, 600, FrameSize{1920, 1080}, recording};
}

// "analysis N", "cancelled" or the error's text; "running" while not done.
template <typename T>
std::string outcome(const Job<T>& job) {
  // Asked first, so that a job still waiting is reported as such and its result is not touched.
  if (!job.isDone()) return "running";
  try {
    if constexpr (std::is_same_v<T, ReframeAnalysis>) {
      return "analysis " + std::to_string(static_cast<int>(job.result().sourceSize.width));
    } else {
      return "lines " + std::to_string(job.result().size());
    }
  } catch (const CancelledError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The cache's coroutines run on the main executor and its reads and analyses on the held
// background, so a test decides how far a run gets: runUntilIdle() stops before the background
// work, step() does one round of it, and settle() finishes everything.
class ReframeAnalysisCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { settle(); }

  // Runs main-thread jobs and the held background work until nothing is left.
  void settle() {
    // The main thread goes first because its jobs are what queue background work. The loop ends
    // when the main thread is idle and the background then had nothing to run, so work that keeps
    // asking for more would keep it going forever.
    do {
      main.runUntilIdle();
    } while (background.runAll() > 0);
  }
  // Runs one background step: the work queued now, then what it posts back.
  void step() {
    // Work that the last line queues on the background stays there. For a new run, the first step
    // thus ends with the text read and the analyzer queued, not yet called.
    main.runUntilIdle();
    background.runAll();
    main.runUntilIdle();
  }
  Job<ReframeAnalysis> analyze(const Request& request) { return spawn(main, cache->analyze(request)); }
  Job<TextLines> readText(const fs::path& recording) { return spawn(main, cache->recurringText(recording, 600)); }

  ManualMainExecutor main;
  HeldBackground background;
  StandIns standIns;
  std::unique_ptr<DezuzaReframeAnalysisCache> cache =
      std::make_unique<DezuzaReframeAnalysisCache>(main, background, standIns.analyzer(), standIns.reader());
};

TEST_F(ReframeAnalysisCacheTest, KeepsTheLast64AndALookupRefreshesItsEntry) {
  // 65 stores, one more than fits, so the oldest, clip(0), is dropped. The list runs from the
  // least to the most recently used.
  for (int index = 0; index < 65; ++index) cache->store(StandIns::analysisNumber(index), clip(index));
  auto kept = cache->cachedRequests();
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front(), clip(1));
  EXPECT_EQ(kept.back(), clip(64));
  EXPECT_FALSE(cache->analysis(clip(0)));

  DezuzaReframeAnalysisCache refreshed(main, background, standIns.analyzer(), standIns.reader());
  for (int index = 0; index < 64; ++index) refreshed.store(StandIns::analysisNumber(index), clip(index));
  // This lookup makes clip(0) the most recently used entry, so the next store pushes out clip(1)
  // in its place.
  EXPECT_EQ(refreshed.analysis(clip(0)), StandIns::analysisNumber(0));
  refreshed.store(StandIns::analysisNumber(64), clip(64));
  EXPECT_TRUE(refreshed.analysis(clip(0)));
  EXPECT_FALSE(refreshed.analysis(clip(1)));

  // Storing under a key already present replaces the analysis and moves the entry to the end,
  // without a second entry for the same request.
  refreshed.store(StandIns::analysisNumber(7), clip(2));
  refreshed.store(StandIns::analysisNumber(8), clip(2));
  kept = refreshed.cachedRequests();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), clip(2)), 1);
  EXPECT_EQ(kept.back(), clip(2));
  EXPECT_EQ(refreshed.analysis(clip(2)), StandIns::analysisNumber(8));
}

// The second caller asks before the first run has ended and joins it, which leaves one read, one
// analyzer call and one entry in the store.
TEST_F(ReframeAnalysisCacheTest, TwoCallersOfOneRequestShareOneRunAndOneStore) {
  auto first = analyze(clip(10));
  auto second = analyze(clip(10));
  settle();
  EXPECT_EQ(outcome(first), "analysis 1");
  EXPECT_EQ(outcome(second), "analysis 1");
  EXPECT_EQ(standIns.readRecordings.size(), 1u);
  EXPECT_EQ(standIns.analysedRequests, std::vector<Request>{clip(10)});
  EXPECT_EQ(standIns.analysedLines.front(), standIns.lines);
  EXPECT_EQ(cache->cachedRequests(), std::vector<Request>{clip(10)});

  auto later = analyze(clip(10));
  // The held background is not run here, so the answer can only have come from the store.
  main.runUntilIdle();
  EXPECT_EQ(outcome(later), "analysis 1");
  EXPECT_EQ(standIns.analysedRequests.size(), 1u);
}

// Each caller brings its own listener, and the run passes every fraction on to all of them.
TEST_F(ReframeAnalysisCacheTest, EveryCallerOfARunHearsItsFractionWhileItWaits) {
  standIns.reportedFractions = {0.25, 0.5};
  std::vector<double> first;
  std::vector<double> joined;
  std::vector<double> second;
  auto firstRun = spawn(main, cache->analyze(clip(10), [&](double fraction) { first.push_back(fraction); }));
  auto joinedRun = spawn(main, cache->analyze(clip(10), [&](double fraction) { joined.push_back(fraction); }));
  // A caller without a listener joins the same run and does not disturb what the others hear.
  auto silent = analyze(clip(10));
  settle();
  EXPECT_EQ(outcome(firstRun), "analysis 1");
  EXPECT_EQ(outcome(joinedRun), "analysis 1");
  EXPECT_EQ(outcome(silent), "analysis 1");
  EXPECT_EQ(first, (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(joined, first);
  EXPECT_EQ(cache->analysesStarted(), 1u);

  // From the store: no run, nothing heard.
  auto stored = spawn(main, cache->analyze(clip(10), [&](double fraction) { second.push_back(fraction); }));
  settle();
  EXPECT_EQ(outcome(stored), "analysis 1");
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(cache->analysesStarted(), 1u);
}

TEST_F(ReframeAnalysisCacheTest, CancellingARunEndsItsCallersAndKeepsNothingEvenWhenTheAnalyzerReturns) {
  // The analyzer returns a normal result despite the stop request, so it is up to the cache to
  // discard it.
  standIns.analyzerIgnoresStop = true;
  auto first = analyze(clip(10));
  step();  // the text is read; the analyzer is about to run
  ASSERT_EQ(outcome(first), "running");
  // The argument names the requests to keep, so an empty one cancels every run.
  cache->cancelRuns({});
  // The same request again must not join the cancelled run, whose analyzer is still queued.
  auto next = analyze(clip(10));  // a new run while the cancelled one is still in flight
  settle();

  EXPECT_EQ(outcome(first), "cancelled");
  // The cancelled run's analyzer is called first and makes analysis 1. That one reaches neither a
  // caller nor the store, which ends up holding analysis 2.
  EXPECT_EQ(outcome(next), "analysis 2");
  EXPECT_EQ(standIns.analysedRequests.size(), 2u);
  EXPECT_EQ(standIns.readRecordings.size(), 1u);  // the text read before the cancellation stays
  EXPECT_EQ(cache->cachedRequests(), std::vector<Request>{clip(10)});
  EXPECT_EQ(cache->analysis(clip(10)), StandIns::analysisNumber(2));
}

TEST_F(ReframeAnalysisCacheTest, CancellingWhileTheTextIsReadEndsTheRunAtOnce) {
  auto first = analyze(clip(10));
  main.runUntilIdle();  // the read waits on the background
  cache->cancelRuns({});
  // Only the main thread runs here: the caller is released without waiting for the read, which is
  // still queued.
  main.runUntilIdle();
  EXPECT_EQ(outcome(first), "cancelled");
  settle();
  // The queued read is called all the same, finds the stop requested and ends without lines, so
  // the analyzer is never reached.
  ASSERT_EQ(standIns.readTokens.size(), 1u);
  EXPECT_TRUE(standIns.readTokens.front().stop_requested());
  EXPECT_TRUE(standIns.analysedRequests.empty());
  EXPECT_TRUE(cache->cachedRequests().empty());

  auto again = analyze(clip(10));
  settle();
  EXPECT_EQ(outcome(again), "analysis 1");
  // The stopped read left no text behind, so the next run has to read again.
  EXPECT_EQ(standIns.readRecordings.size(), 2u);
}

TEST_F(ReframeAnalysisCacheTest, AFailureIsPassedOnAndNotKept) {
  struct Case {
    std::string name;
    Ending readEnding;
    Ending analysisEnding;
    std::string expected;
  };
  const Case cases[] = {
      {"the analyzer fails", Ending::returns, Ending::fails, "The picture could not be analysed."},
      {"the text read fails", Ending::fails, Ending::returns, "The recording's frames could not be read."},
  };
  for (const auto& c : cases) {
    standIns = StandIns{};
    cache = std::make_unique<DezuzaReframeAnalysisCache>(main, background, standIns.analyzer(), standIns.reader());
    standIns.readEnding = c.readEnding;
    standIns.analysisEnding = c.analysisEnding;
    auto failed = analyze(clip(10));
    settle();
    EXPECT_EQ(outcome(failed), c.expected) << c.name;
    EXPECT_TRUE(cache->cachedRequests().empty()) << c.name;

    standIns.readEnding = Ending::returns;
    standIns.analysisEnding = Ending::returns;
    auto again = analyze(clip(10));
    settle();
    // The expected number depends on the row. After an analyzer failure the second call makes
    // analysis 2, while after a failed read the analyzer had not been called yet and makes
    // analysis 1.
    EXPECT_EQ(outcome(again), "analysis " + std::to_string(standIns.analysedRequests.size())) << c.name;
    EXPECT_EQ(cache->cachedRequests(), std::vector<Request>{clip(10)}) << c.name;
  }
}

// A read belongs to the recording and not to the run that started it. Cancelling clip(10) must
// leave the read going, because the kept clip(30) waits for the same text.
TEST_F(ReframeAnalysisCacheTest, AKeptRequestKeepsItsRecordingsReadStartedForAnother) {
  auto dropped = analyze(clip(10));
  main.runUntilIdle();  // this run starts the recording's read
  auto kept = analyze(clip(30));
  main.runUntilIdle();
  cache->cancelRuns({clip(30)});
  settle();

  EXPECT_EQ(outcome(dropped), "cancelled");
  // The dropped run ended before it reached the analyzer, so the kept one makes the first call.
  EXPECT_EQ(outcome(kept), "analysis 1");
  ASSERT_EQ(standIns.readTokens.size(), 1u);
  EXPECT_FALSE(standIns.readTokens.front().stop_requested());
  EXPECT_EQ(standIns.analysedRequests, std::vector<Request>{clip(30)});
  EXPECT_EQ(cache->cachedRequests(), std::vector<Request>{clip(30)});
}

TEST_F(ReframeAnalysisCacheTest, ClipsOfOneRecordingShareOneReadAndLaterRunsReadNothing) {
  auto first = analyze(clip(10));
  auto second = analyze(clip(30));
  settle();
  EXPECT_EQ(outcome(first), "analysis 1");
  EXPECT_EQ(outcome(second), "analysis 2");
  // Two clips need two analyses but one read, since the text is kept by recording. Both analyses
  // are given the same lines.
  EXPECT_EQ(standIns.readRecordings, std::vector<fs::path>{"/recordings/talk.mov"});
  EXPECT_EQ(standIns.analysedLines, (std::vector<TextLines>{standIns.lines, standIns.lines}));

  auto later = analyze(clip(50));
  settle();
  EXPECT_EQ(outcome(later), "analysis 3");
  EXPECT_EQ(standIns.readRecordings.size(), 1u);
}

// The export's job was not itself cancelled; only the read it waited on was. It therefore starts
// another read instead of ending as cancelled.
TEST_F(ReframeAnalysisCacheTest, AnExportWaitingForTextOutlivesAForeignCancellationWithANewRead) {
  auto exporting = readText("/recordings/talk.mov");
  main.runUntilIdle();
  cache->cancelRuns({});  // the session is torn down while the export reads
  settle();
  EXPECT_EQ(outcome(exporting), "lines 1");
  ASSERT_EQ(standIns.readTokens.size(), 2u);
  // The first read was stopped by cancelRuns, and the second one, which gave the lines, has a
  // token of its own.
  EXPECT_TRUE(standIns.readTokens[0].stop_requested());
  EXPECT_FALSE(standIns.readTokens[1].stop_requested());

  auto again = readText("/recordings/talk.mov");
  // The lines are kept from the second read, so the answer needs no background work.
  main.runUntilIdle();
  EXPECT_EQ(outcome(again), "lines 1");
  EXPECT_EQ(standIns.readTokens.size(), 2u);
}

TEST_F(ReframeAnalysisCacheTest, AReaderThatCancelsItselfIsNotAskedAgain) {
  standIns.readEnding = Ending::cancelsItself;
  auto exporting = readText("/recordings/talk.mov");
  auto run = analyze(clip(10));
  // A fixed number of steps takes the place of settle(): if the cache asked such a reader again
  // each time, settle() would never return.
  for (int steps = 0; steps < 3; ++steps) step();
  EXPECT_EQ(outcome(exporting), "cancelled");
  EXPECT_EQ(outcome(run), "cancelled");
  EXPECT_EQ(standIns.readRecordings.size(), 1u);
  EXPECT_TRUE(standIns.analysedRequests.empty());
  // TearDown() settles once more, and a reader that now returns its lines lets even a repeated
  // read come to an end.
  standIns.readEnding = Ending::returns;  // so that a read asked again would end
}

TEST_F(ReframeAnalysisCacheTest, ACancelledCallerStopsWaitingAndTheSharedReadGoesOn) {
  auto leaving = readText("/recordings/talk.mov");
  auto staying = readText("/recordings/talk.mov");
  main.runUntilIdle();
  // Cancelling the job of one caller ends its own wait. The read's token is left alone as another
  // caller still needs the lines.
  leaving.cancel();
  main.runUntilIdle();
  EXPECT_EQ(outcome(leaving), "cancelled");
  EXPECT_EQ(outcome(staying), "running");
  settle();
  EXPECT_EQ(outcome(staying), "lines 1");
  ASSERT_EQ(standIns.readTokens.size(), 1u);
  EXPECT_FALSE(standIns.readTokens.front().stop_requested());
}

TEST_F(ReframeAnalysisCacheTest, SpellingsOfOneRecordingShareItsReadAndItsKeeping) {
  // The dotted spelling comes first and starts the read, yet the reader is given the standardized
  // path, as the check below shows.
  auto dotted = analyze(clip(10, "/recordings/./talk.mov"));
  main.runUntilIdle();
  auto plain = analyze(clip(30, "/recordings/talk.mov"));
  auto roundabout = analyze(clip(50, "/recordings/old/../talk.mov"));
  main.runUntilIdle();
  // Just the request of clip(30) is kept, so the other two runs end. The read was started under
  // another spelling and still counts as the kept request's own.
  cache->cancelRuns({clip(30, "/recordings/talk.mov")});
  settle();

  EXPECT_EQ(standIns.readRecordings, std::vector<fs::path>{"/recordings/talk.mov"});
  EXPECT_FALSE(standIns.readTokens.front().stop_requested());
  EXPECT_EQ(outcome(dotted), "cancelled");
  EXPECT_EQ(outcome(roundabout), "cancelled");
  EXPECT_EQ(outcome(plain), "analysis 1");
}

TEST_F(ReframeAnalysisCacheTest, ACacheDestroyedMidRunStoresNothingAndItsCallersGetTheRunsOutcome) {
  auto analysing = analyze(clip(10));
  auto reading = readText("/recordings/other.mov");
  step();  // the analyzer of the first is queued; the second's read is done
  // The main executor does not run again before the cache goes, so this call never gets as far as
  // a run and ends as cancelled.
  auto notStarted = analyze(clip(30));
  cache.reset();
  settle();
  // The analyzer is called after the cache is gone, and its result still reaches the waiting
  // caller. The run must therefore hold what it needs itself instead of going back to the cache
  // for it.
  EXPECT_EQ(outcome(analysing), "analysis 1");
  EXPECT_EQ(outcome(reading), "lines 1");
  EXPECT_EQ(outcome(notStarted), "cancelled");
}

// The same on real threads: the cache goes while the analyzer works on a
// pool thread.
TEST(ReframeAnalysisCacheThreads, ACacheDestroyedWhileItsAnalyzerRunsEndsCleanly) {
  ManualMainExecutor main;
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are read and written under the mutex: "entered" tells the test that the analyzer is
  // on a pool thread, and "released" lets that thread go on.
  bool entered = false;
  bool released = false;
  auto analyzer = [&](const Request&, const TextLines&, const DezuzaReframeAnalysisCache::Progress&,
                      const std::stop_token&) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // The wait checks its condition first, so a release that came earlier is not missed, and a
    // spurious wake-up does not end it.
    changed.wait(lock, [&] { return released; });
    return StandIns::analysisNumber(1);
  };
  auto reader = [](const fs::path&, double, const std::stop_token&) { return TextLines{}; };
  {
    // The pool lives in the inner block, so it is destroyed before the main executor that its work
    // posts back to.
    BackgroundPool pool(2);
    auto cache = std::make_unique<DezuzaReframeAnalysisCache>(main, pool, analyzer, reader);
    auto first = spawn(main, cache->analyze(clip(10)));
    auto second = spawn(main, cache->analyze(clip(10)));
    // The main thread has to be pumped and not just waited on, because the read's result comes
    // back through it before the analyzer can start. The 60 seconds are only an upper limit.
    ASSERT_TRUE(main.pumpUntil(
        [&] {
          std::lock_guard lock(mutex);
          return entered;
        },
        60s));
    // The analyzer is known to be blocked in its wait here, so the cache is destroyed in the
    // middle of a run every time and not by chance.
    cache.reset();
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(main.pumpUntil([&] { return first.isDone() && second.isDone(); }, 60s));
    // Both callers shared the run, and both get its result although the cache no longer exists.
    EXPECT_EQ(outcome(first), "analysis 1");
    EXPECT_EQ(outcome(second), "analysis 1");
  }
  // Runs whatever was still posted to the main thread while the pool and the jobs were going away.
  main.runUntilIdle();
}

}  // namespace
}  // namespace dedava::dezuza
