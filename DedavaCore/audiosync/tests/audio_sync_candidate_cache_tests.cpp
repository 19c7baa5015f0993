/*
 * Tests how feature builds are shared, cancelled, cached and reported, mostly with real decoding
 * of generated recordings. A gate in front of the decoder holds a build still, so that callers can
 * join or cancel at a known moment instead of racing it. Other tests feed the build made-up
 * samples and errors, or a file shorter than its header says. One kills a child process in the
 * middle of a build to see what the cleanup of temporary audio removes, and the last checks which
 * file changes alter a fingerprint.
 */
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_dsp.h"
#include "foundation/locations.h"
#include "media/source_audio.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Cache = AudioSyncCandidateCache;

// Ten minutes of pink noise with sparse clicks, 16 kHz mono.
fs::path tenMinuteRecording() {
  // normalize=0 keeps amix from turning its inputs down, so the clicks keep their level of 0.7
  // above the noise.
  return testing::testMedia("cache-ten-minutes.wav",
                            {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.1:sample_rate=16000:seed=5:d=600",
                             "-f", "lavfi", "-i", "aevalsrc='if(lt(random(0),0.0005),0.7,0)':s=16000:d=600",
                             "-filter_complex", "[0][1]amix=inputs=2:normalize=0", "-ac", "1", "-c:a", "pcm_s16le"});
}

// Wraps the real decoder: counts builds (streamed reads) and holds every
// build until the gate opens.
struct GatedDecoder {
  // Guards isOpen and builds. The one condition variable serves both directions: a build announces
  // its arrival, and the test announces that the gate has opened.
  std::mutex mutex;
  std::condition_variable changed;
  bool isOpen = true;
  int builds = 0;

  // The returned decoder keeps a pointer to this object, which must therefore outlive whatever
  // uses it; the real decoder is copied into the callbacks. Range reads pass straight through,
  // neither counted nor held.
  AudioSyncDecoder decoder() {
    const AudioSyncDecoder real = AudioSyncDecoder::ffmpeg();
    return AudioSyncDecoder(
        [this, real](const fs::path& file, int rate, const AudioSyncDecoder::SampleSink& sink,
                     const std::stop_token& stop) {
          {
            std::unique_lock lock(mutex);
            ++builds;
            changed.notify_all();
            // The wait does not look at the stop token, so a cancelled build stays here until the
            // gate opens and meets its cancellation afterwards. The lock ends with this block:
            // held during the decoding, it would block buildCount and setOpen for as long as that
            // takes.
            changed.wait(lock, [&] { return isOpen; });
          }
          real.stream(file, rate, sink, stop);
        },
        [real](const fs::path& file, const std::vector<AudioSyncDecoder::SampleRange>& ranges, int rate,
               const std::stop_token& stop) { return real.ranges(file, ranges, rate, stop); });
  }
  void setOpen(bool open) {
    std::lock_guard lock(mutex);
    isOpen = open;
    changed.notify_all();
  }
  int buildCount() {
    std::lock_guard lock(mutex);
    return builds;
  }
  // Waits up to a minute for the build thread to reach the gate.
  void waitForBuilds(int count) {
    std::unique_lock lock(mutex);
    // The wait ends at count or more, but the assertion wants the exact number, so a surplus build
    // fails too. As the count runs over the decoder's whole life, earlier builds are included.
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return builds >= count; });
    ASSERT_EQ(builds, count);
  }
};

