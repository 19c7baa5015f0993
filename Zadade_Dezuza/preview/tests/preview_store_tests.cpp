// The preview media store with a stand-in build and hash on the manual
// executor: one task per standardized URL, retries, cancel-all, presence
// rechecks, the build slot's order and progress.
#include "async/loop_executors.h"
#include "preview/dezuza_preview_media_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using State = DezuzaPreviewMediaState;
using Availability = DezuzaRecordingAvailability;

// Runs a store on one manual executor, so work it queues waits for settle() and a test can look at
// the state between a call and its outcome. A build notes its source in built, then runs the
// script filed under that path, or ends at once when there is none. The callbacks keep a pointer
// to the rig, which must therefore stay at its address.
struct StoreRig {
  dedava::testing::ScratchFolder folder{"preview-store"};
  ManualMainExecutor main;
  std::vector<fs::path> built;
  std::map<fs::path, std::function<Task<void>(DezuzaPreviewMediaStore&, fs::path, Uuid)>> scripts;
  // Read afresh on each bookmark lookup, so a test can change the answer between two rechecks.
  // Empty means the bookmark leads nowhere.
  std::optional<AppModel::BookmarkedLocation> bookmarkLeadsTo;
  // Declared last so that it is destroyed first: its callbacks use the executor, the scripts and
  // the bookmark answer above.
  std::unique_ptr<DezuzaPreviewMediaStore> store;

  StoreRig() {
    auto services = DezuzaPreviewMediaStore::Services::real();
    // The hash follows from the bytes: a file holding "m" hashes to "hash of m", the string the
    // tests pass as the known hash.
    services.contentHash = [](const fs::path& file) { return "hash of " + dedava::testing::fileContents(file); };
    services.bookmarkedLocation = [this](const DezuzaPreviewMediaStore::Bookmark&) { return bookmarkLeadsTo; };
    auto build = [this](DezuzaPreviewMediaStore& target, fs::path source, std::optional<std::string>,
                        Uuid generation) -> Task<void> {
      built.push_back(source);
      // Looked up with find, because operator[] would insert an empty function, and calling that
      // throws.
      auto script = scripts.find(source);
      if (script == scripts.end()) return nothing();
      return script->second(target, source, generation);
    };
    store = std::make_unique<DezuzaPreviewMediaStore>(main, main, MediaCache::fixed(folder.path() / "cache"), services,
                                                      build);
  }
  static Task<void> nothing() { co_return; }
  fs::path file(const std::string& name, const std::string& bytes) { return folder.write(name, bytes); }
  void settle() { main.runUntilIdle(); }
  std::optional<State> state(const fs::path& file) { return store->state(file); }
  // Expects the recheck itself to have finished, not a build it may have started, which can still
  // be waiting on a gate.
  void recheck(const fs::path& file) {
    auto job = spawn(main, store->recheckPresence(file));
    settle();
    EXPECT_TRUE(job.isDone());
  }
};

// The path and state are taken by value so that they live in the coroutine's frame. The store is a
// reference and must outlive the task.
Task<void> settleAs(DezuzaPreviewMediaStore& store, fs::path source, State state) {
  store.setState(source, std::move(state));
  co_return;
}

TEST(PreviewMediaStore, OneTaskPerRecordingWhateverItsSpelling) {
  StoreRig rig;
  auto recording = rig.file("talk.mov", "talk");
  // The folder "sub" is never created, so "sub/.." has to be collapsed without its existing on
  // disk.
  auto dotted = rig.folder.path() / "sub" / ".." / "." / "talk.mov";
  rig.store->prepare(dotted, "hash of talk");
  rig.store->prepare(recording, "hash of talk");
  // Checked before settling: prepare sets the state itself, and the plain spelling finds what the
  // dotted one started.
  EXPECT_EQ(rig.state(recording), State::checking());
  rig.settle();
  EXPECT_EQ(rig.built, std::vector<fs::path>{recording});
  EXPECT_EQ(rig.store->runningTasks(), 0u);
}

