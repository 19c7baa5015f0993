#include "project/production_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using State = SourceAsset::AutomaticAudioSelectionState;

// A 60 second video with no audio choice stored; each test fills in the selection fields it needs.
// The duration matters to the coverage tests, where it sets how much of the recording the video
// spans.
SourceAsset video(State state, std::string name = "A001.mov") {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/footage/day1/" + name;
  asset.kind = MediaFile::Kind::video;
  asset.duration = 60;
  // Moved last, because the URL above is built from the same string.
  asset.displayName = std::move(name);
  asset.automaticAudioSelectionState = state;
  return asset;
}

// Each call draws a new random id while the path stays the same, so two recorders are different
// assets that share one URL.
SourceAsset recorder() {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/footage/day1/ZOOM0001.WAV";
  asset.kind = MediaFile::Kind::audio;
  asset.duration = 3600;
  asset.displayName = "ZOOM0001.WAV";
  return asset;
}

ProductionAudioSource::PlaybackURL lookup(const SourceAsset& audio) {
  // Captures the asset by value, so the returned lookup stays valid after the argument is gone.
  // Any id other than this recording's gives nullopt, which is how a test plays a recording that
  // is no longer in the project.
  return [audio](const Uuid& id) -> std::optional<std::filesystem::path> {
    if (id == audio.id) return audio.url;
    return std::nullopt;
  };
}

const auto always = [](const std::filesystem::path&) { return true; };

TEST(ProductionAudioSource, InitializerAndTimeMapping) {
  const ProductionAudioSource source(std::nullopt, "/a.wav", 2, 0.0001);
  // Audio time is video time plus offset plus drift times video time: 100 + 2 + 100 * 0.0001 =
  // 102.01. The head offset is the same sum without the video time itself, 2.01.
  EXPECT_DOUBLE_EQ(source.audioTime(100), 102.01);
  EXPECT_DOUBLE_EQ(source.headOffset(100), 2.01);
  // Non-finite values become 0 on construction, so they can't spread through the time mapping.
  const ProductionAudioSource cleaned(std::nullopt, "/a.wav", NAN, INFINITY);
  EXPECT_EQ(cleaned.offset, 0);
  EXPECT_EQ(cleaned.driftRate, 0);
}

TEST(ProductionAudioSource, StatesThatNeedNoFile) {
  const auto audio = recorder();
  EXPECT_FALSE(ProductionAudioSource::resolve(video(State::notStarted), lookup(audio), always));
  EXPECT_FALSE(ProductionAudioSource::resolve(video(State::skipped), lookup(audio), always));
  // Selecting is an error, not an empty result: an empty result would mean the video plays its own
  // sound, and that is not yet decided.
  try {
    ProductionAudioSource::resolve(video(State::selecting), lookup(audio), always);
    FAIL() << "selecting must throw";
  } catch (const ProductionAudioSourceError& error) {
    EXPECT_EQ(error, ProductionAudioSourceError::selectionInProgress("A001.mov"));
    EXPECT_EQ(error.description(),
              "Audio matching is still deciding which recording A001.mov is heard through. Try again when it finishes.");
  }
}

TEST(ProductionAudioSource, ResolvesTheChosenRecording) {
  const auto audio = recorder();
  auto camera = video(State::selected);
  camera.defaultAudioSourceAssetID = audio.id;
  camera.defaultAudioSourceOffset = 1.5;
  camera.defaultAudioSourceDriftRate = 0.0002;
  int asked = 0;
  // Accepts just the looked-up path and counts its calls, so the test shows both which path was
  // checked and that one check is enough.
  const auto resolved = ProductionAudioSource::resolve(camera, lookup(audio), [&](const std::filesystem::path& url) {
    ++asked;
    return url == audio.url;
  });
  EXPECT_EQ(resolved, ProductionAudioSource(audio.id, audio.url, 1.5, 0.0002));
  EXPECT_EQ(asked, 1);

  // The recording left the project: its stored path still resolves.
  camera.defaultAudioSourceMediaPath = "/elsewhere/ZOOM0001.WAV";
  // A second recorder has another random id, so the lookup misses the id stored on the camera and
  // resolve has to fall back to the media path.
  EXPECT_EQ(ProductionAudioSource::resolve(camera, lookup(recorder()), always)->url, "/elsewhere/ZOOM0001.WAV");
}

TEST(ProductionAudioSource, OwnFileMeansOwnSoundEvenWithoutOffset) {
  auto camera = video(State::selected);
  // Normalizes to /footage/day1/A001.mov, the camera's own URL, so the comparison can't be on raw
  // path text. No offset is set, which for a separate recording would be an incomplete selection.
  camera.defaultAudioSourceMediaPath = "/footage/./day1/../day1/A001.mov";
  EXPECT_FALSE(ProductionAudioSource::resolve(camera, {}, always));
}