// Waits up to a minute: on a loaded machine a caller's thread may start late.
void waitForWaiters(const Cache& cache, const Cache::Recording& recording, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls, as the cache offers the number of waiters but no signal here. A failed assertion below
  // leaves just this helper; the calling test goes on.
  while (cache.inFlightWaiters(recording) != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(cache.inFlightWaiters(recording), count);
}

class CandidateCacheOnTenMinutes : public ::testing::Test {
 protected:
  // The order of the members matters, since they are destroyed in reverse: the cache goes first,
  // then the decoder its callbacks point to, and the folder with the recording last.
  testing::ScratchFolder scratch;
  fs::path file;
  Cache::Recording recording;
  GatedDecoder decoder;
  std::unique_ptr<Cache> cache;

  void SetUp() override {
    file = scratch.path() / "session-recorder.wav";
    // A copy, so that a test can change the modification time without touching the recording that
    // other tests use too.
    fs::copy_file(tenMinuteRecording(), file);
    recording = {Uuid::random(), file, 600.0};
    cache = std::make_unique<Cache>(AudioOnsetCorrelator::Config{}, decoder.decoder());
  }

  // Two callers join one build while the gate is closed; each may be cancelled.
  std::pair<Cache::FeatureBuildResult, Cache::FeatureBuildResult> twoCallers(bool cancelFirst, bool cancelSecond,
                                                                            std::vector<std::string>* progress) {
    // The gate must close before the first request. Otherwise the build could finish before the
    // second caller arrives, who would then get a cached result instead of joining. For the same
    // reason the gate opens after both waiters have been counted and the cancellations requested.
    // waitForBuilds(1) also means that this helper must be the first to use the fixture's decoder.
    decoder.setOpen(false);
    std::stop_source first, second;
    auto one = std::async(std::launch::async, [&] {
      return cache->features(recording, [progress](const std::string& line) { if (progress) progress->push_back(line); },
                             first.get_token());
    });
    waitForWaiters(*cache, recording, 1);
    // Held at the gate, so that a cancellation meets a build already reading.
    decoder.waitForBuilds(1);
    auto two = std::async(std::launch::async, [&] {
      return cache->features(recording, [](const std::string&) { ADD_FAILURE() << "a joining caller was told progress"; },
                             second.get_token());
    });
    waitForWaiters(*cache, recording, 2);
    if (cancelFirst) first.request_stop();
    if (cancelSecond) second.request_stop();
    decoder.setOpen(true);
    // Both futures are collected before the stop sources and the captured references go out of
    // scope. The progress lines are complete by then, so the caller can read them without a lock.
    return {one.get(), two.get()};
  }
};

TEST_F(CandidateCacheOnTenMinutes, ConcurrentRequestsShareOneBuildAndHitsDecodeNothing) {
  std::vector<std::string> progress;
  auto [one, two] = twoCallers(false, false, &progress);
  EXPECT_EQ(decoder.buildCount(), 1);
  ASSERT_TRUE(one.features);
  ASSERT_TRUE(two.features);
  // Compares the contents and not the pointers.
  EXPECT_EQ(*one.features, *two.features);
  EXPECT_FALSE(one.interrupted);
  EXPECT_TRUE(one.coverage.reachedEnd);
  EXPECT_EQ(one.coverage.failureReason, std::nullopt);
  EXPECT_EQ(one.coverage.expectedDuration, 600.0);
  EXPECT_NEAR(one.coverage.indexedThrough, 600.0, 0.05);
  EXPECT_EQ(one.coverage.sourceMediaPath, file.string());
  // 600 s at 100 frames a second are 60000 frames; the tolerance allows for the few at the end
  // that lack a full window.
  EXPECT_NEAR(static_cast<double>(one.features->frameCount), 60000, 5);
  EXPECT_EQ(progress, (std::vector<std::string>{"session-recorder.wav chunk 1/4", "session-recorder.wav chunk 2/4",
                                                "session-recorder.wav chunk 3/4", "session-recorder.wav chunk 4/4",
                                                "session-recorder.wav chunk 4/4 done"}));
  // The cost charged to the cache is 4 bytes for each value plus a fixed 64.
  EXPECT_EQ(cache->residentBytes(), 4 * static_cast<std::int64_t>(one.features->values.size()) + 64);

  auto hit = cache->features(recording);
  ASSERT_TRUE(hit.features);
  EXPECT_EQ(*hit.features, *one.features);
  EXPECT_EQ(decoder.buildCount(), 1);

  // A new modification time is a new recording.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  // The audio itself is unchanged, so the second build must run and yet give equal features.
  auto rebuilt = cache->features(recording);
  EXPECT_EQ(decoder.buildCount(), 2);
  ASSERT_TRUE(rebuilt.features);
  EXPECT_EQ(*rebuilt.features, *one.features);
}

TEST_F(CandidateCacheOnTenMinutes, OneCancelledWaiterDoesNotStopTheBuild) {
  auto [one, two] = twoCallers(true, false, nullptr);
  // The cancelled caller gets the complete result as well: its request ends its interest, not the
  // work that the other one still waits for.
  for (const auto& result : {one, two}) {
    EXPECT_FALSE(result.interrupted);
    EXPECT_TRUE(result.coverage.reachedEnd);
    EXPECT_TRUE(result.features);
  }
  // The count is taken before the next request and compared after it, which shows that the result
  // came from the cache.
  const int builds = decoder.buildCount();
  EXPECT_TRUE(cache->features(recording).features);
  EXPECT_EQ(decoder.buildCount(), builds);  // cached
}

TEST_F(CandidateCacheOnTenMinutes, TwoCancelledWaitersStopItAndNothingIsCached) {
  auto [one, two] = twoCallers(true, true, nullptr);
  for (const auto& result : {one, two}) {
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.coverage.failureReason, "cancelled");
    EXPECT_FALSE(result.coverage.reachedEnd);
  }
  // A partial result in the cache would be served to later callers as if it were whole. The
  // request below must therefore start a second build, and that one must not inherit the earlier
  // cancellation.
  EXPECT_EQ(cache->residentBytes(), 0);
  EXPECT_EQ(decoder.buildCount(), 1);
  auto next = cache->features(recording);
  EXPECT_EQ(decoder.buildCount(), 2);
  EXPECT_TRUE(next.coverage.reachedEnd);
  EXPECT_FALSE(next.interrupted);
}