TEST(PreviewMediaStore, RetryRestartsOnlyAFailedRecording) {
  StoreRig rig;
  auto failing = rig.file("a.mov", "a"), playing = rig.file("b.mov", "b");
  rig.scripts[failing] = [](auto& store, fs::path source, Uuid) {
    return settleAs(store, source, State::failed("No."));
  };
  rig.scripts[playing] = [](auto& store, fs::path source, Uuid) { return settleAs(store, source, State::original()); };
  rig.store->prepare(failing, std::nullopt);
  rig.store->prepare(playing, std::nullopt);
  rig.settle();
  // Three calls that must start nothing: prepare on a failure, retry on a playing original, and
  // retry on a path with no state. The count stays at the two first builds.
  rig.store->prepare(failing, std::nullopt);
  rig.store->retry(playing, std::nullopt);
  rig.store->retry(rig.folder.path() / "unknown.mov", std::nullopt);
  rig.settle();
  EXPECT_EQ(rig.built.size(), 2u) << "prepare leaves a failure alone; retry leaves anything else alone";
  rig.store->retry(failing, std::nullopt);
  rig.settle();
  EXPECT_EQ(rig.built.size(), 3u);
  // An original plays from the recording's own path, with no copy.
  EXPECT_EQ(rig.store->playbackURL(playing), playing);
}

// Waits for the gate, then publishes a copy unless its generation is over
// (as the build does).
Task<void> waitThenReady(DezuzaPreviewMediaStore& store, fs::path source, preview::PreviewCompletion<bool> gate,
                         Uuid generation) {
  // The gate is passed by value, yet completing the test's own object resumes this task, so copies
  // share one completion.
  co_await gate;
  // Compared after the wait, because cancelAll changes the generation while the task is suspended.
  // A check before the wait would let the late result through.
  if (store.generation() != generation) co_return;
  // Just a path in the state, such as a.mov.copy.mp4. No file is written.
  store.setState(source, State::ready(source.string() + ".copy.mp4"));
}

TEST(PreviewMediaStore, CancelAllDropsLateResults) {
  StoreRig rig;
  auto recording = rig.file("a.mov", "a");
  preview::PreviewCompletion<bool> gate;
  rig.scripts[recording] = [&gate](auto& store, fs::path source, Uuid generation) {
    return waitThenReady(store, source, gate, generation);
  };
  rig.store->prepare(recording, std::nullopt);
  rig.settle();
  EXPECT_EQ(rig.store->runningTasks(), 1u);
  auto generation = rig.store->generation();
  rig.store->cancelAll();
  // The count drops at once, before anything settles and while the gate is still shut.
  EXPECT_EQ(rig.store->runningTasks(), 0u);
  EXPECT_NE(rig.store->generation(), generation);
  // Opened after the cancel, so a build that ignored its generation would now put a state back
  // into the emptied map.
  gate.complete(true);
  rig.settle();
  EXPECT_TRUE(rig.store->states.get().empty());

  // A recheck whose answer comes after the cancel drops it.
  auto gone = rig.folder.path() / "gone.mov";
  SourceAsset asset;
  asset.url = gone;
  asset.displayName = "gone.mov";
  rig.store->markUnavailable(asset, DezuzaRecordingAvailability::inTrash());
  // Spawned directly rather than through the rig's recheck, which settles before returning and
  // would leave no room for the cancel in between.
  auto rechecking = spawn(rig.main, rig.store->recheckPresence(gone));
  rig.store->cancelAll();
  rig.settle();
  EXPECT_TRUE(rechecking.isDone());
  EXPECT_TRUE(rig.store->states.get().empty());
  // Without its script the next build ends at once instead of passing through the gate, which is
  // already open.
  rig.scripts.clear();
  rig.store->prepare(recording, std::nullopt);
  rig.settle();
  EXPECT_EQ(rig.built.size(), 2u) << "a later prepare starts a new task";
}

