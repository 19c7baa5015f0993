/*
 * Checks how the sync resolver decides and how it words its answers. The first tests call its
 * static rules directly: which recordings are tried, the verdict from shared words, scores, reason
 * texts and how many recorders are read at once. The later ones run whole resolves through a cache
 * whose decoder is replaced by made-up samples, with the file name selecting noise, silence or
 * failure. They show that recorder trouble ends in a report, while an unreadable camera or a
 * cancellation ends in an exception.
 */
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_memory_budget.h"
#include "foundation/cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace dedava {
namespace {

using Resolver = AudioSourceSyncResolver;
namespace fs = std::filesystem;

// Each call draws a new id, so two calls with one name make two different recordings. Tests that
// compare ids keep the returned value.
Resolver::Recording recording(const std::string& name, bool isVideo, double duration = 60) {
  return {Uuid::random(), fs::path("/session") / name, isVideo, name, duration};
}

// The first two result values stay fixed, since the verdicts under test turn on the word counts.
Resolver::AnchorPair pair(const Resolver::Recording& candidate, std::int64_t distinct, std::int64_t contradicting = 0) {
  return {candidate, {1.5, 0, distinct, contradicting}};
}

// An audio-only recording pushes out the other cameras altogether; without one, the other cameras
// are tried in request order. The video itself is never its own candidate, wherever it stands in
// the list.
TEST(SyncResolverDecision, CandidatesLeaveOutTheVideoAndPreferAudioOnlyRecordings) {
  Resolver::Request request;
  request.visualSource = recording("camera.mp4", true);
  auto recorder = recording("recorder.wav", false), otherCamera = recording("b-camera.mp4", true),
       thirdCamera = recording("c-camera.mp4", true);
  request.candidateSources = {request.visualSource, otherCamera, recorder};
  auto tried = Resolver::candidates(request);
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].id, recorder.id);

  request.candidateSources = {otherCamera, request.visualSource, thirdCamera};
  tried = Resolver::candidates(request);
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[0].id, otherCamera.id);
  EXPECT_EQ(tried[1].id, thirdCamera.id);

  // With nothing left to try, resolve still returns normally and gives the reason in the report.
  request.candidateSources = {request.visualSource};
  AudioSyncCandidateCache cache;
  auto result = Resolver(cache).resolve(request);
  EXPECT_FALSE(result.choice);
  EXPECT_EQ(result.report.rejectionReason, "No candidate audio sources were available.");
  EXPECT_TRUE(result.report.candidates.empty());
  EXPECT_TRUE(result.report.indexCoverage.empty());
}

