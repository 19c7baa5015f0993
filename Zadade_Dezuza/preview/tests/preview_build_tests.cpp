// The preview copy build with real ffmpeg on generated files: recordings
// that play as they are, six unnamed channels that get a copy and receipt, a
// confirmed copy reused by a second store with probes only, a missing
// recording with and without its receipt, a recording rewritten with the same
// bytes, trials driven by a probe that says no, cancel-all in the middle of a
// copy, progress reported while the store goes, a full disk, and a recorded
// hash that is no hash. The probe leaves no thread of its own running. The
// store's own sources are built into this program with the owner-thread
// checks on, in every build type, so a look at its lifetime from another
// thread stops the program.
#include "async/background_pool.h"
#include "async/lifetime.h"
#include "async/loop_executors.h"
#include "async/thread_census.h"
#include "preview/dezuza_preview_media_store.h"
#include "preview/playability_probe.h"
#include "preview/preview_copy_receipt.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = DezuzaPreviewMediaState;
using Services = DezuzaPreviewMediaStore::Services;
using Plan = Services::MakeRequest::Plan;

static_assert(Lifetime::checksOwnerThread, "this program is built with the owner-thread checks on");

// ffmpeg and ffprobe through wrappers that log each run into the file
// PREVIEW_RUN_LOG names (the test program points DEDAVA_TOOL_DIR at their
// folder; each test process logs to a file of its own).
fs::path runLog() { return std::getenv("PREVIEW_RUN_LOG"); }
int runsOf(const std::string& tool) {
  std::ifstream log(runLog());
  int runs = 0;
  for (std::string line; std::getline(log, line);) runs += line == tool;
  return runs;
}

class PreviewBuild : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    fs::path tools = std::getenv("DEDAVA_TOOL_DIR");
    fs::create_directories(tools);
    setenv("PREVIEW_RUN_LOG", (tools / ("runs-" + Uuid::random().text() + ".log")).c_str(), 1);
    for (std::string tool : {"ffmpeg", "ffprobe"}) {
      // Written aside and renamed: other test processes may be using the wrapper.
      fs::path partial = tools / (tool + "." + Uuid::random().text());
      std::ofstream wrapper(partial);
      wrapper << "#!/bin/sh\necho " << tool << " >> \"$PREVIEW_RUN_LOG\"\nexec /usr/bin/" << tool << " \"$@\"\n";
      wrapper.close();
      fs::permissions(partial, fs::perms::owner_all);
      fs::rename(partial, tools / tool);
    }
  }

 protected:
  dedava::testing::ScratchFolder folder{"preview-build"};
  ManualMainExecutor main;
  BackgroundPool background{2};
  fs::path cacheRoot = folder.path() / "cache";

  std::unique_ptr<DezuzaPreviewMediaStore> makeStore(Services services = Services::real()) {
    return std::make_unique<DezuzaPreviewMediaStore>(main, background, MediaCache::fixed(cacheRoot), services);
  }
  // Prepares and waits until the recording's state settles.
  State prepared(DezuzaPreviewMediaStore& store, const fs::path& recording, std::optional<std::string> hash = {}) {
    if (!hash && fs::exists(recording)) hash = MediaContentHash::compute(recording);
    store.prepare(recording, hash);
    EXPECT_TRUE(main.pumpUntil(
        [&] {
          auto state = store.state(recording);
          return state && state->kind != State::Kind::checking && state->kind != State::Kind::building &&
                 store.runningTasks() == 0;
        },
        120s))
        << "still " << (store.state(recording) ? store.state(recording)->name() : "none");
    return store.state(recording).value_or(State::checking());
  }
  fs::path copyIn(const fs::path& original, const std::string& name) {
    fs::path copy = folder.path() / name;
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  std::vector<fs::path> scratchFolders() {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cacheRoot / "preview", error)) {
      if (entry.path().filename().string().starts_with(".preview-build-")) found.push_back(entry.path());
    }
    return found;
  }
};

