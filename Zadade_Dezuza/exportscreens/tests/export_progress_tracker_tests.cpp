// The progress tracker: the merge rule, reports from several threads in any
// order, equal values that tell nobody, reports after the tracker went, and
// the progress line's texts.
#include "exportscreens/dezuza_export_progress_tracker.h"

#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace dedava::dezuza {

namespace {

using Stage = DezuzaExportProgress::Stage;

// Reports go in through the handler that the tracker hands out, and the tests watch the tracker's
// current value. The handler merges nothing itself but queues the work on the main executor, so a
// report shows after main.runUntilIdle(). A report of an earlier stage is dropped whole; otherwise
// its stage is taken and the larger fraction kept, and observers hear of it when the result
// differs.
TEST(ExportProgressTracker, MergesSoTheStageNeverGoesBackAndTheFractionNeverDrops) {
  ManualMainExecutor main;
  auto tracker = DezuzaExportProgressTracker::make(main);
  int redraws = 0;
  auto token = tracker->current.observe([&](ObservedChange change) { redraws += change == ObservedChange::didChange; });
  struct Step {
    DezuzaExportProgress report;
    DezuzaExportProgress shown;
    int redraws;
  };
  // Rendering at 0.1 after cutting at 0.3 shows rendering at 0.3: the stage moves on and the
  // fraction holds. Cutting at 0.9 then changes nothing, although its fraction is larger than 0.5.
  const std::vector<Step> steps{
      {{Stage::cutting, 0.3}, {Stage::cutting, 0.3}, 1},     {{Stage::rendering, 0.1}, {Stage::rendering, 0.3}, 2},
      {{Stage::rendering, 0.5}, {Stage::rendering, 0.5}, 3}, {{Stage::rendering, 0.45}, {Stage::rendering, 0.5}, 3},
      {{Stage::rendering, 0.5}, {Stage::rendering, 0.5}, 3}, {{Stage::cutting, 0.9}, {Stage::rendering, 0.5}, 3},
  };
  for (const auto& step : steps) {
    const auto before = tracker->current.get();
    tracker->handler()(step.report);
    EXPECT_EQ(tracker->current.get(), before) << "merged on the main executor, never inside the call";
    main.runUntilIdle();
    EXPECT_EQ(tracker->current.get(), step.shown);
    EXPECT_EQ(redraws, step.redraws);
  }
}

TEST(ExportProgressTracker, ReportsFromFourThreadsNeverShowAnEarlierStageOrASmallerFraction) {
  ManualMainExecutor main;
  auto tracker = DezuzaExportProgressTracker::make(main);
  std::vector<DezuzaExportProgress> reports;
  const DezuzaExportProgress::Plan plan(true, true, true);
  for (Stage stage : {Stage::cutting, Stage::findingShots, Stage::rendering, Stage::saving}) {
    // The plan turns a position within a stage into a fraction of the whole run. Four stages with
    // 26 steps each make 104 reports.
    for (int step = 0; step <= 25; ++step) reports.push_back({stage, plan.progress(stage, step / 25.0)});
  }
  // The fixed seed repeats the same shuffle, but how the threads interleave still varies from run
  // to run.
  std::shuffle(reports.begin(), reports.end(), std::mt19937(96));
  std::vector<DezuzaExportProgress> shown;
  auto token = tracker->current.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) shown.push_back(*tracker->current.get());
  });
  const auto handler = tracker->handler();
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&, thread] {
      // Each thread takes every fourth report from its own start, 26 apiece, so none is sent
      // twice. The list is only read by now and needs no lock.
      for (std::size_t index = thread; index < reports.size(); index += 4) handler(reports[index]);
    });
  }
  // Joined before pumping, so all reports are queued. The observer then runs on this thread, and
  // the list of shown values needs no lock either.
  for (auto& thread : threads) thread.join();
  main.runUntilIdle();

  ASSERT_FALSE(shown.empty());
  for (std::size_t index = 1; index < shown.size(); ++index) {
    EXPECT_GE(shown[index].stage, shown[index - 1].stage);
    EXPECT_GE(shown[index].fraction, shown[index - 1].fraction);
    EXPECT_NE(shown[index], shown[index - 1]) << "an equal value redraws nothing";
  }
  EXPECT_EQ(shown.back(), (DezuzaExportProgress{Stage::saving, 1.0}));
}

TEST(ExportProgressTracker, AReportAfterTheTrackerWentDoesNothing) {
  ManualMainExecutor main;
  auto tracker = DezuzaExportProgressTracker::make(main);
  const auto handler = tracker->handler();
  std::weak_ptr<DezuzaExportProgressTracker> weak = tracker;
  tracker.reset();
  EXPECT_TRUE(weak.expired()) << "the handler holds the tracker weakly";
  handler({Stage::rendering, 0.4});
  // The queued task still runs, which is the 1 counted here, and finds the tracker gone.
  EXPECT_EQ(main.runUntilIdle(), 1u);
}

TEST(ExportProgressText, ReadsThePhaseAndTheRoundedPercentage) {
  // Halves round up, so 12.5 becomes 13, and 99.9 already reads as 100%. Values above 1 are not
  // capped, while a value that is not a number reads as 0%.
  EXPECT_EQ(DezuzaExportProgressText::percent(0.125), "13%");
  EXPECT_EQ(DezuzaExportProgressText::percent(0.004), "0%");
  EXPECT_EQ(DezuzaExportProgressText::percent(0.999), "100%");
  EXPECT_EQ(DezuzaExportProgressText::percent(0.37), "37%");
  EXPECT_EQ(DezuzaExportProgressText::percent(1.2), "120%");
  EXPECT_EQ(DezuzaExportProgressText::percent(std::nan("")), "0%");
  EXPECT_EQ(DezuzaExportProgressText::summary(std::nullopt), "Checking the clip\u2026");
  EXPECT_EQ(DezuzaExportProgressText::summary(DezuzaExportProgress{Stage::rendering, 0.4}),
            "Rendering the video\u2026 40%");
  EXPECT_EQ(DezuzaExportProgressText::phase(Stage::findingShots), "Finding the shots and what each must show\u2026");
}

}  // namespace
}  // namespace dedava::dezuza
