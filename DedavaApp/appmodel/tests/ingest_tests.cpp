// Recording ingest with a controllable inspection: ordered commits, the
// number of inspections at a time, closing and cancelling mid-import,
// duplicates by location and by content, and the notices.
#include "app_model_test_support.h"
#include "media/media_cache.h"
#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>

namespace dedava {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Inspections that wait until the test releases their file (by name); the
// record carries the file's real quick content hash.
class GatedInspection {
 public:
  // Blocks the pool thread it runs on until this name is released, everything is released or the
  // import is cancelled. A cancel does not notify changed_, so the wait wakes every 5 ms to look
  // at the context again.
  SourceAsset inspect(const fs::path& url, const TaskContext& context) {
    const std::string name = url.filename().string();
    std::unique_lock lock(mutex_);
    started_.push_back(name);
    // Raises running_ first and then keeps the highest value seen, so ten inspections inside at
    // once leave 10 here even after they end.
    maxRunning_ = std::max(maxRunning_, ++running_);
    while (!released_.count(name) && !releaseAll_ && !context.isCancelled()) changed_.wait_for(lock, 5ms);
    // Comes before the cancel check, so an inspection that throws is taken off the count too.
    --running_;
    // A cancel wins over a release: a file that was let go still throws when its context is
    // cancelled.
    if (context.isCancelled()) throw CancelledError();
    // Hashing reads the file, so it runs without the lock; other inspections can start or be
    // released meanwhile.
    lock.unlock();
    SourceAsset asset;
    asset.id = Uuid::random();
    asset.url = url;
    asset.displayName = name;
    asset.kind = MediaFile::Kind::audio;
    asset.duration = 1;
    asset.contentHash = MediaContentHash::compute(url);
    asset.analysisState = SourceAsset::AnalysisState::inspected;
    return asset;
  }
  // The name is remembered, so a file released before its inspection starts passes straight
  // through.
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    released_.insert(name);
    changed_.notify_all();
  }
  // Stays in force for inspections that start later, so a test that must hold files back
  // afterwards needs a new gate.
  void releaseAll() {
    std::lock_guard lock(mutex_);
    releaseAll_ = true;
    changed_.notify_all();
  }
  // Counts the inspections ever begun, ended and cancelled ones included, so it never goes down.
  std::size_t started() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }
  int maxRunning() {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  bool releaseAll_ = false;
  int running_ = 0;
  int maxRunning_ = 0;
};

class Ingest : public ::testing::Test {
 protected:
  void SetUp() override {
    model->mediaCache = MediaCache::fixed(scratch.path() / "cache");
    // A fixed count keeps the expected width of ten the same on every machine.
    model->activeCoreCount = [] { return std::size_t{10}; };
    model->inspectRecording = [gate = gate](const fs::path& url, const TaskContext& context) {
      return gate->inspect(url, context);
    };
    // The blanks around the name are there for the trimming that the drop-order test checks.
    project = model->makeMultiSourceProject("  Talk \n");
    model->projects.set({project});
    model->documentsByProjectID.set({{project.id, std::make_shared<DedavaDocument>(project)}});
  }
  // Without bytes the file holds its own name, so files with different names differ in content and
  // do not become duplicates by accident.
  fs::path file(const std::string& name, std::string_view bytes = {}) {
    fs::create_directories((scratch.path() / name).parent_path());
    return scratch.write(name, bytes.empty() ? std::string_view(name) : bytes);
  }
  Job<std::optional<Project>> import(std::vector<fs::path> urls) {
    return spawn(main, model->addSources(project.id, std::move(urls)));
  }
  // Opens only the fixture's own gate. Files held by another gate must be released or cancelled by
  // the test, or the wait runs into its 60 seconds.
  std::optional<Project> finish(const Job<std::optional<Project>>& job) {
    gate->releaseAll();
    EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, 60s));
    return job.result();
  }
  void pumpUntil(const std::function<bool()>& done) { EXPECT_TRUE(main.pumpUntil(done, 60s)); }
  // The condition is never true, so the main loop runs for the whole 200 ms. That gives an
  // unwanted commit or inspection time to show up; running out of time is the expected end, so the
  // result is dropped.
  void pumpAWhile() { main.pumpUntil([] { return false; }, 200ms); }
  // No project gives an empty list, just like a project without recordings.
  std::vector<std::string> rows(const std::optional<Project>& value) const {
    std::vector<std::string> names;
    if (value) {
      for (const auto& asset : value->sourceAssets) names.push_back(asset.displayName);
    }
    return names;
  }
  std::vector<std::string> messages() const { return testing::problemMessages(*model); }

  testing::ScratchFolder scratch{"ingest"};
  ManualMainExecutor main;
  // Sixteen threads exceed the ten active cores set above, so with twelve files it is the model's
  // width, not the pool, that holds two of them back.
  BackgroundPool pool{16};
  // Declared after the folder, the executor and the pool, so the fixture drops its hold on the
  // model before those are destroyed.
  std::shared_ptr<AppModel> model = AppModel::make(main, pool, {});
  std::shared_ptr<GatedInspection> gate = std::make_shared<GatedInspection>();
  Project project;
};