fs::path h264AAC() {
  return dedava::testing::testMedia("build-h264-aac.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=3", "-f",
                                                           "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=3",
                                                           "-c:v", "libx264", "-c:a", "aac", "-shortest"});
}
fs::path sixChannels() {
  return dedava::testing::testMedia(
      "build-six-channels.wav",
      {"-f", "lavfi", "-i", "aevalsrc='sin(440*2*PI*t)|0|0|0|0|0':s=48000:d=3", "-c:a", "pcm_s16le"});
}

// Probes decode one at a time, and nothing they start outlives them (a
// worker kept for the process's life would still run after main).
TEST(PlayabilityProbe, ProbesAtOnceAnswerAndLeaveNoThreadRunning) {
  const fs::path recording = h264AAC();
  const ThreadCensus before = ThreadCensus::take();
  std::atomic<int> playing = 0;
  {
    std::vector<std::jthread> probes;
    for (int i = 0; i < 3; ++i) {
      probes.emplace_back([&] { playing += EnginePlayabilityProbe::enginePlays(recording, true, true) ? 1 : 0; });
    }
  }
  EXPECT_EQ(playing, 3);
  const auto left = ThreadCensus::stillRunningSince(before, 5s);
  EXPECT_TRUE(left.empty()) << ThreadCensus::describe(left);
}

TEST_F(PreviewBuild, ARecordingThatPlaysAsItIsStaysTheOriginalWithNoScratchFolder) {
  auto store = makeStore();
  auto recording = copyIn(h264AAC(), "talk.mp4");
  EXPECT_EQ(prepared(*store, recording), State::original());
  EXPECT_EQ(store->playbackURL(recording), recording);
  EXPECT_TRUE(scratchFolders().empty());
}

TEST_F(PreviewBuild, SixUnnamedChannelsGetACopyWithAReceiptThatASecondStoreReusesWithProbesOnly) {
  auto recording = copyIn(sixChannels(), "field.wav");
  auto store = makeStore();
  State made = prepared(*store, recording);
  ASSERT_EQ(made.kind, State::Kind::ready) << made.message;
  EXPECT_TRUE(fs::exists(made.copy));
  auto receipt = DezuzaPreviewCacheProvenance::read(DezuzaPreviewCacheProvenance::receiptFile(made.copy));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->source, receiptIdentity(DezuzaFileIdentity::of(recording), recording));
  EXPECT_TRUE(scratchFolders().empty());

  int ffmpegRuns = runsOf("ffmpeg"), ffprobeRuns = runsOf("ffprobe");
  auto second = makeStore();
  EXPECT_EQ(prepared(*second, recording), State::ready(made.copy));
  EXPECT_EQ(runsOf("ffmpeg"), ffmpegRuns) << "no copy is made again";
  EXPECT_EQ(runsOf("ffprobe"), ffprobeRuns + 1);

  // Without the recording: the confirmed copy plays; without its receipt it can't be confirmed and stays.
  auto hash = MediaContentHash::compute(recording);
  fs::rename(recording, folder.path() / "away.wav");
  auto third = makeStore();
  EXPECT_EQ(prepared(*third, recording, hash), State::ready(made.copy));
  fs::remove(DezuzaPreviewCacheProvenance::receiptFile(made.copy));
  auto fourth = makeStore();
  EXPECT_EQ(prepared(*fourth, recording, hash),
            State::failed("The preview copy can't be confirmed as this recording, and the original is missing at " +
                          recording.string() + ". Reconnect the original and click Try Again."));
  EXPECT_TRUE(fs::exists(made.copy));
}

