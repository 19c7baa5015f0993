// The camera chapter notices and the byte-for-byte duplicate check.
#include "app_model_test_support.h"
#include "media/media_cache.h"
#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace dedava {
namespace {

using testing::ModelFixture;

// The chapter number comes before the recording number in the name: recording 1, chapter 2 gives
// GX020001.MP4.
std::filesystem::path chapterFile(int recording, int chapter) {
  char name[32];
  std::snprintf(name, sizeof name, "GX%02d%04d.MP4", chapter, recording);
  return std::filesystem::path("/card/DCIM") / name;
}

// Sets use recording numbers from 1 and gaps from 100, so their names don't collide in these
// cases. Each gap lies between chapters 1 and 3 of one recording, with chapter 2 absent.
SpannedRecording::Plan planOf(int sets, int gaps, int chaptersPerSet = 2) {
  SpannedRecording::Plan plan;
  for (int s = 0; s < sets; ++s) {
    SpannedRecording::ChapterSet set;
    for (int c = 1; c <= chaptersPerSet; ++c) set.chapters.push_back(chapterFile(s + 1, c));
    plan.sets.push_back(set);
  }
  for (int g = 0; g < gaps; ++g) plan.gaps.push_back({chapterFile(100 + g, 1), chapterFile(100 + g, 3)});
  return plan;
}

// The text expected for sets from to to, both included. It names chapters 1 and 2 as first and
// last, so it fits only plans with two chapters per set.
std::string setNames(int from, int to) {
  std::string text;
  for (int s = from; s <= to; ++s) {
    if (!text.empty()) text += ", ";
    text += chapterFile(s, 1).filename().string() + " to " + chapterFile(s, 2).filename().string();
  }
  return text;
}

std::string gapNames(int count) {
  std::string text;
  for (int g = 0; g < count; ++g) {
    if (!text.empty()) text += ", ";
    text += "between " + chapterFile(100 + g, 1).filename().string() + " and " +
            chapterFile(100 + g, 3).filename().string();
  }
  return text;
}

TEST(ChapterNotices, SetsAndGapsBecomeAtMostTwoNotices) {
  const std::string joined = "Joined camera chapters into one recording each: ";
  const std::string missing = "Camera chapters are missing ";
  const std::string separate = ", so the parts on either side were imported as separate recordings.";
  struct Case {
    SpannedRecording::Plan plan;
    std::vector<std::string> messages;
  };
  // A notice names at most eight sets: with nine, the ninth becomes ", and 1 more.". A plan with
  // both kinds gives the joined notice first. A set with a single chapter names the same file as
  // first and last.
  const std::vector<Case> cases = {
      {planOf(0, 0), {}},
      {planOf(8, 0), {joined + setNames(1, 8) + "."}},
      {planOf(9, 0), {joined + setNames(1, 8) + ", and 1 more."}},
      {planOf(0, 10), {missing + gapNames(8) + separate}},
      {planOf(1, 1), {joined + setNames(1, 1) + ".", missing + gapNames(1) + separate}},
      {planOf(1, 0, 1), {joined + "GX010001.MP4 to GX010001.MP4."}},
  };
  for (const auto& c : cases) {
    ModelFixture fixture;
    const Uuid project = Uuid::random();
    fixture.model->reportChapters(c.plan, project);
    EXPECT_EQ(fixture.messages(), c.messages);
    for (const auto& problem : fixture.model->problems.get()) {
      EXPECT_EQ(problem.category, ProjectProblem::Category::importNotice);
      EXPECT_EQ(problem.projectID, project);
    }
  }
}

// Counts what is posted to the pool it wraps.
class CountingExecutor : public Executor {
 public:
  // Keeps only a reference, so the wrapped executor has to outlive this one.
  explicit CountingExecutor(Executor& inner) : inner_(inner) {}
  void post(std::function<void()> job) override {
    // Counted before the job is passed on, so the number doesn't depend on whether the job has run
    // yet.
    ++posts;
    inner_.post(std::move(job));
  }
  std::atomic<int> posts{0};

 private:
  Executor& inner_;
};

// Runs the duplicate check on real files through a counting executor and a counting comparison, so
// tests see both the result and the work it took.
class DuplicateBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(58);
    original.resize(3 * 1024 * 1024);
    for (auto& byte : original) byte = static_cast<char>(random());
    flipped = original;
    // One bit changed at 1.5 MiB of 3 MiB: the size stays the same, and the content hash doesn't
    // notice, as the first test asserts.
    flipped[flipped.size() / 2] ^= 0x01;
  }
  SourceAsset row(const std::filesystem::path& url) {
    SourceAsset asset = testing::recording(url.filename().string());
    asset.url = url;
    return asset;
  }
  std::set<Uuid> check(const std::filesystem::path& file, std::vector<SourceAsset> rows) {
    // Counts the call and then does the real comparison. The counter is atomic because the
    // comparison may run on a pool thread.
    auto seam = [this](const std::filesystem::path& a, const std::filesystem::path& b) {
      ++comparisons;
      return MediaContentHash::sameBytes(a, b);
    };
    return fixture.finish(spawn(fixture.main, AppModel::rowsHoldingOtherBytes(counting, file, std::move(rows), seam)));
  }

  ModelFixture fixture;
  // Refers to the pool inside fixture, so it must be declared after it.
  CountingExecutor counting{fixture.pool};
  testing::ScratchFolder scratch{"duplicate-bytes"};
  std::string original;
  std::string flipped;
  std::atomic<int> comparisons{0};
};

TEST_F(DuplicateBytes, OnlyRowsProvenToHoldTheSameBytesAreLeftOut) {
  const auto incoming = scratch.write("incoming.mp4", original);
  const auto copy = scratch.write("copy.mp4", original);
  const auto other = scratch.write("other.mp4", flipped);
  // The whole test rests on this: the hashes are equal although the files differ, so only a
  // comparison of the bytes can tell them apart.
  ASSERT_EQ(MediaContentHash::compute(incoming), MediaContentHash::compute(other));
  const SourceAsset sameFile = row(copy);
  // A second row with the same path but an id of its own. Three rows need only two comparisons,
  // one per distinct file, and the result for a file applies to all its rows.
  const SourceAsset sameFileAgain = row(copy);
  const SourceAsset differing = row(other);

  EXPECT_EQ(check(incoming, {sameFile, differing, sameFileAgain}), (std::set<Uuid>{differing.id}));
  EXPECT_EQ(comparisons, 2);
}

TEST_F(DuplicateBytes, NoRowsStartNoWorkAndAMissingFileIsNotProvenTheSame) {
  const auto incoming = scratch.write("incoming.mp4", original);
  EXPECT_TRUE(check(incoming, {}).empty());
  // With no rows the check finishes without posting a single job, not even an empty one.
  EXPECT_EQ(counting.posts, 0);
  EXPECT_EQ(comparisons, 0);

  testing::CapturedLog log;
  const SourceAsset gone = row(scratch.path() / "gone.mp4");
  // A failed comparison counts as different: the row's id is returned, so the file isn't taken for
  // a duplicate on the strength of a match nobody could confirm.
  EXPECT_EQ(check(incoming, {gone}), (std::set<Uuid>{gone.id}));
  ASSERT_EQ(log.lines().size(), 1u);
  // Only the start of the line is compared, since the reason after it is the error's own text.
  EXPECT_EQ(log.lines()[0].rfind("ERROR: AppModel.rowsHoldingOtherBytes: could not compare " + incoming.string() +
                                     " with " + gone.url.string() + ": ",
                                 0),
            0u)
      << log.lines()[0];
}

}  // namespace
}  // namespace dedava