TEST(PreviewMediaStore, PresenceRechecksFollowTheRecording) {
  StoreRig rig;
  std::vector<std::pair<fs::path, Availability>> told;
  rig.store->onAvailabilityChange = [&](const fs::path& url, const Availability& availability) {
    told.emplace_back(url, availability);
  };
  // In the Trash, then missing: the Trash message stays.
  auto trashed = rig.folder.path() / "trashed.mov";
  SourceAsset asset;
  asset.url = trashed;
  asset.displayName = "trashed.mov";
  // This file is never written, so the recheck finds nothing on disk and has no bookmark to
  // follow.
  rig.store->markUnavailable(asset, Availability::inTrash());
  std::string trashMessage = rig.state(trashed)->message;
  EXPECT_EQ(trashMessage, "trashed.mov is in the Trash. Put it back from the Trash, then click Try Again.");
  rig.recheck(trashed);
  EXPECT_EQ(rig.state(trashed)->message, trashMessage);
  EXPECT_TRUE(told.empty());

  // An original recording moved under its own name, and under another.
  auto moving = rig.file("moving.mov", "m");
  rig.scripts[moving] = [](auto& store, fs::path source, Uuid) { return settleAs(store, source, State::original()); };
  rig.store->prepare(moving, "hash of m");
  rig.settle();
  fs::create_directories(rig.folder.path() / "elsewhere");
  fs::rename(moving, rig.folder.path() / "elsewhere" / "moving.mov");
  // The file name is unchanged, so the message names just the new folder. The later move to
  // renamed.mov gives the full path.
  rig.bookmarkLeadsTo = AppModel::BookmarkedLocation::found(rig.folder.path() / "elsewhere" / "moving.mov", false);
  rig.recheck(moving);
  EXPECT_EQ(rig.state(moving)->message, "moving.mov was moved to " + (rig.folder.path() / "elsewhere").string() +
                                            ". Click Try Again to use it there.");
  ASSERT_EQ(told.size(), 1u);
  // Drops the moved state, so that preparing the same path, with its file written again, starts
  // afresh.
  rig.store->cancelAll();
  rig.file("moving.mov", "m");
  rig.store->prepare(moving, "hash of m");
  rig.settle();
  fs::rename(moving, rig.folder.path() / "elsewhere" / "renamed.mov");
  rig.bookmarkLeadsTo = AppModel::BookmarkedLocation::found(rig.folder.path() / "elsewhere" / "renamed.mov", false);
  rig.recheck(moving);
  EXPECT_EQ(rig.state(moving)->message, "moving.mov was moved or renamed to " +
                                            (rig.folder.path() / "elsewhere" / "renamed.mov").string() +
                                            ". Click Try Again to use it there.");
  rig.bookmarkLeadsTo.reset();
  rig.recheck(moving);
  EXPECT_NE(rig.state(moving)->message.find("renamed to"), std::string::npos)
      << "a moved recording later missing keeps its text";

  // Missing, then put back with the same content: checking again, the handler told present.
  auto returning = rig.folder.path() / "back.mov";
  asset.url = returning;
  asset.displayName = "back.mov";
  asset.contentHash = "hash of b";
  rig.store->markUnavailable(asset, Availability::missing());
  // Cleared so that the first entry below comes from the rechecks.
  told.clear();
  rig.recheck(returning);
  EXPECT_EQ(rig.state(returning)->kind, State::Kind::failed);
  // The byte "b" hashes to "hash of b", matching the asset's content hash, so the file counts as
  // the same recording.
  rig.file("back.mov", "b");
  preview::PreviewCompletion<bool> held;
  // The shut gate holds the restarted build, which keeps the state at checking long enough to be
  // examined.
  rig.scripts[returning] = [&held](auto& store, fs::path source, Uuid generation) {
    return waitThenReady(store, source, held, generation);
  };
  rig.recheck(returning);
  EXPECT_EQ(rig.state(returning), State::checking());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].second, Availability::present(returning));

  // Nothing is rechecked while ready, checking or building, or after a build failure.
  auto broken = rig.file("broken.mov", "x");
  rig.scripts[broken] = [](auto& store, fs::path source, Uuid) {
    return settleAs(store, source, State::failed("Bad."));
  };
  rig.store->prepare(broken, std::nullopt);
  rig.settle();
  // The file is really gone, yet the build's message must stay. An unavailable recording has the
  // failed kind too, so the kind alone can't decide whether to recheck.
  fs::remove(broken);
  rig.recheck(broken);
  rig.recheck(returning);
  EXPECT_EQ(rig.state(broken)->message, "Bad.");
  EXPECT_EQ(rig.state(returning), State::checking());

  // The held copy ends before the rig does: its gate answers no stop, so
  // left shut, its task would stay suspended past the store.
  held.complete(true);
  rig.settle();
  EXPECT_EQ(rig.store->runningTasks(), 0u);
}