TEST_F(PreviewBuild, ARecordingRewrittenWithTheSameBytesGetsANewCopy) {
  auto recording = copyIn(sixChannels(), "field.wav");
  auto store = makeStore();
  State made = prepared(*store, recording);
  ASSERT_EQ(made.kind, State::Kind::ready) << made.message;
  auto copyBefore = DezuzaFileIdentity::of(made.copy);
  int ffmpegRuns = runsOf("ffmpeg");
  std::this_thread::sleep_for(20ms);
  fs::remove(recording);
  copyIn(sixChannels(), "field.wav");
  EXPECT_EQ(prepared(*store, recording), State::ready(made.copy));
  EXPECT_GT(runsOf("ffmpeg"), ffmpegRuns);
  EXPECT_NE(DezuzaFileIdentity::of(made.copy), copyBefore);
}

TEST_F(PreviewBuild, AProbeThatSaysNoDrivesTheTrialsToAConversion) {
  auto services = Services::real();
  std::vector<std::string> asked;
  std::vector<Plan> made;
  auto realPlayability = services.playability;
  services.playability = [&](const fs::path& file, bool needsVideo, bool needsAudio) {
    asked.push_back(file.filename().string());
    return file.filename().string().ends_with(".partial.mp4") && realPlayability(file, needsVideo, needsAudio);
  };
  auto realMake = services.makeCopy;
  services.makeCopy = [&](const Services::MakeRequest& request, const std::stop_token& stop) {
    made.push_back(request.plan);
    realMake(request, stop);
  };
  auto recording = copyIn(h264AAC(), "talk.mp4");
  auto store = makeStore(services);
  State result = prepared(*store, recording);
  ASSERT_EQ(result.kind, State::Kind::ready) << result.message;
  EXPECT_EQ(made, (std::vector<Plan>{Plan::rewrap, Plan::copyVideo, Plan::convert}));
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "talk.mp4");
  EXPECT_TRUE(asked[1].starts_with("probe-"));
  EXPECT_TRUE(asked[3].ends_with(".partial.mp4"));
}

TEST_F(PreviewBuild, CancelAllInTheMiddleOfACopyLeavesNothingBehind) {
  auto services = Services::real();
  std::atomic<bool> writing = false;
  services.makeCopy = [&](const Services::MakeRequest& request, const std::stop_token& stop) {
    if (request.durationLimit) return;  // trials "succeed" without a file: they don't play
    std::ofstream(request.output) << "half a copy";
    writing = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    throw CancelledError();
  };
  auto recording = copyIn(sixChannels(), "field.wav");
  auto store = makeStore(services);
  store->prepare(recording, MediaContentHash::compute(recording));
  ASSERT_TRUE(main.pumpUntil([&] { return writing.load(); }, 60s));
  ASSERT_EQ(scratchFolders().size(), 1u);
  store->cancelAll();
  EXPECT_TRUE(main.pumpUntil([&] { return scratchFolders().empty(); }, 30s)) << "no scratch folder and no partial";
  main.runUntilIdle();
  EXPECT_TRUE(store->states.get().empty());
  EXPECT_FALSE(store->isBuildSlotHeld()) << "the slot was given back";
}

// A copy waiting for another recording's build slot answers a stop at once,
// whether the session cancels everything or the store itself goes away; a
// stopped turn is passed over when the slot is given back.
TEST_F(PreviewBuild, ACopyWaitingForTheSlotEndsWhenStoppedOrWhenTheStoreGoes) {
  for (const bool storeGoes : {false, true}) {
    SCOPED_TRACE(storeGoes ? "the store goes" : "cancel-all");
    auto services = Services::real();
    services.makeCopy = [](const Services::MakeRequest&, const std::stop_token&) {};  // trials leave no file
    auto recording = copyIn(sixChannels(), storeGoes ? "gone.wav" : "stopped.wav");
    auto store = makeStore(services);
    const auto otherCopy = store->acquireBuildSlot();
    store->prepare(recording, MediaContentHash::compute(recording));
    ASSERT_TRUE(main.pumpUntil(
        [&] {
          const auto state = store->state(recording);
          return state && state->label == DezuzaPreviewMediaStore::waitingLabel;
        },
        60s));
    ASSERT_EQ(scratchFolders().size(), 1u);
    if (storeGoes) {
      store.reset();
    } else {
      store->cancelAll();
    }
    EXPECT_TRUE(main.pumpUntil([&] { return scratchFolders().empty(); }, 30s)) << "the waiting task is still suspended";
    if (store) {
      store->releaseBuildSlot();
      EXPECT_FALSE(store->isBuildSlotHeld()) << "the stopped turn was given the slot";
    }
  }
}

