// The real engine on generated files and the manual executor's clock: exact
// seeks, sample cursors, sound that starts at the target's sample, pictures
// and sound in step at 1× and 2×, around seeks and pauses and over a minute
// of a camera with its drifting production audio, a camera heard through a
// recorder's MP3 in step, and stops at end times;
// the engine's core ends on the main thread when a decoder's callback is in
// flight as the engine goes; pixels that are not square and HDR pictures are
// shown as their export shows them; a seek onto a seek point of the file's
// index where no decode can start shows ffmpeg's frame without a word of
// damage.
#include "preview/tests/preview_test_media.h"
#include "preview/video_sample_index.h"
#include "testsupport/captured_log.h"
#include "testsupport/false_seek_point_media.h"
#include "testsupport/shown_pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

namespace dedava::dezuza::preview {

namespace {

using namespace testing;

std::size_t expectedFrame(const std::vector<MediaTime>& times, const MediaTime& target) {
  auto after = std::upper_bound(times.begin(), times.end(), target);
  return after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin() - 1);
}

TEST(PreviewEngine, TwoHundredSeededSeeksShowTheFrameAtOrBeforeTheirTarget) {
  const std::filesystem::path files[] = {numberedH264(), numberedHEVC(), numberedVariableRate(), numberedLateStart()};
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto times = probedFrameTimes(file);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(numberedFrameCount));
    EngineRig rig;
    ASSERT_TRUE(rig.open({file}));
    std::mt19937 random(83);
    for (int seek = 0; seek < 200; ++seek) {
      std::size_t frame = random() % times.size();
      MediaTime target = times[frame];
      const char* where = "on";
      double micro = std::floor(target.seconds() * 1e6);
      if (seek % 3 == 1) {
        target = MediaTime{static_cast<std::int64_t>(std::ceil(target.seconds() * 1e6)) - 1, 1000000};
        where = "just before";
      } else if (seek % 3 == 2 && frame + 1 < times.size()) {
        target =
            MediaTime{static_cast<std::int64_t>((micro + std::floor(times[frame + 1].seconds() * 1e6)) / 2), 1000000};
        where = "between";
      }
      ASSERT_TRUE(rig.seek(target)) << "seek " << seek;
      EXPECT_EQ(rig.shownFrameNumber(), static_cast<int>(expectedFrame(times, target)))
          << "seek " << seek << " " << where << " frame " << frame << " at " << target.seconds();
      EXPECT_EQ(rig.engine->currentTime(), target);
    }
    ASSERT_TRUE(rig.seek(MediaTime::zero()));
    EXPECT_EQ(rig.shownFrameNumber(), 0) << "a time before the first frame shows the first frame";
  }
}

TEST(PreviewEngine, StepsForwardDecodeAtMostOneFrameAndEveryStepShowsItsFrame) {
  for (const auto& file : {numberedH264(), numberedHEVC(), numberedVariableRate()}) {
    SCOPED_TRACE(file.filename().string());
    const auto times = probedFrameTimes(file);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(numberedFrameCount));
    EngineRig rig;
    ASSERT_TRUE(rig.open({file}));
    // From a frame in the middle of a group of pictures, across the next keyframe (every 25 or 30 frames).
    std::size_t at = 10;
    ASSERT_TRUE(rig.seek(times[at]));
    EXPECT_EQ(rig.shownFrameNumber(), static_cast<int>(at));
    for (int step = 0; step < 40; ++step) {
      ++at;
      ASSERT_TRUE(rig.seek(times[at]));
      EXPECT_EQ(rig.shownFrameNumber(), static_cast<int>(at)) << "step to frame " << at;
      EXPECT_LE(rig.engine->statistics().framesDecodedForLastSeek, 1) << "step to frame " << at;
    }
    // A step back, a jump ahead within the group and a jump far ahead still show their frames.
    for (std::size_t frame : {at - 1, at + 5, at + 100, at + 99}) {
      ASSERT_TRUE(rig.seek(times[frame]));
      EXPECT_EQ(rig.shownFrameNumber(), static_cast<int>(frame));
    }
  }
}