TEST(IngestWidth, ActiveCoresAtLeastFourAtMostSixteenNeverMoreThanTheFiles) {
  struct Case {
    std::size_t cores, files, width;
  };
  // The cases in turn: the core count itself, 2 raised to 4, 24 cut to 16, ten cores cut to three
  // files, and no files giving 0 despite the minimum of four.
  for (const auto& c : std::vector<Case>{{10, 12, 10}, {2, 12, 4}, {24, 40, 16}, {10, 3, 3}, {1, 0, 0}}) {
    EXPECT_EQ(AppModel::inspectionWidth(c.cores, c.files), c.width) << c.cores << " cores, " << c.files << " files";
  }
  // The real count depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(AppModel::activeProcessorCores(), 1u);
}

TEST_F(Ingest, ResultsFinishingOutOfOrderAreCommittedInDropOrder) {
  EXPECT_EQ(project.name, "Talk");
  std::vector<std::int64_t> completed;
  // Notes the completed count only when it differs from the last one noted, so repeated notices do
  // not lengthen the list. Once the import's entry is gone there is nothing to note.
  auto progress = model->projectImportProgress.observe([&](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    auto entry = model->projectImportProgress.get().find(project.id);
    if (entry != model->projectImportProgress.get().end() &&
        (completed.empty() || completed.back() != entry->second.completed)) {
      completed.push_back(entry->second.completed);
    }
  });
  auto job = import({file("one.wav"), file("two.wav"), file("three.wav")});
  pumpUntil([&] { return gate->started() == 3; });
  // Nothing is inspected yet, but the rows already stand in drop order as placeholders.
  EXPECT_EQ(rows(model->projects.get()[0]), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
  gate->release("three.wav");
  pumpAWhile();
  // The third file is done but waits behind the first two, so the count is still 0.
  EXPECT_EQ(completed, (std::vector<std::int64_t>{0}));
  gate->release("one.wav");
  pumpUntil([&] { return completed.back() == 1; });
  // With the first file committed, releasing the second lets the waiting third follow it: the
  // count goes 1, 2, 3.
  gate->release("two.wav");
  const auto imported = finish(job);
  EXPECT_EQ(completed, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(rows(imported), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
  for (const auto& asset : imported->sourceAssets) {
    EXPECT_EQ(asset.analysisState, SourceAsset::AnalysisState::inspected);
    EXPECT_TRUE(asset.referenceBookmark);
  }
  EXPECT_TRUE(model->projectImportProgress.get().empty());
  // The open document must hold the same project as the import's result, not just the project
  // list.
  EXPECT_EQ(model->documentsByProjectID.get().at(project.id)->project(), *imported);
}

TEST_F(Ingest, InspectionsRunAsWideAsTheActiveCoresAllow) {
  std::vector<fs::path> urls;
  for (int i = 0; i < 12; ++i) urls.push_back(file("take" + std::to_string(i) + ".wav"));
  auto job = import(urls);
  pumpUntil([&] { return gate->started() == 10; });
  pumpAWhile();
  // Two of the twelve files are still waiting. The pause before this gives an eleventh inspection
  // time to start if the limit did not hold.
  EXPECT_EQ(gate->started(), 10u);
  EXPECT_EQ(rows(finish(job)).size(), 12u);
  // The highest number over the whole import, so it also covers the last two files starting as
  // others end.
  EXPECT_EQ(gate->maxRunning(), 10);
}

TEST_F(Ingest, ClosingOrCancellingMidImportLeavesNoProgressAndNoPlaceholder) {
  const fs::path kept = file("kept.wav");
  ASSERT_EQ(rows(finish(import({kept}))), (std::vector<std::string>{"kept.wav"}));
  // The first import opened the fixture's gate for good, so holding files back takes a second one.
  auto gate2 = std::make_shared<GatedInspection>();
  model->inspectRecording = [gate2](const fs::path& url, const TaskContext& context) {
    return gate2->inspect(url, context);
  };
  auto cancelled = import({file("late1.wav"), file("late2.wav")});
  pumpUntil([&] { return gate2->started() == 2; });
  // The kept recording and two placeholders.
  EXPECT_EQ(rows(model->projects.get()[0]).size(), 3u);
  // Neither file is released; the inspections end because they see the cancelled context.
  cancelled.cancel();
  pumpUntil([&] { return cancelled.isDone(); });
  // A cancelled import still ends with a project, the one with the earlier recording only, and
  // does not throw.
  EXPECT_EQ(rows(cancelled.result()), (std::vector<std::string>{"kept.wav"}));
  EXPECT_EQ(rows(model->projects.get()[0]), (std::vector<std::string>{"kept.wav"}));
  EXPECT_TRUE(model->projectImportProgress.get().empty());

  auto closed = import({file("after.wav")});
  // The two cancelled inspections count as well, so the third start is this file's.
  pumpUntil([&] { return gate2->started() == 3; });
  // The project goes away while its file is still held, so the inspection's result arrives for a
  // project that is no longer listed.
  model->projects.set({});
  gate2->releaseAll();
  EXPECT_EQ(finish(closed), std::nullopt);
  EXPECT_TRUE(model->projectImportProgress.get().empty());
}

TEST_F(Ingest, ACancelledReplacementPutsTheOldRowBack) {
  const fs::path take = file("take.wav");
  gate->releaseAll();
  const auto first = finish(import({take}));
  ASSERT_EQ(rows(first), (std::vector<std::string>{"take.wav"}));
  auto held = std::make_shared<GatedInspection>();
  model->inspectRecording = [held](const fs::path& url, const TaskContext& context) {
    return held->inspect(url, context);
  };
  model->duplicateImportResolver = [](std::vector<std::string>) -> Task<AppModel::DuplicateImportResolution> {
    co_return AppModel::DuplicateImportResolution::replace;
  };
  auto again = import({take});
  pumpUntil([&] { return held->started() == 1; });
  // During the replacement the row already carries a new id, so the cancel has something to undo.
  EXPECT_NE(model->projects.get()[0].sourceAssets[0].id, first->sourceAssets[0].id);
  again.cancel();
  pumpUntil([&] { return again.isDone(); });
  // Compares whole projects, so the old row must return with its old id and contents, not merely
  // its name.
  EXPECT_EQ(again.result(), first);
  EXPECT_EQ(model->projects.get()[0], *first);
}

class IngestDuplicates : public Ingest {
 protected:
  void SetUp() override {
    Ingest::SetUp();
    gate->releaseAll();
  }
  // The fixed seed gives the same 3 MiB in each run, so the quick hashes compared in the tests do
  // not vary.
  std::string randomBytes() {
    std::mt19937 random(59);
    std::string bytes(3 * 1024 * 1024, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  }
  int progressChanges = 0;
  // Declared after the counter its callback raises, so the counter exists before the first notice
  // and outlives the token.
  ObservationToken progressWatch = model->projectImportProgress.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) ++progressChanges;
  });
};

TEST_F(IngestDuplicates, SameBytesAtTwoPathsKeepTheFirstOtherBytesUnderOneQuickHashKeepBoth) {
  std::string bytes = randomBytes();
  const auto a = file("a.mp4", bytes);
  const auto b = file("b.mp4", bytes);
  // Flips one bit in the middle, at byte 1572864 of 3145728.
  bytes[bytes.size() / 2] ^= 0x01;
  const auto flipped = file("flipped.mp4", bytes);
  // The next check means something only if the quick hash misses the flipped bit; otherwise the
  // two files would differ by hash alone.
  ASSERT_EQ(MediaContentHash::compute(a), MediaContentHash::compute(flipped));
  // The equal hash is not enough to drop a file: b.mp4 has the same bytes as a.mp4 and goes,
  // flipped.mp4 differs in one bit and stays.
  EXPECT_EQ(rows(finish(import({a, b, flipped}))), (std::vector<std::string>{"a.mp4", "flipped.mp4"}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Skipped 1 duplicate file: b.mp4 (same recording as a.mp4)"}));
}

TEST_F(IngestDuplicates, ARecordingAlreadyImportedIsKeptUnlessTheAnswerIsReplace) {
  const std::string bytes = randomBytes();
  const auto a = file("a.mp4", bytes);
  ASSERT_EQ(rows(finish(import({a}))), (std::vector<std::string>{"a.mp4"}));
  const Uuid aID = model->projects.get()[0].sourceAssets[0].id;

  // The same file again: nothing to inspect, so no progress at all.
  progressChanges = 0;
  testing::CapturedLog log;
  EXPECT_EQ(rows(finish(import({a}))), (std::vector<std::string>{"a.mp4"}));
  EXPECT_EQ(progressChanges, 0);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Import: keeping existing entries for already-imported source(s): a.mp4\n"}));

  // Its content at a new path: skipped, or with replace taking the old row's place.
  const auto c = file("moved/c.mp4", bytes);
  // No resolver is set yet, and without one the existing row is kept.
  EXPECT_EQ(rows(finish(import({c}))), (std::vector<std::string>{"a.mp4"}));
  model->duplicateImportResolver = [](std::vector<std::string>) -> Task<AppModel::DuplicateImportResolution> {
    co_return AppModel::DuplicateImportResolution::replace;
  };
  const auto replaced = finish(import({c}));
  EXPECT_EQ(rows(replaced), (std::vector<std::string>{"c.mp4"}));
  EXPECT_NE(replaced->sourceAssets[0].id, aID);
  // One notice for each of the last three imports. After the replacement the roles turn round:
  // a.mp4 is now the one reported as skipped.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Skipped 1 duplicate file: a.mp4 (already imported)",
                                                  "Skipped 1 duplicate file: c.mp4 (same content already imported)",
                                                  "Skipped 1 duplicate file: a.mp4 (same recording as c.mp4)"}));
  EXPECT_TRUE(model->projectImportProgress.get().empty());
}