// ffmpeg reports a copy's progress on a thread of its own: each report is
// looked at on the main thread, where a store gone meanwhile is seen gone,
// never on the reporting thread. The store goes while one report waits on
// the main thread and before the next is made; nothing of it is touched
// (this program's store stops at a look at its lifetime from the wrong
// thread, and the sanitizers at a touch of the gone store). The store's
// states are watched too: a report shown on the reporting thread is seen
// there.
TEST_F(PreviewBuild, ProgressReportedWhileTheStoreGoesIsLookedAtOnTheMainThreadOnly) {
  auto services = Services::real();
  std::atomic<bool> firstShown = false, secondMade = false, storeGone = false, ended = false;
  std::atomic<std::thread::id> reportingThread;
  const auto waitFor = [](const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::sleep_for(1ms);
  };
  services.makeCopy = [&](const Services::MakeRequest& request, const std::stop_token&) {
    if (request.durationLimit) return;  // trials "succeed" without a file: they don't play
    reportingThread = std::this_thread::get_id();
    request.progress(0.4);
    waitFor(firstShown);
    request.progress(0.6);
    secondMade = true;
    waitFor(storeGone);
    request.progress(0.8);
    ended = true;
    throw CancelledError();
  };
  auto recording = copyIn(sixChannels(), "field.wav");
  auto store = makeStore(services);
  const auto mainThread = std::this_thread::get_id();
  std::atomic<int> shownElsewhere = 0;
  const ObservationToken watch = store->states.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange && std::this_thread::get_id() != mainThread) ++shownElsewhere;
  });
  store->prepare(recording, MediaContentHash::compute(recording));
  ASSERT_TRUE(main.pumpUntil(
      [&] {
        const auto state = store->state(recording);
        return state && state->kind == State::Kind::building && state->fraction == 0.4;
      },
      60s))
      << "the first report is shown";
  EXPECT_NE(reportingThread.load(), std::this_thread::get_id());
  EXPECT_EQ(shownElsewhere.load(), 0) << "a report was shown on the thread that made it";
  firstShown = true;
  waitFor(secondMade);  // its report waits on the main thread, unserved
  store.reset();
  storeGone = true;
  EXPECT_TRUE(main.pumpUntil([&] { return ended.load() && scratchFolders().empty(); }, 30s))
      << "the copy ended and its scratch folder went";
  main.runUntilIdle();
  EXPECT_EQ(shownElsewhere.load(), 0) << "a report was shown on the thread that made it";
}

TEST_F(PreviewBuild, AFullDiskAndAHashThatIsNoHashFailCleanly) {
  auto services = Services::real();
  services.makeCopy = [](const Services::MakeRequest& request, const std::stop_token&) {
    if (request.durationLimit) return;
    throw std::system_error(ENOSPC, std::generic_category(), "Impossible d'écrire");
  };
  auto recording = copyIn(sixChannels(), "field.wav");
  auto store = makeStore(services);
  EXPECT_EQ(prepared(*store, recording),
            State::failed("There was no space left on the disk that holds this recording while the preview copy was "
                          "being written. Free up space and click Try Again."));
  EXPECT_TRUE(scratchFolders().empty());

  auto missing = folder.path() / "gone.mov";
  auto clean = makeStore();
  State refused = prepared(*clean, missing, "../x");
  ASSERT_EQ(refused.kind, State::Kind::failed);
  EXPECT_TRUE(refused.message.starts_with("Couldn't make a preview copy: ")) << refused.message;
}

}  // namespace
}  // namespace dedava::dezuza