TEST(PreviewEngine, SampleCursorsStepToTheProbedFrameTimes) {
  for (const auto& file : {numberedH264(), numberedVariableRate(), numberedLateStart()}) {
    SCOPED_TRACE(file.filename().string());
    auto probed = probedFrameTimes(file);
    auto index = VideoSampleIndex::read(file);
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->canProvideSampleCursors());
    ASSERT_EQ(index->times(), probed);
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{100}, probed.size() - 1}) {
      for (int step : {1, 2, -1, -2}) {
        auto cursor = index->makeSampleCursor(probed[at]);
        auto moved = cursor->stepInPresentationOrder(step);
        auto landed = std::clamp<std::int64_t>(static_cast<std::int64_t>(at) + step, 0, probed.size() - 1);
        EXPECT_EQ(moved, landed - static_cast<std::int64_t>(at));
        EXPECT_EQ(cursor->presentationTime(), probed[landed]);
      }
    }
    auto first = index->makeSampleCursor(MediaTime::zero());
    EXPECT_EQ(first->presentationTime(), probed.front());
    EXPECT_EQ(first->stepInPresentationOrder(-1), 0) << "nothing lies before the first frame";
  }
  EXPECT_FALSE(VideoSampleIndex::read(clickTrain())) << "a file without pictures has no picture track";
}

TEST(PreviewEngine, AfterASeekSoundStartsAtTheTargetsSample) {
  EngineRig rig;
  ASSERT_TRUE(rig.open({clickTrain()}));
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    auto targetSample = static_cast<std::int64_t>(random() % (48000 * 4));
    MediaTime target{targetSample, 48000};
    ASSERT_TRUE(rig.seek(target));
    rig.sound->forget();
    double started = rig.clockSeconds();
    rig.engine->setRate(1);
    rig.main.advance(300ms);
    rig.engine->pause();
    auto onsets = clickOnsets(rig.sound->played(), 0.5f);
    ASSERT_FALSE(onsets.empty());
    std::int64_t nextClick = (targetSample + 4799) / 4800 * 4800;
    double expected = started + static_cast<double>(nextClick - targetSample) / 48000;
    EXPECT_NEAR(onsets.front(), expected, 1.01 / 48000) << "seek to sample " << targetSample;
  }
}

// Flash presentation times and click play-out times, paired within `tolerance`.
void expectInStep(const std::vector<double>& flashes, const std::vector<double>& clicks, double tolerance,
                  std::size_t atLeast) {
  EXPECT_GE(flashes.size(), atLeast);
  EXPECT_EQ(flashes.size(), clicks.size());
  for (std::size_t i = 0; i < std::min(flashes.size(), clicks.size()); ++i) {
    EXPECT_NEAR(clicks[i], flashes[i], tolerance) << "flash " << i;
  }
}

// The clock times at which flashes were shown, each flash once.
struct FlashRecorder {
  std::vector<double> flashes;
  MediaTime last;
  ObservationToken token;
  explicit FlashRecorder(LibavPreviewEngine& engine) {
    token = engine.observePresentations([this, &engine](const FramePresentation& shown) {
      auto frame = engine.currentFrame();
      if (!frame || !isFlash(*frame) || shown.time == last) return;
      last = shown.time;
      flashes.push_back(secondsOf(shown.shownAt));
    });
  }
};

TEST(PreviewEngine, PicturesAndSoundStayInStepAtNormalAndDoubleSpeedAroundSeeksAndPauses) {
  for (double rate : {1.0, 2.0}) {
    SCOPED_TRACE(rate);
    EngineRig rig;
    ASSERT_TRUE(rig.open({flashClick(20)}));
    FlashRecorder recorder(*rig.engine);
    ASSERT_TRUE(rig.seek(*MediaTime::fromSeconds(0.5)));
    rig.engine->setRate(rate);
    rig.main.advance(std::chrono::milliseconds(static_cast<int>(3000 / rate)));  // flashes at 1, 2, 3
    rig.engine->pause();
    rig.main.advance(700ms);
    rig.engine->setRate(rate);                                                   // resumes at 3.5
    rig.main.advance(std::chrono::milliseconds(static_cast<int>(2000 / rate)));  // 4, 5
    ASSERT_TRUE(rig.seek(*MediaTime::fromSeconds(8.7)));                         // a seek while playing
    rig.main.advance(std::chrono::milliseconds(static_cast<int>(2500 / rate)));  // 9, 10, 11
    rig.engine->pause();
    rig.main.runUntilIdle();
    // Stretched sound keeps its clicks in place but quieter.
    expectInStep(recorder.flashes, clickOnsets(rig.sound->played(), 0.02f), 0.010, 8);
    EXPECT_EQ(rig.engine->statistics().framesLate, 0);
  }
}

