/*
 * Runs the default audio selection on generated recordings whose true offset and drift are known,
 * then checks the choice, the rejection text and the progress lines. The media files are generated
 * once for the suite, while each test builds its own asset records and offers the stage the same
 * two cameras and two recorders. Selection is driven both by matching sound and by shared
 * transcript words. Tests that bring their own cache use its size to show whether any audio
 * features were built.
 */
#include "project/automatic_audio_source_selection_stage.h"

#include "foundation/cancellation.h"
#include "testsupport/audio_sync_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Stage = AutomaticAudioSourceSelectionStage;

// Camera time t is heard at recorder time 2.5 + 1.0003 × t, so t = 100 lies at 102.53. The
// camera's last second, 360, falls at about 362.6, inside the 380 s recorder.
constexpr double trueOffset = 2.5, trueDrift = 0.0003;

SourceAsset asset(const fs::path& url, MediaFile::Kind kind, double duration) {
  SourceAsset fields;
  // Each call makes a new id, so two assets of one file count as different recordings.
  fields.id = Uuid::random();
  fields.url = url;
  fields.kind = kind;
  fields.duration = duration;
  return SourceAsset::make(fields);
}

// Collects progress lines from whichever thread tells them.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> onLine;

  // The returned function keeps a pointer to this log, so the log must outlive the run that
  // reports to it.
  AudioSourceSyncResolver::Progress callback() {
    return [this](const std::string& text) {
      {
        std::lock_guard lock(mutex);
        lines.push_back(text);
      }
      // Called after the lock is released, so a hook may call any() without deadlocking on the
      // non-recursive mutex. The hook itself is read without the lock and has to be set before the
      // run starts.
      if (onLine) onLine(text);
    };
  }
  bool any(const std::string& prefix) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
};

// One word per segment: distinct words at camera times t, heard by the
// recorder at offset + (1 + drift) × t.
std::pair<Transcript, Transcript> agreeingTranscripts(int count) {
  std::vector<TranscriptSegment> camera, recorder;
  for (int i = 0; i < count; ++i) {
    std::string word = "word";
    // Writes i as three base-26 letters, lowest digit first: 0 gives "wordaaa", 1 gives "wordbaa"
    // and 26 gives "wordaba". Words stay distinct up to a count of 17,576.
    for (int k = 0, n = i; k < 3; ++k, n /= 26) word += static_cast<char>('a' + n % 26);
    // With 20 words, camera times run from 10 to 295 s and recorder times from 12.503 to about
    // 297.59 s, within both recordings.
    const double t = 10 + i * 15.0, r = trueOffset + (1 + trueDrift) * t;
    camera.push_back({i + 1, t, t + 0.3, word, std::nullopt, std::nullopt, std::vector<TranscriptWord>{{t, t + 0.3, word, 1}}});
    recorder.push_back({i + 1, r, r + 0.3, word, std::nullopt, std::nullopt, std::vector<TranscriptWord>{{r, r + 0.3, word, 1}}});
  }
  return {Transcript(std::move(camera), "en", "test"), Transcript(std::move(recorder), "en", "test")};
}

class SelectionOnAGeneratedSession : public ::testing::Test {
 protected:
  static inline fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  static inline fs::path recorderFile, unrelatedFile, cameraFile, secondCameraFile;

  static void SetUpTestSuite() {
    // The two recorders differ in their seed, so only one of them holds the sound the first camera
    // heard.
    recorderFile = testing::audioSyncRecorder(folder, "sync-recorder-380s-seeded.wav", 380, 1);
    unrelatedFile = testing::audioSyncRecorder(folder, "sync-recorder-380s-seed2.wav", 380, 2);
    cameraFile = testing::audioSyncCamera(folder, "sync-camera-360s-300ppm-seeded.mp4", recorderFile, 360, trueOffset,
                                          trueDrift);
    // This camera hears the other recorder, from 10 s in and without drift, so the right answer
    // differs between the two cameras.
    secondCameraFile = testing::audioSyncCamera(folder, "sync-camera-60s-of-seed2.mp4", unrelatedFile, 60, 10, 0);
  }

  // googletest constructs the fixture for each test after SetUpTestSuite has run, so these
  // initialisers see the generated paths.
  SourceAsset camera = asset(cameraFile, MediaFile::Kind::video, 360);
  SourceAsset secondCamera = asset(secondCameraFile, MediaFile::Kind::video, 60);
  SourceAsset recorder = asset(recorderFile, MediaFile::Kind::audio, 380);
  SourceAsset unrelated = asset(unrelatedFile, MediaFile::Kind::audio, 380);

  Stage::Request request(const SourceAsset& visual, ProgressLog& log) {
    // The candidates include both cameras, and usually the visual source itself, so the stage has
    // to sort out what can serve as a recorder. Tests that need transcripts add them to the
    // request afterwards.
    return {visual, {camera, unrelated, secondCamera, recorder}, {}, {}, log.callback()};
  }
};