TEST(ProductionAudioSource, IncompleteAndMissingSelections) {
  const auto audio = recorder();
  int asked = 0;
  // Reports each file as missing and counts the calls, so the test can tell errors raised before
  // the file check from the one raised by it.
  const auto counting = [&](const std::filesystem::path&) {
    ++asked;
    return false;
  };
  const auto expectError = [&](const SourceAsset& camera, const ProductionAudioSourceError& expected) {
    try {
      ProductionAudioSource::resolve(camera, lookup(audio), counting);
      ADD_FAILURE() << "expected " << expected.what();
    } catch (const ProductionAudioSourceError& error) {
      EXPECT_EQ(error, expected);
    }
  };

  auto noChoice = video(State::selected);
  noChoice.defaultAudioSourceOffset = 3;
  expectError(noChoice, ProductionAudioSourceError::selectionIncomplete("A001.mov"));

  auto noOffset = video(State::selected);
  noOffset.defaultAudioSourceAssetID = audio.id;
  expectError(noOffset, ProductionAudioSourceError::selectionIncomplete("A001.mov"));
  // Incomplete selections are rejected from the stored fields alone, before the file predicate is
  // called.
  EXPECT_EQ(asked, 0);

  auto missing = video(State::selected);
  missing.defaultAudioSourceAssetID = audio.id;
  // Zero is a real offset and differs from an unset one: this selection is complete, so it gets as
  // far as the file check and fails there.
  missing.defaultAudioSourceOffset = 0;
  expectError(missing, ProductionAudioSourceError::mediaMissing("A001.mov", "/footage/day1/ZOOM0001.WAV"));
  EXPECT_EQ(asked, 1);

  EXPECT_EQ(std::string(ProductionAudioSourceError::mediaMissing("A001.mov", "/x/ZOOM0001.WAV").what()),
            "A001.mov is set to use separate production audio, but that recording is missing at /x/ZOOM0001.WAV. Put "
            "the file back there and try again.");
  EXPECT_EQ(std::string(ProductionAudioSourceError::selectionIncomplete("A001.mov").what()),
            "A001.mov is marked as using separate production audio but the recording it names, or its sync, wasn't "
            "stored, so its clips can't be previewed or exported. Start a new session from these recordings to match "
            "their audio again.");
}

// Start and end are seconds in the recording's time. Leaving out the title gives the clip that is
// listed as "Untitled" in the detail lines.
ClipCandidate clip(double start, double end, std::optional<std::string> title = std::nullopt) {
  return ClipCandidate::llm(Uuid::random(), start, end, std::nullopt, "reason", "quote", std::move(title));
}

TEST(ProductionAudioCoverage, ClipsWhollyInsideAVideoStretch) {
  const auto audio = recorder();
  auto camera = video(State::selected);
  camera.defaultAudioSourceAssetID = audio.id;
  camera.defaultAudioSourceOffset = 10;
  // Each variant breaks one condition for coverage: a settled selection, a video kind, a stored
  // offset. Each gets its own id, so a wrongly accepted one would show up in the result as an
  // extra pair. The one without an offset is passed over here, whereas resolve throws for it.
  auto selecting = camera;
  selecting.id = Uuid::random();
  selecting.automaticAudioSelectionState = State::selecting;
  auto audioKind = camera;
  audioKind.id = Uuid::random();
  audioKind.kind = MediaFile::Kind::audio;
  auto noOffset = camera;
  noOffset.id = Uuid::random();
  noOffset.defaultAudioSourceOffset.reset();
  const std::vector<SourceAsset> sources = {selecting, audioKind, noOffset, audio, camera};

  // Offset 10 and duration 60 make the camera span 10 to 70 of the recording. Both ends are
  // inclusive, so 10 to 70 fits exactly, while starting at 9.99 or ending at 70.01 leaves the clip
  // uncovered.
  const auto inside = clip(10, 70);
  const auto early = clip(9.99, 20);
  const auto late = clip(60, 70.01);
  EXPECT_EQ(ProductionAudioCoverage::covered({early, inside, late}, audio.id, sources),
            (std::vector<ProductionAudioCoverage::Covered>{{inside.id, camera.id}}));

  // With drift the stretch grows: 60 s of video at +0.001 cover 60.06 s of audio.
  camera.defaultAudioSourceDriftRate = 0.001;
  // The covered stretch now ends at 10 + 60 + 0.06 = 70.06, so a clip ending at 70.05 fits, which
  // it would not without drift.
  EXPECT_EQ(ProductionAudioCoverage::covered({clip(10, 70.05)}, audio.id, {camera}).size(), 1u);
  EXPECT_TRUE(ProductionAudioCoverage::covered({inside}, camera.id, {camera}).empty());
}

TEST(ProductionAudioCoverage, DetailLinesSortedByClipStart) {
  const auto audio = recorder();
  auto camera = video(State::selected, "A001.mov");
  const auto later = clip(3725, 3800, "Closing thought");
  const auto earlier = clip(75.9, 102);
  // Listed out of time order to show the sorting. The last two pairs name an unknown clip and an
  // unknown video; they are dropped, so four entries give two lines.
  const std::vector<ProductionAudioCoverage::Covered> entries = {
      {later.id, camera.id}, {earlier.id, camera.id}, {Uuid::random(), camera.id}, {earlier.id, Uuid::random()}};
  const auto lines = ProductionAudioCoverage::details(entries, {later, earlier}, {audio, camera});
  ASSERT_EQ(lines.size(), 2u);
  // Times are cut down to whole seconds, not rounded: 75.9 prints as 0:01:15.
  EXPECT_EQ(lines[0], "Untitled (0:01:15\u20130:01:42) \u2014 not added: \u201CA001.mov\u201D plays this recording as its "
                      "sound and covers this stretch, so its clips carry this speech.");
  EXPECT_EQ(lines[1], "Closing thought (1:02:05\u20131:03:20) \u2014 not added: \u201CA001.mov\u201D plays this recording "
                      "as its sound and covers this stretch, so its clips carry this speech.");
  EXPECT_TRUE(ProductionAudioCoverage::details({}, {later}, {camera}).empty());
}

}  // namespace
}  // namespace dedava