TEST(PreviewEngine, ACameraWithDriftingProductionAudioStaysInStepForAMinute) {
  EngineRig rig;
  auto recorderFile = driftingRecorder();
  ASSERT_TRUE(rig.open({flashClick(61), ProductionAudioSource(std::nullopt, recorderFile, 2.5, 1e-4)}));
  FlashRecorder recorder(*rig.engine);
  ASSERT_TRUE(rig.seek(MediaTime::zero()));
  double started = rig.clockSeconds();
  rig.engine->setRate(1);
  rig.main.advance(60500ms);
  rig.engine->pause();
  auto clicks = clickOnsets(rig.sound->played());
  // Picture time p is heard at clock time started + p; its flash at the same.
  expectInStep(recorder.flashes, clicks, 0.001, 60);
  for (std::size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i] - started, static_cast<double>(i), 0.001);
}

// Recorders whose file's timeline starts at their encoder's delay (a
// libmp3lame MP3 starts 25 ms in at 44.1 kHz, 138 ms in at 8 kHz) are heard
// in step with the picture, as their fit counts recorder time from their
// first sound, and as a WAV is.
TEST(PreviewEngine, ACameraHeardThroughARecordersMP3StaysInStep) {
  const std::pair<std::string, std::filesystem::path> recorders[] = {
      {"MP3 at 44.1 kHz", burstRecorder("libmp3lame", 44100, ".mp3")},
      {"MP3 at 8 kHz", burstRecorder("libmp3lame", 8000, ".mp3")},
      {"WAV at 8 kHz", burstRecorder("pcm_s16le", 8000, ".wav")},
  };
  for (const auto& [what, file] : recorders) {
    SCOPED_TRACE(what);
    EngineRig rig;
    ASSERT_TRUE(rig.open({flashClick(10), ProductionAudioSource(std::nullopt, file, 2.5, 0)}));
    FlashRecorder recorder(*rig.engine);
    ASSERT_TRUE(rig.seek(*MediaTime::fromSeconds(0.5)));
    rig.engine->setRate(1);
    rig.main.advance(5000ms);  // flashes at 1 to 5
    rig.engine->pause();
    expectInStep(recorder.flashes, clickOnsets(rig.sound->played()), 0.002, 5);
  }
}

TEST(PreviewEngine, PlayStopsAtTheEndTimeOfItsDirectionWithThatFrameShown) {
  EngineRig rig;
  ASSERT_TRUE(rig.open({numberedH264()}));
  auto item = rig.engine->currentItem();
  int ends = 0;
  auto endToken = item->observeDidPlayToEnd([&] { ++ends; });
  ASSERT_TRUE(rig.seek(*MediaTime::fromSeconds(2)));
  item->setForwardPlaybackEndTime(*MediaTime::fromSeconds(5));
  rig.engine->setRate(2);
  rig.main.advance(1400ms);
  EXPECT_EQ(ends, 0);
  rig.main.advance(200ms);
  rig.main.runUntilIdle();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(rig.engine->rate(), 0);
  EXPECT_EQ(rig.engine->currentTime(), *MediaTime::fromSeconds(5));
  EXPECT_EQ(rig.shownFrameNumber(), 150);
  rig.main.advance(2s);
  EXPECT_EQ(ends, 1) << "one end notification";

  item->setForwardPlaybackEndTime(MediaTime::invalid());
  item->setReversePlaybackEndTime(*MediaTime::fromSeconds(2));
  ASSERT_TRUE(item->rateCapabilities().canPlayReverse);
  rig.engine->setRate(-1);
  rig.main.advance(2900ms);
  EXPECT_EQ(ends, 1);
  EXPECT_LT(rig.shownFrameNumber(), 65) << "pictures went backwards";
  rig.main.advance(200ms);
  rig.main.runUntilIdle();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(rig.engine->currentTime(), *MediaTime::fromSeconds(2));
  EXPECT_EQ(rig.shownFrameNumber(), 60);
}