TEST(SyncResolverDecision, WordVoteVerdicts) {
  auto a = recording("a.wav", false), b = recording("b.wav", false);
  using V = Resolver::AnchorVerdict;
  struct Case {
    std::vector<Resolver::AnchorPair> pairs;
    V verdict;
    const char* what;
  };
  // The cases sit on both sides of each limit: at least 8 distinct words, at least twice the count
  // of the best other recording, and fewer than 8 contradicting words. 9 against 5 fails because 9
  // is below 10, unless both pairs belong to the same recording.
  const Case cases[] = {
      {{}, V::none, "no pair"},
      {{pair(a, 7)}, V::none, "seven words however clean"},
      {{pair(a, 8)}, V::fineTime, "eight words alone"},
      {{pair(a, 8), pair(b, 4)}, V::fineTime, "ratio exactly 2"},
      {{pair(a, 9), pair(b, 5)}, V::none, "9 < 2 x 5 is ambiguous"},
      {{pair(a, 9), pair(a, 5)}, V::fineTime, "the same recording is no runner-up"},
      {{pair(a, 30, 8)}, V::contradicted, "eight contradicting words"},
      {{pair(a, 30, 7)}, V::fineTime, "seven contradicting words"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolver::anchorVerdict(c.pairs), c.verdict) << c.what;
}

TEST(SyncResolverDecision, ScoresAndReasons) {
  // 20 and 168 words both lie on 0.55 + words / 400. 500 words would give 1.8 there, so the score
  // is held at 0.97.
  EXPECT_DOUBLE_EQ(Resolver::anchorScore(20), 0.6);
  EXPECT_DOUBLE_EQ(Resolver::anchorScore(168), 0.97);
  EXPECT_DOUBLE_EQ(Resolver::anchorScore(500), 0.97);
  EXPECT_DOUBLE_EQ(Resolver::acousticScore(30), 0.99);
  EXPECT_DOUBLE_EQ(Resolver::acousticScore(8), 0.7);
  EXPECT_DOUBLE_EQ(Resolver::acousticScore(-1), 0.5);
  // NaN has to land on the floor like a negative uniqueness; passed through, it would poison later
  // comparisons.
  EXPECT_DOUBLE_EQ(Resolver::acousticScore(std::nan("")), 0.5);

  AudioSyncFineTiming::Result fine{12.3456, 0, 7};
  // The coarse offset is rounded to one decimal and the fine one to three. The drift is passed
  // separately, and at zero the whole phrase is left out: 0.00012 becomes 120 ppm.
  EXPECT_EQ(Resolver::anchorReason(20, 12.34, fine, 0),
            "Transcript-anchor sync: 20 distinct shared words agree on offset 12.3s, fine-timed at 7 points to 12.346s.");
  EXPECT_EQ(Resolver::anchorReason(20, 12.34, fine, 0.00012),
            "Transcript-anchor sync: 20 distinct shared words agree on offset 12.3s, fine-timed at 7 points to "
            "12.346s, clock drift 120 ppm.");
  EXPECT_EQ(Resolver::anchorReason(9, -4.06, std::nullopt, 0),
            "Transcript-anchor sync: 9 distinct shared words agree on offset -4.1s, not confirmed acoustically.");
  // The file name alone reaches the user, not the folder.
  EXPECT_EQ(Resolver::contradictedReason("/session/take 2.wav"),
            "Parts of the camera matched take 2.wav at different offsets, so no single sync fits; skipped rather "
            "than misalign part of it.");

  AudioOnsetCorrelator::Match match;
  match.uniqueness = 12.34;
  match.agreeingChunks = 5;
  match.chunks = 6;
  // In contrast to the word-based sentence, this one spells out zero drift and a missing fine
  // timing.
  EXPECT_EQ(Resolver::acousticReason(match, 6, 0.00004, 7),
            "Audio pattern match: uniqueness 12.3 (needs 6.0), 5 of 6 chunks agree, drift 40 ppm, fine-timed at 7 points.");
  EXPECT_EQ(Resolver::acousticReason(match, 6, 0, std::nullopt),
            "Audio pattern match: uniqueness 12.3 (needs 6.0), 5 of 6 chunks agree, zero drift, not fine-timed.");

  AudioSync::CandidateIndexCoverage complete{Uuid::random(), "/s/a.wav", 60.0, 60, true, std::nullopt};
  AudioSync::CandidateIndexCoverage partial{Uuid::random(), "/s/b.wav", 60.0, 30, false, std::nullopt};
  // One recorder not read to its end is enough to call it a read failure, even beside a complete
  // one. If the complete one stands alone, or the list is empty, the plain sentence is used.
  EXPECT_EQ(Resolver::noUsableIndexReason({complete, partial}),
            "No candidate recorder could be read all the way through, so none could be tested — this is a read "
            "failure, not a judgement that nothing matched.");
  EXPECT_EQ(Resolver::noUsableIndexReason({complete}), "No candidate produced any audio to match.");
  EXPECT_EQ(Resolver::noUsableIndexReason({}), "No candidate produced any audio to match.");
}

TEST(SyncResolverDecision, FeatureWarmupConcurrency) {
  AudioOnsetCorrelator::Config config;
  // Budgets are expressed as multiples of the real estimate for one hour, so the expected counts
  // do not depend on its actual size.
  const std::int64_t perHour = AudioSyncMemoryBudget::peakBuildBytes(3600, config);
  auto hour = recording("a.wav", false, 3600), unknown = recording("b.wav", false, 0),
       notFinite = recording("c.wav", false, std::nan(""));
  using List = std::vector<Resolver::Recording>;
  struct Case {
    List candidates;
    std::int64_t budget;
    int cores;
    int expected;
    const char* what;
  };
  // The result is the smallest of the recording count, half the cores and the builds that fit the
  // budget, but never below 1. With budget 2 x perHour + 1 two builds fit; half of one core, or
  // half a build, is still raised to 1.
  const Case cases[] = {
      {{}, perHour * 100, 16, 1, "none"},
      {{hour}, perHour * 100, 16, 1, "one, whatever the budget"},
      {{unknown, notFinite}, perHour * 100, 16, 1, "no known duration"},
      {{hour, hour, hour}, perHour * 100, 16, 3, "bounded by the count"},
      {{hour, hour, hour}, perHour * 100, 4, 2, "bounded by half the cores"},
      {{hour, hour, hour}, perHour * 2 + 1, 16, 2, "bounded by the budget"},
      {{hour, unknown, notFinite}, perHour * 100, 16, 3, "unknown sized as the longest"},
      {{hour, hour}, perHour / 2, 16, 1, "at least one"},
      {{hour, hour}, perHour * 100, 1, 1, "one core"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Resolver::featureWarmupConcurrency(c.candidates, config, c.budget, c.cores), c.expected) << c.what;
}

// Decoded audio made up in the test: a recorder is seeded noise of its
// stated length, "silent" files are zeros and "broken" ones fail.
std::vector<float> madeUpSamples(const fs::path& file, double start, double duration, int rate) {
  const std::string name = file.filename().string();
  if (name.find("broken") != std::string::npos) throw std::runtime_error("no decodable audio stream");
  // Files last 60 s whatever duration the recording states, which lets a test claim more than can
  // be read. A read starting past the end returns no samples.
  const double length = 60;
  const auto first = static_cast<std::int64_t>(start * rate);
  const auto last = static_cast<std::int64_t>(std::min(start + duration, length) * rate);
  std::vector<float> samples;
  const bool silent = name.find("silent") != std::string::npos;
  for (std::int64_t i = first; i < last; ++i) {
    // A sample depends on the file name and its absolute index alone, so reading a file in pieces
    // or twice gives the same audio within a run. The unsigned product may wrap, which is well
    // defined.
    std::uint64_t state = (static_cast<std::uint64_t>(i) + std::hash<std::string>{}(name)) * 6364136223846793005ULL;
    // The remainder runs from 0 to 2000 and maps to -1 to 1; 1500, for instance, becomes 0.5.
    samples.push_back(silent ? 0.0f : static_cast<float>((state >> 40) % 2001) / 1000.0f - 1.0f);
  }
  return samples;
}

// The test framework builds a new fixture for each test, so cached audio and progress lines do not
// carry over.
class SyncResolverOnMadeUpAudio : public ::testing::Test {
 protected:
  AudioSyncCandidateCache cache{{}, [](const fs::path& file, double start, double duration, int rate,
                                       const std::stop_token&) { return madeUpSamples(file, start, duration, rate); }};
  // Guards progress, so the callback may be called from several threads.
  std::mutex mutex;
  std::vector<std::string> progress;

  Resolver::Request request(const std::string& camera, std::vector<Resolver::Recording> candidates) {
    Resolver::Request request;
    request.visualSource = recording(camera, true);
    request.candidateSources = std::move(candidates);
    request.progress = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      progress.push_back(text);
    };
    return request;
  }
};

// One recorder fails to decode, the other states 120 s but yields 60, so neither may be tested.
// The general sentence is followed by one note per recorder, with times written as minutes and
// seconds.
TEST_F(SyncResolverOnMadeUpAudio, RecordersUnreadableToTheEndAreNamedWithTheirNotes) {
  auto result = Resolver(cache).resolve(
      request("camera.mp4", {recording("broken-a.wav", false), recording("long.wav", false, 120)}));
  EXPECT_FALSE(result.choice);
  ASSERT_TRUE(result.report.rejectionReason);
  EXPECT_EQ(*result.report.rejectionReason,
            "No candidate recorder could be read all the way through, so none could be tested — this is a read "
            "failure, not a judgement that nothing matched. broken-a.wav could not be indexed (decode error: no "
            "decodable audio stream). long.wav only indexed to 1:00 (stopped short of its 2:00 "
            "duration), so it was not tested.");
  EXPECT_EQ(result.report.indexCoverage.size(), 2u);
  EXPECT_TRUE(result.report.evidenceIncomplete());
  EXPECT_EQ(progress.front(), "Reading recorder audio 0/2");
  // The failed recorder counts as finished too, otherwise the count would stop at 1/2.
  EXPECT_EQ(progress.back(), "Reading recorder audio 2/2");
}

TEST_F(SyncResolverOnMadeUpAudio, SilentAndUnreadableCameras) {
  auto silent = Resolver(cache).resolve(request("silent-camera.mp4", {recording("recorder.wav", false)}));
  EXPECT_FALSE(silent.choice);
  EXPECT_EQ(silent.report.rejectionReason, "The camera audio was too short or silent to match.");
  EXPECT_TRUE(silent.report.candidates.empty());
  // The recorder was read completely, so the rejection can be blamed on the camera and not on
  // missing evidence.
  ASSERT_EQ(silent.report.indexCoverage.size(), 1u);
  EXPECT_TRUE(silent.report.indexCoverage[0].reachedEnd);

  // A try block, because the file name and detail carried by the exception are checked as well.
  // FAIL covers the case where resolve returns.
  try {
    Resolver(cache).resolve(request("broken-camera.mp4", {recording("recorder.wav", false)}));
    FAIL() << "an unreadable camera was not an error";
  } catch (const AudioSyncCameraReadError& error) {
    EXPECT_EQ(error.fileName(), "broken-camera.mp4");
    EXPECT_EQ(error.detail(), "decode error: no decodable audio stream");
  }
}

// The stop is requested before resolve begins and the recordings are readable, so the exception
// can come from the stop alone. A cancelled run must not look like a report that found no match.
TEST_F(SyncResolverOnMadeUpAudio, ACancelledRunEndsWithTheCancellation) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Resolver(cache).resolve(request("camera.mp4", {recording("recorder.wav", false)}), stop.get_token()),
               CancelledError);
}

}  // namespace
}  // namespace dedava