Task<void> queueForTheSlot(DezuzaPreviewMediaStore& store, fs::path source, std::vector<fs::path>& order) {
  // Asked before acquiring, since afterwards this task's own hold would count. The slot is not
  // given back here; the test does that.
  if (store.isBuildSlotHeld())
    store.setState(source, State::building(std::nullopt, DezuzaPreviewMediaStore::waitingLabel));
  auto turn = store.acquireBuildSlot();
  co_await turn;
  order.push_back(source);
  store.setState(source, State::building(std::nullopt, "Converting this recording for preview"));
}

TEST(PreviewMediaStore, TheBuildSlotServesWaitersInOrder) {
  StoreRig rig;
  std::vector<fs::path> order, files;
  for (const char* name : {"1.mov", "2.mov", "3.mov", "4.mov"}) {
    files.push_back(rig.file(name, name));
    rig.scripts[files.back()] = [&order](auto& store, fs::path source, Uuid) {
      return queueForTheSlot(store, source, order);
    };
    rig.store->prepare(files.back(), std::nullopt);
  }
  rig.settle();
  EXPECT_EQ(order, std::vector<fs::path>{files[0]});
  EXPECT_EQ(rig.state(files[0])->label, "Converting this recording for preview") << "a free slot shows no waiting";
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(rig.state(files[i]), State::building(std::nullopt, DezuzaPreviewMediaStore::waitingLabel));
  // Each release hands the slot to the next waiter, which resumes on settling. With released = 1,
  // order grows to two entries and ends with files[1].
  for (std::size_t released = 1; released < 4; ++released) {
    rig.store->releaseBuildSlot();
    rig.settle();
    EXPECT_EQ(order.size(), released + 1);
    EXPECT_EQ(order.back(), files[released]);
  }
  EXPECT_TRUE(rig.store->isBuildSlotHeld());
  // The fourth task was the last in line, so this release frees the slot at once, without
  // settling.
  rig.store->releaseBuildSlot();
  EXPECT_FALSE(rig.store->isBuildSlotHeld());
}

TEST(PreviewMediaStore, ProgressIsClampedAndIgnoredOnceTheCopyIsNoLongerBuilding) {
  StoreRig rig;
  auto recording = rig.file("a.mov", "a");
  // The task ends while its state still says building, and that state is enough for progress to be
  // accepted.
  rig.scripts[recording] = [](auto& store, fs::path source, Uuid) {
    return settleAs(store, source, State::building(std::nullopt, "Converting this recording for preview"));
  };
  rig.store->prepare(recording, std::nullopt);
  rig.settle();
  auto generation = rig.store->generation();
  rig.store->reportProgress(recording, generation, -0.5);
  rig.settle();
  EXPECT_EQ(rig.state(recording)->fraction, 0.0);
  // The fraction 1.5 is cut to 1.0, as -0.5 was raised to 0.0, and the label survives the update.
  rig.store->reportProgress(recording, generation, 1.5);
  rig.settle();
  EXPECT_EQ(rig.state(recording), State::building(1.0, "Converting this recording for preview"));
  rig.store->reportProgress(recording, Uuid::random(), 0.5);
  rig.settle();
  EXPECT_EQ(rig.state(recording)->fraction, 1.0) << "another generation's progress";
  rig.store->setState(recording, State::ready("/cache/a.mp4"));
  // The generation is still the current one, so it is the ready state that must turn this report
  // away.
  rig.store->reportProgress(recording, generation, 0.3);
  rig.settle();
  EXPECT_EQ(rig.state(recording), State::ready("/cache/a.mp4"));
}

}  // namespace
}  // namespace dedava::dezuza