TEST_F(SelectionOnAGeneratedSession, ChoosesTheRecorderByItsSoundAndReusesItsFeatures) {
  ProgressLog log;
  auto result = Stage().selectDefaultAudioSource(request(camera, log));
  ASSERT_TRUE(result.choice) << result.report.rejectionReason.value_or("");
  EXPECT_EQ(result.choice->sourceAssetID, recorder.id);
  EXPECT_EQ(result.choice->sourceMediaPath, recorderFile.string());
  EXPECT_NEAR(result.choice->offset, trueOffset, 0.005);
  // Allows 20 ppm either way, so 280 to 320 ppm passes.
  EXPECT_NEAR(result.choice->driftRate, trueDrift, 20e-6);
  EXPECT_TRUE(std::regex_match(result.choice->reason,
                               std::regex(R"(Audio pattern match: uniqueness \d+\.\d \(needs 6\.0\), \d+ of \d+ chunks )"
                                          R"(agree, drift \d+ ppm, fine-timed at \d+ points\.)")))
      << result.choice->reason;
  EXPECT_EQ(result.report.choice->sourceAssetID, recorder.id);
  for (const auto& candidate : result.report.candidates) EXPECT_NE(candidate.sourceAssetID, secondCamera.id);
  ASSERT_EQ(result.report.indexCoverage.size(), 2u);  // the two audio-only recorders
  EXPECT_FALSE(result.report.evidenceIncomplete());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front(), "Preparing audio match");
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Preparing audio match"), 1);
  // Either recorder's line is enough, so the check does not depend on which one reports.
  EXPECT_TRUE(log.any("Reading recorder 1/2 \u00B7 ") || log.any("Reading recorder 2/2 \u00B7 "));

  ProgressLog second;
  // A new Stage object, yet the recorder features from the first run must still be available. This
  // part therefore has to follow the first selection in the same test.
  auto next = Stage().selectDefaultAudioSource(request(secondCamera, second));
  EXPECT_FALSE(second.any("Reading recorder 1/2 \u00B7 ") || second.any("Reading recorder 2/2 \u00B7 "))
      << "a recorder was decoded again";
  EXPECT_TRUE(second.any("Reading recorder audio 2/2"));
  // No choice is also accepted for this 60 s camera, but a choice has to name the recorder it was
  // made from.
  if (next.choice) {
    EXPECT_EQ(next.choice->sourceAssetID, unrelated.id);
  }
}

TEST_F(SelectionOnAGeneratedSession, AgreeingTranscriptsDecideBeforeAnyFeatureBuild) {
  auto [cameraWords, recorderWords] = agreeingTranscripts(20);
  // A fresh cache starts empty, so finding zero resident bytes after the run shows that no
  // features were built.
  AudioSyncCandidateCache cache;
  ProgressLog log;
  Stage::Request words = request(camera, log);
  words.transcriptsByAssetID = {{camera.id, cameraWords}};
  // The camera's words come from the map and the recorder's from this lookup, so both ways of
  // supplying a transcript are exercised.
  words.transcriptLookup = [&](const Uuid& id) -> std::optional<Transcript> {
    if (id == recorder.id) return recorderWords;
    return std::nullopt;
  };
  auto result = Stage::selectDefaultAudioSource(words, cache);
  ASSERT_TRUE(result.choice) << result.report.rejectionReason.value_or("");
  EXPECT_EQ(result.choice->sourceAssetID, recorder.id);
  EXPECT_NEAR(result.choice->offset, trueOffset, 0.005);
  EXPECT_NEAR(result.choice->driftRate, trueDrift, 20e-6);
  // rfind from position 0 returns 0 only when the text starts with this prefix; the fine-timing
  // count after it may vary.
  EXPECT_EQ(result.choice->reason.rfind("Transcript-anchor sync: 20 distinct shared words agree on offset 2.5s, "
                                        "fine-timed at ", 0),
            0u)
      << result.choice->reason;
  EXPECT_DOUBLE_EQ(result.choice->score, 0.6);
  EXPECT_EQ(cache.residentBytes(), 0);
  EXPECT_FALSE(log.any("Reading recorder"));
  // The exact list shows the run going straight from preparation to fine-timing, with no recorder
  // read for matching in between.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Preparing audio match", "Fine-timing audio"}));
  EXPECT_TRUE(result.report.indexCoverage.empty());
}