// Play that never waits for decoding, as on a real clock: the clock stands
// until the pictures ahead are decoded, and they cover the same time of play
// at any speed, so that a decoder held up that long shows nothing late.
TEST(PreviewEngine, PlayStartsItsClockOnceThePicturesAheadCoverTheSameTimeAtAnySpeed) {
  const auto file = wideH264();
  for (double rate : {1.0, 2.0, 4.0}) {
    SCOPED_TRACE(rate);
    EngineRig rig(nullptr, false);
    ASSERT_TRUE(rig.open({file}));
    ASSERT_TRUE(rig.seek(MediaTime::zero()));
    std::vector<FramePresentation> shown;
    auto token = rig.engine->observePresentations([&](const FramePresentation& frame) { shown.push_back(frame); });
    rig.engine->setRate(rate);
    // The worker decodes on real time while the virtual clock stands.
    ASSERT_TRUE(rig.main.pumpUntil([&] { return !rig.engine->isWaitingToPlay(); }, 30s))
        << "play never started its clock";
    EXPECT_EQ(rig.engine->currentTime(), MediaTime::zero());
    const double started = rig.clockSeconds();
    // The look-ahead's time of play passes at once: the worker gets no real
    // time to decode more.
    rig.main.advance(std::chrono::milliseconds(static_cast<int>(VideoDecodeWorker::lookAheadSeconds * 1000)));
    const auto expectedFrames = static_cast<std::size_t>(std::lround(VideoDecodeWorker::lookAheadSeconds * rate * 30));
    ASSERT_EQ(shown.size(), expectedFrames);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const double due = (i + 1) / 30.0 / rate;
      EXPECT_NEAR(shown[i].time.seconds(), (i + 1) / 30.0, 1e-3) << "frame " << i + 1;
      EXPECT_NEAR(secondsOf(shown[i].shownAt) - started, due, 1e-3) << "frame " << i + 1;
    }
    EXPECT_EQ(rig.engine->statistics().framesLate, 0);
  }
}

TEST(PreviewEngine, ReleasingTheEngineMidPlayLeavesNoWorkerThread) {
  int before = VideoDecodeWorker::liveThreads();
  {
    EngineRig rig;
    ASSERT_TRUE(rig.open({flashClick(20)}));
    rig.engine->setRate(1);
    rig.main.advance(500ms);
    EXPECT_GT(VideoDecodeWorker::liveThreads(), before);
  }
  EXPECT_EQ(VideoDecodeWorker::liveThreads(), before);
}

// A main executor on a standing clock whose first job posted by another
// thread once armed is held inside post() until the test lets it go: a
// decoder thread caught inside its callback.
class HoldingExecutor final : public QueuedMainExecutor {
 public:
  SteadyClock::time_point now() const override { return {}; }
  WallClock::time_point wallNow() const override { return {}; }
  void post(std::function<void()> job) override {
    if (!isMainThread() && armed_.exchange(false)) {
      held_ = true;
      while (!released_) std::this_thread::sleep_for(1ms);
    }
    QueuedMainExecutor::post(std::move(job));
  }
  void arm() { armed_ = true; }
  bool isHolding() const { return held_; }
  void release() { released_ = true; }

 protected:
  bool timersFireWhileWaiting() const override { return false; }

 private:
  std::atomic<bool> armed_ = false, held_ = false, released_ = false;
};

// A silent output that notes the thread its engine's core let it go on.
class NotedOutput final : public AudioOutput {
 public:
  explicit NotedOutput(std::shared_ptr<std::atomic<std::thread::id>> endedOn) : endedOn_(std::move(endedOn)) {}
  ~NotedOutput() override { *endedOn_ = std::this_thread::get_id(); }
  Clock::duration leadTime() const override { return 40ms; }
  bool isAvailable() const override { return true; }
  void schedule(const float*, std::size_t, Clock::time_point) override {}
  void flush(Clock::time_point) override {}

 private:
  std::shared_ptr<std::atomic<std::thread::id>> endedOn_;
};

// The decoder thread tells the engine of a first picture while the engine
// goes: the tale is posted to the main thread and looked at there, so the
// decoder thread never holds the engine's core and the core (with the
// output it holds) ends on the main thread with the engine.
TEST(PreviewEngine, ADecoderCallbackInFlightAsTheEngineGoesLeavesTheCoreToTheMainThread) {
  HoldingExecutor main;
  auto endedOn = std::make_shared<std::atomic<std::thread::id>>();
  auto engine = std::make_unique<LibavPreviewEngine>(main, std::make_shared<NotedOutput>(endedOn));
  const PreviewCompletion<AssetLoad> loading = engine->loadAsset({numberedH264()});
  ASSERT_TRUE(main.pumpUntil([&] { return loading.isComplete(); }, 60s)) << "the engine never answered";
  const AssetLoad load = loading.peek().value_or(AssetLoad{});
  ASSERT_TRUE(load.isPlayable) << load.failureDescription;
  // The test holds the item, as a controller does: the decoder thread lives on past the engine.
  const std::shared_ptr<PreviewItem> item = engine->makeItem(load);
  main.arm();
  engine->replaceCurrentItem(item);
  const auto holding = std::chrono::steady_clock::now();
  while (!main.isHolding() && std::chrono::steady_clock::now() - holding < 60s) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(main.isHolding()) << "the decoder never told of its first picture";
  engine.reset();
  main.release();
  const auto ending = std::chrono::steady_clock::now();
  while (*endedOn == std::thread::id() && std::chrono::steady_clock::now() - ending < 30s) {
    std::this_thread::sleep_for(1ms);
  }
  main.pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(endedOn->load(), std::this_thread::get_id()) << "the engine's core ended on the decoder thread";
}