// A WAV whose header claims a minute while it holds 20.48 s: whole packets of
// ffmpeg's WAV reader (a cut inside a packet is read as a corrupt packet).
fs::path overstatedWAV(const fs::path& folder) {
  fs::path wav = folder / "short.wav";
  fs::copy_file(testing::testMedia("cache-twenty-seconds-whole-packets.wav",
                                   {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.1:sample_rate=16000:seed=3:d=20.48",
                                    "-ac", "1", "-c:a", "pcm_s16le", "-bitexact"}),
                wav);
  // Opened for both reading and writing, which overwrites bytes in place; opening for output alone
  // would empty the file.
  std::fstream stream(wav, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(stream)), {});
  auto data = bytes.find("data");
  // Not an ASSERT, because those return without a value and this function has to return a path.
  EXPECT_NE(data, std::string::npos);
  const std::uint32_t claimed = 16000 * 2 * 60;  // one minute of 16-bit mono
  // The size field follows the four letters of the chunk's name. It is little-endian, so
  // 1,920,000, or 0x1D4C00, is written as 00 4C 1D 00.
  stream.seekp(static_cast<std::streamoff>(data + 4));
  for (int i = 0; i < 4; ++i) stream.put(static_cast<char>((claimed >> (8 * i)) & 0xFF));
  return wav;
}

TEST(CandidateCache, AnOverstatedLengthIsReadAsFarAsItGoes) {
  testing::ScratchFolder scratch;
  fs::path wav = overstatedWAV(scratch.path());
  Cache cache;
  auto result = cache.features({Uuid::random(), wav, 60.0});
  ASSERT_TRUE(result.features) << result.coverage.failureReason.value_or("no failure");
  EXPECT_FALSE(result.interrupted);
  // Stopping short is not an error: the features are there and no failure is given, but reachedEnd
  // stays false, and the message below is built from that coverage. It shows 20.48 s as 0:20.
  EXPECT_FALSE(result.coverage.reachedEnd);
  EXPECT_EQ(result.coverage.failureReason, std::nullopt);
  EXPECT_NEAR(result.coverage.indexedThrough, 20.48, 0.01);
  EXPECT_EQ(AudioSourceSyncResolver::rejectionReason("No recording matched.", {result.coverage}),
            "No recording matched. short.wav only indexed to 0:20 (stopped short of its 1:00 duration), so it was "
            "not tested.");
}

