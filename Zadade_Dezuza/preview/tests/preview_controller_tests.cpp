// The preview controller over the real engine on generated files and the
// manual executor's virtual clock: frame-exact cues, a range that stops at
// its end, the texts of files that can't be played, the first of several
// sound tracks, and J playing backwards to the clip's start.
#include "async/job.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/tests/preview_test_media.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace dedava::dezuza {

namespace {

using namespace preview::testing;
using Controller = DezuzaPreviewController;

// Members are destroyed in reverse order: the controller goes first, then this struct's share of
// the engine, and last the rig that owns the executor the engine runs on. Keep the declarations in
// this order.
struct RealRig {
  EngineRig engineRig;
  std::shared_ptr<preview::LibavPreviewEngine> engine;
  std::unique_ptr<Controller> controller;

  RealRig() {
    preview::LibavPreviewEngineOptions options;
    // Play on the virtual clock waits for the decoder, so which frame is shown after an advance
    // doesn't depend on how fast the machine decodes.
    options.waitsForDecoding = true;
    engine = std::make_shared<preview::LibavPreviewEngine>(engineRig.main, engineRig.sound, options);
    controller = std::make_unique<Controller>(engine);
  }
  ManualMainExecutor& main() { return engineRig.main; }
  template <typename T>
  T run(Task<T> task) {
    // The operation runs as a job on the main executor, which makes progress just while it is
    // pumped. The extra run until idle lets jobs posted by the finished operation take effect
    // before a test looks at the controller.
    auto job = spawn(main(), std::move(task));
    EXPECT_TRUE(main().pumpUntil([&] { return job.isDone(); }, 60s)) << "the operation never ended";
    main().runUntilIdle();
    if constexpr (!std::is_void_v<T>) return job.result();
  }
  int shownFrame() const {
    auto frame = engine->currentFrame();
    // Frame numbers start at 0, so -1 can't be mistaken for a picture.
    return frame ? frameNumberOf(*frame) : -1;
  }
};

TEST(PreviewController, ACueShowsTheFrameOfItsTimeAndARangeStopsExactlyAtItsEnd) {
  RealRig rig;
  auto file = numberedH264();
  rig.run(rig.controller->cue(file, 3.0, std::nullopt));
  // The file has 30 frames a second, so 3.0 s is frame 90; its 200 frames last about 6.67 s.
  EXPECT_EQ(rig.shownFrame(), 90);
  EXPECT_EQ(rig.controller->position.get(), 3.0);
  EXPECT_NEAR(*rig.controller->currentDuration.get(), 200.0 / 30, 0.05);

  // At double speed the two seconds from 2 to 4 take one second of clock time. After 900 ms the
  // position is about 2 + 0.9 × 2 = 3.8 and play still runs; the next 300 ms go 200 ms past the
  // end.
  EXPECT_EQ(rig.controller->setPlaybackRate(2), std::nullopt);
  EXPECT_EQ(rig.run(rig.controller->playRange(file, 2, 4, std::nullopt)), Controller::RangePlaybackResult::started());
  rig.main().advance(900ms);
  EXPECT_TRUE(rig.controller->isPlaying.get());
  EXPECT_NEAR(rig.controller->position.get(), 3.8, 0.11);
  rig.main().advance(300ms);
  rig.main().runUntilIdle();
  EXPECT_FALSE(rig.controller->isPlaying.get());
  // Compared exactly, since play that overran would stand at about 4.4; frame 120 is 4 s × 30.
  EXPECT_EQ(rig.controller->position.get(), 4.0);
  EXPECT_EQ(rig.controller->forwardStops.get(), 1);
  EXPECT_EQ(rig.shownFrame(), 120);
  // Another second on the clock must not count the same stop twice.
  rig.main().advance(1s);
  EXPECT_EQ(rig.controller->forwardStops.get(), 1);
}

TEST(PreviewController, FilesThatCantBePlayedSayWhy) {
  dedava::testing::ScratchFolder folder("preview-texts");
  std::string noise(4096, '\0');
  // A fixed seed gives the same noise on every run, so the file can't turn into something playable
  // by chance.
  std::mt19937 random(5);
  for (auto& byte : noise) byte = static_cast<char>(random());
  auto garbage = folder.write("noise.mp4", noise);
  auto subtitles = folder.write("words.srt", "1\n00:00:00,000 --> 00:00:02,000\nHello\n\n");
  // A well-formed MP4 whose one stream is text: unlike the noise it is a real media file, but it
  // holds neither picture nor sound.
  auto subtitleOnly = dedava::testing::testMedia("subtitles-only.mp4", {"-i", subtitles.string(), "-c:s", "mov_text"});

  RealRig rig;
  auto missing = folder.path() / "Interview.mov";
  rig.run(rig.controller->cue(missing, 1, std::nullopt));
  EXPECT_EQ(rig.controller->lastError.get(),
            "Interview.mov is no longer at " + folder.path().string() +
                ", and its new place can't be found. Put it back there, reconnect its drive, or choose File › Locate "
                "Missing Recordings….");

  rig.run(rig.controller->cue(garbage, 1, std::nullopt));
  // An assertion, because the next lines dereference the text.
  ASSERT_TRUE(rig.controller->lastError.get());
  // rfind from position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(rig.controller->lastError.get()->rfind("The system player could not open this file: ", 0), 0u)
      << *rig.controller->lastError.get();

  rig.run(rig.controller->cue(subtitleOnly, 0, std::nullopt));
  EXPECT_EQ(rig.controller->lastError.get(), Controller::cannotPlayMessage);
  EXPECT_FALSE(rig.engine->currentItem());
}

// Zero crossings a second of the left channel of what was played.
double crossingsPerSecond(const std::vector<preview::SilentAudioOutput::Block>& blocks) {
  std::size_t crossings = 0, frames = 0;
  float previous = 0;
  for (const auto& block : blocks) {
    // Samples are interleaved in pairs, so a step of two stays on the left channel and counts one
    // frame.
    for (std::size_t i = 0; i < block.samples.size(); i += 2, ++frames) {
      float sample = block.samples[i];
      // Zero counts as positive, so silence adds no crossings. The previous sample is carried
      // across blocks, so a crossing at a block's edge is counted too.
      if ((previous < 0) != (sample < 0)) ++crossings;
      previous = sample;
    }
  }
  return frames ? crossings * 48000.0 / frames : 0;
}

// The tones would give 880, 3000 and 6000 crossings a second, so the wrong track falls far outside
// the tolerance of 30.
TEST(PreviewController, OfThreeSoundTracksOnlyTheFirstIsHeard) {
  auto file = dedava::testing::testMedia("three-tones.mkv",
                                         {"-f",   "lavfi",   "-i",   "color=gray:s=64x48:r=30:d=3",
                                          "-f",   "lavfi",   "-i",   "sine=frequency=440:sample_rate=48000:d=3",
                                          "-f",   "lavfi",   "-i",   "sine=frequency=1500:sample_rate=48000:d=3",
                                          "-f",   "lavfi",   "-i",   "sine=frequency=3000:sample_rate=48000:d=3",
                                          "-map", "0",       "-map", "1",
                                          "-map", "2",       "-map", "3",
                                          "-c:v", "libx264", "-c:a", "pcm_s16le"});
  RealRig rig;
  rig.run(rig.controller->playRange(file, 0.5, 2.5, std::nullopt));
  // Shorter than the two-second range, so the pause comes while sound is still playing.
  rig.main().advance(1500ms);
  rig.controller->pause();
  auto played = rig.engineRig.sound->played();
  ASSERT_FALSE(played.empty());
  EXPECT_NEAR(crossingsPerSecond(played), 880, 30) << "a 440 Hz tone crosses zero 880 times a second";
}

TEST(PreviewController, JPlaysBackwardsAndStopsAtTheClipsStart) {
  RealRig rig;
  auto file = numberedH264();
  rig.run(rig.controller->cue(file, 4.0, std::nullopt));
  std::vector<int> shown;
  auto token =
      rig.engine->observePresentations([&](const preview::FramePresentation&) { shown.push_back(rig.shownFrame()); });
  // Play starts at 4 s in a clip from 3 to 5 s and needs one second to reach its start; 1200 ms
  // goes past that, so the position of exactly 3.0 shows that it stopped there.
  EXPECT_EQ(rig.run(rig.controller->shuttleReverse(file, 3, 5, 4, std::nullopt)), Controller::ShuttleResult::started());
  rig.main().advance(1200ms);
  rig.main().runUntilIdle();
  EXPECT_FALSE(rig.controller->isPlaying.get());
  EXPECT_EQ(rig.controller->position.get(), 3.0);
  EXPECT_EQ(rig.controller->forwardStops.get(), 0);
  EXPECT_EQ(rig.shownFrame(), 90);
  // One second holds about 30 pictures. Without a least number the order check below would pass on
  // an empty list.
  ASSERT_GT(shown.size(), 20u);
  // Sorted when read from the back means that frame numbers never rise; a repeated frame is
  // allowed.
  EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend())) << "pictures ran backwards";
}

// Linux lists one entry for each thread of the process in this folder.
std::size_t processThreads() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(PreviewController, AControllerReleasedMidPlayLeavesNoWorkerThread) {
  // Counts are compared with those from before the rig, not with zero, as the process has threads
  // of its own.
  int before = preview::VideoDecodeWorker::liveThreads();
  std::size_t threadsBefore = processThreads();
  {
    RealRig rig;
    rig.run(rig.controller->playRange(flashClick(20), 1, 10, std::nullopt));
    rig.main().advance(500ms);
    // Shows that a worker was running, without which the final counts would prove nothing.
    EXPECT_GT(preview::VideoDecodeWorker::liveThreads(), before);
    rig.controller.reset();
    rig.engine.reset();
  }
  EXPECT_EQ(preview::VideoDecodeWorker::liveThreads(), before);
  EXPECT_EQ(processThreads(), threadsBefore) << "the engine's loader and decoders have all ended";
}

}  // namespace
}  // namespace dedava::dezuza