// The frame shown after a seek to the time.
std::shared_ptr<const VideoFrame> frameAt(EngineRig& rig, double seconds) {
  EXPECT_TRUE(rig.seek(*MediaTime::fromSeconds(seconds)));
  return rig.engine->currentFrame();
}

// Seeks that land on the packet libvpx's realtime mode flags as a key frame
// though its first frame refers to earlier pictures show the frame ffmpeg
// decodes from the start, and the clean file is not logged as damaged. Each
// seek goes back, so that none reads on from the one before.
TEST(PreviewEngine, ASeekPointThatIsNoKeyFrameShowsItsFrameWithoutAWordOfDamage) {
  const std::filesystem::path file = dedava::testing::realtimeVp9WithAFalseSeekPoint();
  dedava::testing::CapturedLog log;
  EngineRig rig;
  ASSERT_TRUE(rig.open({file}));
  struct Case {
    double asked;
    double shown;  // the time of the frame shown then
  };
  for (const Case& c : {Case{17.5, 17.474}, Case{17.2, 17.174}, Case{17.12, dedava::testing::falseSeekPointSeconds}}) {
    const auto frame = frameAt(rig, c.asked);
    ASSERT_TRUE(frame && !frame->isEmpty()) << "at " << c.asked;
    EXPECT_GE(dedava::testing::bgraPsnr(frame->bgra, dedava::testing::ffmpegFrameDecodedFromStart(
                                                         file, c.shown, frame->width, frame->height)),
              30.0)
        << "at " << c.asked;
  }
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("is damaged"), std::string::npos) << line;
  }
}

std::array<int, 3> rgbAt(const VideoFrame& frame, int x, int y) {
  const std::uint8_t* pixel = &frame.bgra[(std::size_t(y) * frame.width + x) * 4];
  return {pixel[2], pixel[1], pixel[0]};
}

TEST(PreviewEngine, NonSquarePixelsAreShownAtTheirWidth) {
  for (const auto& recording : dedava::testing::nonSquareRecordings()) {
    SCOPED_TRACE(recording.label);
    EngineRig rig;
    ASSERT_TRUE(rig.open({recording.file}));
    const auto frame = frameAt(rig, 5);
    ASSERT_TRUE(frame && !frame->isEmpty());
    EXPECT_NEAR(double(frame->width) / frame->height, double(recording.shownWidth) / recording.shownHeight, 0.01)
        << "the picture is shown " << frame->width << " x " << frame->height;
    const auto circle =
        dedava::testing::blobAround(frame->width / 2, int(frame->height * dedava::testing::circleCentreDown), 0, 0,
                                    frame->width, frame->height, 180, [&](int x, int y) {
                                      const auto c = rgbAt(*frame, x, y);
                                      return (std::max({c[0], c[1], c[2]}) + std::min({c[0], c[1], c[2]})) / 2;
                                    });
    EXPECT_NEAR(circle.roundness(), 1, 0.02) << "the circle is shown " << circle.width << " x " << circle.height;
  }
}

// What the engine shows of an HDR picture is what its export shows: the
// reference conversion, within a few levels.
TEST(PreviewEngine, HdrPicturesAreShownAsTheirExportShowsThem) {
  using dedava::testing::HdrTransfer;
  for (const HdrTransfer transfer : {HdrTransfer::hlg, HdrTransfer::pq}) {
    SCOPED_TRACE(dedava::testing::transferName(transfer));
    EngineRig rig;
    ASSERT_TRUE(rig.open({dedava::testing::hdrRecording(transfer)}));
    const auto frame = frameAt(rig, 3);
    ASSERT_TRUE(frame && !frame->isEmpty());
    ASSERT_EQ(frame->height, dedava::testing::hdrHeight);
    for (std::size_t band = 0; band < dedava::testing::hdrBands().size(); ++band) {
      const auto expected = dedava::testing::referenceSdr(transfer, band);
      const auto shown = rgbAt(*frame, frame->width / 2, dedava::testing::hdrBandRow(band));
      EXPECT_LE(dedava::testing::channelDistance(shown, expected), 3)
          << dedava::testing::hdrBands()[band].name << ": the preview shows " << dedava::testing::rgbText(shown)
          << " where the reference is " << dedava::testing::rgbText(expected);
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza::preview