// Of twelve entries d1 to d8 are named and the other four are counted. Four reports give three
// notices, because the one with an empty list posts nothing.
TEST_F(IngestDuplicates, NoticesListEightEntriesAndCountTheRest) {
  std::vector<std::string> skipped;
  for (int i = 1; i <= 12; ++i) skipped.push_back("d" + std::to_string(i) + ".mp4 (already imported)");
  model->reportDuplicatesSkipped(skipped, project.id);
  model->reportAudioSidecarsSkipped({{"/drop/clip.wav", "/drop/clip.mp4"}}, project.id);
  model->reportCardProxiesSkipped({"/card/PROXY/a.mp4", "/card/PROXY/b.mp4"}, project.id);
  model->reportDuplicatesSkipped({}, project.id);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "Skipped 12 duplicate files: d1.mp4 (already imported), d2.mp4 (already imported), d3.mp4 (already "
                "imported), d4.mp4 (already imported), d5.mp4 (already imported), d6.mp4 (already imported), d7.mp4 "
                "(already imported), d8.mp4 (already imported), and 4 more",
                "Skipped 1 audio file named like a video in the same folder, treated as that video's own audio: "
                "clip.wav (beside clip.mp4). Rename a file to import it as a separate recording.",
                "Skipped 2 camera proxy files, low-resolution copies of the recordings beside them: a.mp4, b.mp4. "
                "Open a proxy on its own to import it."}));
}

}  // namespace
}  // namespace dedava