TEST_F(SelectionOnAGeneratedSession, EightWordsAgreeingElsewhereSkipTheRecorder) {
  auto [cameraWords, recorderWords] = agreeingTranscripts(20);
  // Eight more distinct words, close together in the camera, that the
  // recorder has 40 s later than the agreeing ones put them.
  std::vector<TranscriptSegment> camera = cameraWords.segments(), recorded = recorderWords.segments();
  for (int i = 0; i < 8; ++i) {
    const std::string word = "other" + std::string(1, static_cast<char>('a' + i));
    // The extra words follow an offset of 42.5 s instead of 2.5 s: camera time 20 maps to 62.506,
    // where the agreeing words would put it at 22.506.
    const double t = 20 + i * 10.0, r = trueOffset + 40 + (1 + trueDrift) * t;
    // Ids from 100 keep clear of the 1 to 20 already used by the agreeing words.
    camera.push_back({100 + i, t, t + 0.3, word, std::nullopt, std::nullopt, std::vector<TranscriptWord>{{t, t + 0.3, word, 1}}});
    recorded.push_back({100 + i, r, r + 0.3, word, std::nullopt, std::nullopt, std::vector<TranscriptWord>{{r, r + 0.3, word, 1}}});
  }
  AudioSyncCandidateCache cache;
  ProgressLog log;
  // The local vector named camera hides the fixture's asset, hence the explicit this.
  Stage::Request words = request(this->camera, log);
  words.transcriptsByAssetID = {{this->camera.id, Transcript(camera, "en", "test")},
                                {recorder.id, Transcript(recorded, "en", "test")}};
  auto result = Stage::selectDefaultAudioSource(words, cache);
  EXPECT_FALSE(result.choice);
  const std::string reason = result.report.rejectionReason.value_or("");
  EXPECT_EQ(reason.rfind("Parts of the camera matched sync-recorder-380s-seeded.wav at different offsets, so no "
                         "single sync fits; skipped rather than misalign part of it.",
                         0),
            0u)
      << reason;
  EXPECT_EQ(cache.residentBytes(), 0);
  // The conflict ends the run at once: matching by sound is not tried as a fallback.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Preparing audio match"}));
}

TEST_F(SelectionOnAGeneratedSession, CancellingMidRunEndsWithTheCancellation) {
  AudioSyncCandidateCache cache;
  std::stop_source stop;
  ProgressLog log;
  log.onLine = [&](const std::string& text) {
    // Stopping from inside a progress line puts the cancellation at a fixed point of the run
    // instead of relying on timing. The line is stored before the hook runs, so the log still
    // holds it.
    if (text == "Reading camera audio") stop.request_stop();
  };
  EXPECT_THROW(Stage::selectDefaultAudioSource(request(camera, log), cache, stop.get_token()), CancelledError);
  EXPECT_TRUE(log.any("Reading camera audio"));
  EXPECT_FALSE(log.any("Matching audio"));
}

TEST_F(SelectionOnAGeneratedSession, SilentCamerasAndCamerasWithoutSound) {
  // The last argument separates the two cases: a sound track that is silent, and no sound track at
  // all.
  auto silentFile = testing::audioSyncPictureOnly(folder, "sync-picture-30s-silent.mp4", 30, true);
  auto mutedFile = testing::audioSyncPictureOnly(folder, "sync-picture-30s-no-audio.mp4", 30, false);
  ProgressLog log;
  auto silent = Stage().selectDefaultAudioSource(request(asset(silentFile, MediaFile::Kind::video, 30), log));
  EXPECT_FALSE(silent.choice);
  EXPECT_EQ(silent.report.rejectionReason, "The camera audio was too short or silent to match.");
  EXPECT_TRUE(silent.report.candidates.empty());

  // The resolver cannot read the sound of a camera that recorded none; the
  // stage answers that no recorder can be matched to it, which is no failure.
  const Stage::Request muted = request(asset(mutedFile, MediaFile::Kind::video, 30), log);
  AudioSourceSyncResolver::Request resolverRequest;
  resolverRequest.visualSource = Stage::recordingOf(muted.visualSource);
  for (const auto& candidate : muted.candidateSources) {
    resolverRequest.candidateSources.push_back(Stage::recordingOf(candidate));
  }
  try {
    AudioSourceSyncResolver(AudioSyncCandidateCache::shared()).resolve(resolverRequest);
    // FAIL returns from the test body, so the stage checks below run only if the resolver threw.
    FAIL() << "the resolver read sound from a camera without sound";
  } catch (const AudioSyncCameraReadError& error) {
    EXPECT_EQ(error.fileName(), "sync-picture-30s-no-audio.mp4");
    EXPECT_FALSE(error.detail().empty());
  }
  auto soundless = Stage().selectDefaultAudioSource(muted);
  EXPECT_FALSE(soundless.choice);
  EXPECT_FALSE(soundless.report.choice);
  EXPECT_EQ(soundless.report.rejectionReason, Stage::noCameraSoundReason);
  EXPECT_FALSE(soundless.report.evidenceIncomplete());
}

TEST_F(SelectionOnAGeneratedSession, AnAudioOnlyVisualSourceNeedsNoSelection) {
  ProgressLog log;
  auto result = Stage().selectDefaultAudioSource(request(recorder, log));
  EXPECT_FALSE(result.choice);
  EXPECT_FALSE(result.report.choice);
  EXPECT_EQ(result.report.rejectionReason, "Only video sources need a default production-audio selection.");
  EXPECT_TRUE(result.report.candidates.empty());
  EXPECT_TRUE(result.report.indexCoverage.empty());
  // Not even the preparation line is told, so the check of the source's kind comes before any
  // work.
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace dedava