std::vector<float> noise(std::size_t count) {
  std::mt19937 generator(4);
  std::normal_distribution<float> distribution(0, 0.1f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}

TEST(CandidateCache, BuildOutcomesWithoutAudio) {
  struct Case {
    const char* what;
    double duration;
    AudioSyncDecoder::SampleExtractor extractor;
    // An exponent of two, as in 2^8 points; -1 lets all plans succeed.
    int fftPlanFailing = -1;
    bool hasFeatures, interrupted, reachedEnd;
    std::optional<std::string> failure;
  };
  auto nothing = [](const fs::path&, double, double, int, const std::stop_token&) { return std::vector<float>{}; };
  // 80000 samples are five seconds at 16 kHz. Any read that starts later gets nothing, which is
  // how a build sees the end of the audio.
  auto fiveSeconds = [](const fs::path&, double start, double, int, const std::stop_token&) {
    return start == 0 ? noise(80000) : std::vector<float>{};
  };
  // The return type has to be written out: a body that just throws would be deduced as void and
  // would not fit the extractor.
  auto failing = [](const fs::path&, double, double, int, const std::stop_token&) -> std::vector<float> {
    throw std::runtime_error("ffmpeg could not open lav.wav");
  };
  // With a known length, an empty read means that the audio fell short. With an unknown one, given
  // as 0 or NaN, it marks the end, so reachedEnd is true even when nothing was decoded. Thrown
  // errors instead set interrupted and put "decode error: " before their text.
  const Case cases[] = {
      {"known length, nothing decoded", 30, nothing, -1, false, false, false,
       "decoded no samples before expected duration"},
      {"unknown length, nothing decoded", 0, nothing, -1, false, false, true, "no audio frames decoded"},
      {"unknown length, five seconds", std::nan(""), fiveSeconds, -1, true, false, true, std::nullopt},
      {"the decoder throws", 30, failing, -1, false, true, false, "decode error: ffmpeg could not open lav.wav"},
      {"an FFT plan fails", 30, fiveSeconds, 8, false, true, false,
       "decode error: The FFT library could not plan a double-precision transform of 2^8 points."},
  };
  AudioOnsetCorrelator::Config config;
  // 256 is 2^8, the size that the last case makes fail.
  config.fftSize = 256;
  for (const auto& c : cases) {
    AudioSyncDSP::failFFTPlansForTesting(c.fftPlanFailing);
    auto result = Cache::buildFeatures(Uuid::random(), "/session/lav.wav", c.duration, config, {}, c.extractor, {});
    // Reset at once, as the setting would otherwise carry over into the next case and later tests.
    AudioSyncDSP::failFFTPlansForTesting(-1);
    EXPECT_EQ(result.features != nullptr, c.hasFeatures) << c.what;
    EXPECT_EQ(result.interrupted, c.interrupted) << c.what;
    EXPECT_EQ(result.coverage.reachedEnd, c.reachedEnd) << c.what;
    EXPECT_EQ(result.coverage.failureReason, c.failure) << c.what;
  }
}

// A program killed while it matches leaves the audio its build kept in the
// private temporary folder; the sweep the program runs at its start removes
// it. The child is the cache of the program itself, reading a recording.
TEST(CandidateCache, TheStartupSweepRemovesTheAudioOfABuildWhoseProgramWasKilled) {
  // Made before the fork, so that the child has nothing to do but read it and the kill cannot
  // leave a half-written recording for other tests.
  const fs::path recording = tenMinuteRecording();
  const fs::path folder = Locations::privateTemporary();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    // The child leaves through _exit, which skips the exit handlers and stream buffers it
    // inherited from the test program.
    Cache::shared().features({Uuid::random(), recording, 600.0});
    ::_exit(0);
  }
  // Killed once its kept audio holds a few seconds.
  const std::string prefix = std::string(SourceAudio::artifactNamePrefix) + std::to_string(child) + "-";
  std::optional<fs::path> kept;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!kept && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    // The error_code overload turns a folder that cannot be opened into an empty listing, and the
    // loop tries again. The prefix contains the child's process id, so the audio of other
    // processes is not mistaken for its own.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().starts_with(prefix) && entry.file_size(ignored) > 4 * 16000 * 4)
        kept = entry.path();
    }
    if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  // The child is killed and reaped before the other assertions, so a failure among them leaves no
  // process behind. A child that had finished on its own would have exited normally, and the check
  // of the signal would fail the test, since nothing would have been orphaned.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(kept) << "the build kept no audio in " << folder;
  ASSERT_TRUE(WIFSIGNALED(status)) << "the build ended before it was killed";
  ASSERT_TRUE(fs::exists(*kept));

  SourceAudio::removeOrphanedArtifacts(folder);
  EXPECT_FALSE(fs::exists(*kept)) << *kept << " was left behind";
}

TEST(CandidateCache, FingerprintSeesEveryRewrite) {
  testing::ScratchFolder scratch;
  fs::path file = scratch.path() / "take.wav";
  EXPECT_EQ(Cache::fingerprint(file), "?");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // fingerprint is taken.
  std::ofstream(file) << "first";
  const std::string first = Cache::fingerprint(file);
  // Rewritten in place at the same size within the same second.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // All the texts written here have five bytes, so the size cannot tell the versions apart.
  std::ofstream(file) << "again";
  const std::string rewritten = Cache::fingerprint(file);
  EXPECT_NE(rewritten, first);
  // Replaced by another file with the same size and modification time.
  fs::path other = scratch.path() / "other.wav";
  std::ofstream(other) << "third";
  fs::last_write_time(other, fs::last_write_time(file));
  const std::string before = Cache::fingerprint(file);
  // Size and modification time now agree with the replaced file, so the fingerprint has to draw on
  // something else that differs between the two files.
  fs::rename(other, file);
  EXPECT_NE(Cache::fingerprint(file), before);
}

}  // namespace
}  // namespace dedava
