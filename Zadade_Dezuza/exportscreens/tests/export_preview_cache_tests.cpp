// The export preview cache on a real temporary session folder, with render
// operations that write a file and finish when the test says: hits, misses,
// resets and second renders while one runs, failures, the sweep of render
// folders left behind (with injected file times: Linux can't set a birth
// time back), a vanished session folder, and destroying the cache.
#include "exportscreens/dezuza_export_preview_cache.h"

#include "appmodel/quit_teardown.h"
#include "async/job.h"
#include "async/loop_executors.h"
#include "runtime/package_folder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = FileTimes::Clock;

// These tests drive the cache on a main executor that moves when the test pumps it: render()
// spawns a job, and main.runUntilIdle() carries it to its end or to the gate its operation awaits.
// A gated render needs gate->resume(true) and another runUntilIdle() before its outcome is read.
// Most checks then compare the job's outcome, the UUID-named folders on disk and what the cache
// says it holds. Here the clip id is static, made on the first call, so snapshots differ just in
// revision and trim end, and equal arguments give equal snapshots.
DezuzaMomentEditSnapshot snapshotAt(std::uint64_t revision, double trimEnd = 20) {
  static const Uuid clip = Uuid::random();
  DezuzaMomentEdit edit;
  edit.trimStart = 10;
  edit.trimEnd = trimEnd;
  return DezuzaMomentEditSnapshot{clip, revision, edit};
}

// The UUID-named folders directly inside `root`.
std::set<std::string> renderFolders(const fs::path& root) {
  std::set<std::string> names;
  std::error_code error;
  // With the error code passed in, a root that does not exist gives an empty loop instead of an
  // exception, so callers may ask before anything was created.
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.is_directory() && Uuid::parse(entry.path().filename().string())) {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// "rendered <file name>", "cancelled" or the error's text; "running" while not done.
std::string outcome(const Job<fs::path>& job) {
  // Asked first, so that a job still waiting at a gate is reported as running and its result is
  // not touched.
  if (!job.isDone()) return "running";
  try {
    return "rendered " + job.result().filename().string();
  } catch (const CancelledError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
}

class ExportPreviewCacheTest : public ::testing::Test {
 protected:
  // Renders "clip.mp4" into its folder; with a gate it finishes when the
  // gate opens, and with `fails` it throws then.
  DezuzaExportPreviewCache::Operation renderer(std::shared_ptr<FirstResume> gate = {}, bool fails = false) {
    // The captures live in the lambda object and not in the coroutine's frame, and the folder is a
    // reference. Whoever calls the operation has to keep both alive until the task ends, since the
    // folder is read again after the gate.
    return [this, gate, fails](const fs::path& folder) -> Task<fs::path> {
      ++operationCalls;
      std::ofstream(folder / "clip.mp4") << "moving pictures";
      // The count has gone up and the file is on disk before this wait, so a gated render already
      // has a folder with content that a reset or cancellation must clear away.
      if (gate) co_await *gate;
      if (fails) throw std::runtime_error("The render failed.");
      co_return folder / "clip.mp4";
    };
  }
  Job<fs::path> render(const DezuzaMomentEditSnapshot& snapshot, std::shared_ptr<FirstResume> gate = {},
                       bool fails = false) {
    return spawn(main, cache->render(snapshot, root, renderer(std::move(gate), fails)));
  }
  // Times the sweep reads: injected for the names the test dates, the
  // file system's for the rest.
  std::optional<FileTimes> timesOf(const fs::path& entry) {
    // An entry that cannot be read stays without times even if the test dated it. For a dated one
    // both times are replaced, also by nothing, which is how a folder without any dates is made.
    auto times = FileTimes::read(entry);
    auto dated = datedEntries.find(entry.filename().string());
    if (times && dated != datedEntries.end()) {
      times->created = dated->second.first;
      times->modified = dated->second.second;
    }
    return times;
  }
  fs::path plantOrphan(const fs::path& folder) {
    const fs::path orphan = folder / Uuid::random().text();
    fs::create_directories(orphan);
    std::ofstream(orphan / "clip.mp4") << "left behind";
    // Both times lie more than an hour back, so a sweep that reaches this folder deletes it.
    // Without the entry the folder would count as just made and would stay.
    datedEntries[orphan.filename().string()] = {main.wallNow() - 3h, main.wallNow() - 2h};
    return orphan;
  }

  ManualMainExecutor main;
  dedava::testing::ScratchFolder session{"export-preview"};
  fs::path root = session.path() / "export-previews";
  // Keyed by file name alone, with the creation time first and the modification time second.
  std::map<std::string, std::pair<std::optional<Clock::time_point>, std::optional<Clock::time_point>>> datedEntries;
  int operationCalls = 0;
  // Declared last, so it is destroyed first: its callback reads the dated entries through the
  // fixture, which must still be there.
  std::unique_ptr<DezuzaExportPreviewCache> cache =
      std::make_unique<DezuzaExportPreviewCache>([this](const fs::path& entry) { return timesOf(entry); });
};

TEST_F(ExportPreviewCacheTest, AHitHandsBackTheKeptFileAndCallsNothing) {
  int changes = 0;
  auto token = cache->observe([&](ObservedChange change) { changes += change == ObservedChange::didChange; });
  auto first = render(snapshotAt(1));
  main.runUntilIdle();
  ASSERT_EQ(outcome(first), "rendered clip.mp4");
  const auto folders = renderFolders(root);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(cache->mediaURL(), first.result());
  EXPECT_EQ(cache->snapshot(), snapshotAt(1));
  // One render into an empty cache reports two changes. The count is still 2 after the second
  // request, so a hit tells observers nothing.
  EXPECT_EQ(changes, 2);

  auto second = render(snapshotAt(1));
  main.runUntilIdle();
  EXPECT_EQ(second.result(), first.result());
  EXPECT_EQ(operationCalls, 1);
  EXPECT_EQ(renderFolders(root), folders);
  EXPECT_EQ(changes, 2);
}

TEST_F(ExportPreviewCacheTest, AMissRendersAnewIntoANewFolderAndDropsTheOldOne) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& kept)> before;
    DezuzaMomentEditSnapshot snapshot;
  };
  // The second row keeps the edit and raises the revision; the third keeps revision 1 and moves
  // the trim end from 20 to 21. Either difference alone must cause a miss, and so must a missing
  // file under an equal snapshot.
  const Case cases[] = {
      {"the media file was deleted", [](const fs::path& kept) { fs::remove(kept); }, snapshotAt(1)},
      {"the same edit at a higher revision", [](const fs::path&) {}, snapshotAt(2)},
      {"another edit", [](const fs::path&) {}, snapshotAt(1, 21)},
  };
  for (const auto& c : cases) {
    // The first case ends with snapshotAt(1) in the cache. Without this reset the next case's
    // first render would be a hit, and its operation count would end at 1 instead of 2.
    cache->invalidate();
    operationCalls = 0;
    auto first = render(snapshotAt(1));
    main.runUntilIdle();
    const auto before = renderFolders(root);
    ASSERT_EQ(before.size(), 1u) << c.name;
    c.before(first.result());

    auto second = render(c.snapshot);
    main.runUntilIdle();
    EXPECT_EQ(outcome(second), "rendered clip.mp4") << c.name;
    EXPECT_EQ(operationCalls, 2) << c.name;
    const auto after = renderFolders(root);
    ASSERT_EQ(after.size(), 1u) << c.name;
    // Folder names are random UUIDs, so one folder before, one after and different sets mean that
    // a new folder was made and the old one deleted.
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(cache->mediaURL(), second.result()) << c.name;
    EXPECT_EQ(cache->snapshot(), c.snapshot) << c.name;
  }
}

TEST_F(ExportPreviewCacheTest, AResetWhileRenderingEndsTheRenderCancelledAndDeletesItsFolder) {
  auto gate = std::make_shared<FirstResume>();
  auto first = render(snapshotAt(1), gate);
  main.runUntilIdle();
  ASSERT_EQ(renderFolders(root).size(), 1u);
  // The operation is waiting at its gate with clip.mp4 already written. It has no cancellation
  // check of its own, so the cache has to throw the result away and delete the folder.
  cache->invalidate();
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(outcome(first), "cancelled");
  EXPECT_TRUE(renderFolders(root).empty());
  EXPECT_FALSE(cache->mediaURL());
  EXPECT_FALSE(cache->snapshot());
}

TEST_F(ExportPreviewCacheTest, ASecondRenderSupersedesTheFirst) {
  auto gate = std::make_shared<FirstResume>();
  auto first = render(snapshotAt(1), gate);
  main.runUntilIdle();
  // This one starts and finishes while the first still waits. When the first resumes later, it
  // must neither replace the newer result nor take the newer folder with it.
  auto second = render(snapshotAt(2));
  main.runUntilIdle();
  ASSERT_EQ(outcome(second), "rendered clip.mp4");
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(outcome(first), "cancelled");
  EXPECT_EQ(renderFolders(root), std::set<std::string>{second.result().parent_path().filename().string()});
  EXPECT_EQ(cache->mediaURL(), second.result());
  EXPECT_EQ(cache->snapshot(), snapshotAt(2));
}

TEST_F(ExportPreviewCacheTest, AFailedRenderLeavesNoFolderAndAnEmptyCache) {
  auto kept = render(snapshotAt(1));
  main.runUntilIdle();
  auto gate = std::make_shared<FirstResume>();
  // A good render is kept beforehand, so the empty folder list at the end shows that a miss gives
  // up the earlier render as well, even when the new one fails.
  auto failing = render(snapshotAt(2), gate, true);
  main.runUntilIdle();
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(outcome(failing), "The render failed.");
  EXPECT_TRUE(renderFolders(root).empty());
  EXPECT_FALSE(cache->mediaURL());
  EXPECT_FALSE(cache->snapshot());
}

TEST_F(ExportPreviewCacheTest, ACancelledCallerRendersNothingOrDropsItsRender) {
  auto kept = render(snapshotAt(1));
  main.runUntilIdle();
  const auto folders = renderFolders(root);

  auto early = render(snapshotAt(2));
  // Cancelled before the executor ran, so the operation count stays at the 1 of the kept render,
  // and that render survives untouched.
  early.cancel();
  main.runUntilIdle();
  EXPECT_EQ(outcome(early), "cancelled");
  EXPECT_EQ(operationCalls, 1);
  EXPECT_EQ(renderFolders(root), folders);
  EXPECT_EQ(cache->mediaURL(), kept.result());

  auto gate = std::make_shared<FirstResume>();
  auto late = render(snapshotAt(2), gate);
  main.runUntilIdle();
  // Here the operation has already begun, so the earlier render is gone and cancelling leaves the
  // cache empty.
  late.cancel();
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(outcome(late), "cancelled");
  EXPECT_TRUE(renderFolders(root).empty());
  EXPECT_FALSE(cache->mediaURL());
}

TEST_F(ExportPreviewCacheTest, TheSweepDeletesOnlyRealRenderFoldersUnchangedForAnHour) {
  const auto now = main.wallNow();
  fs::create_directories(root);
  auto folder = [&](const std::string& name) {
    fs::create_directories(root / name);
    return root / name;
  };
  const std::string linked = Uuid::random().text();
  const std::string file = Uuid::random().text();
  const std::string recentlyChanged = Uuid::random().text();
  const std::string recentlyCreated = Uuid::random().text();
  const std::string twoHoursOld = Uuid::random().text();
  const std::string undated = Uuid::random().text();
  const std::string justOverAnHour = Uuid::random().text();
  const std::string anHourExactly = Uuid::random().text();
  folder("previews-of-old");
  std::ofstream(root / file) << "not a folder";
  const fs::path target = folder("target-of-a-link");
  // The target's own name is not a UUID, so it could only vanish by the sweep following the link,
  // whose name and age would otherwise qualify.
  fs::create_directory_symlink(target, root / linked);
  for (const auto& name : {recentlyChanged, recentlyCreated, twoHoursOld, undated, justOverAnHour, anHourExactly}) {
    folder(name);
  }
  const auto days = now - 72h;
  // The later of the two times decides: created 72 hours ago but changed 30 minutes ago stays, and
  // so does the reverse. The limit is strict, as one hour and one second goes while exactly one
  // hour stays. A missing time is passed over, and a folder with neither time is deleted.
  datedEntries = {
      {"previews-of-old", {days, days}},
      {file, {days, days}},
      {linked, {days, days}},
      {recentlyChanged, {days, now - 30min}},
      {recentlyCreated, {now - 30min, days}},
      {twoHoursOld, {now - 3h, now - 2h}},
      {undated, {std::nullopt, std::nullopt}},
      {justOverAnHour, {std::nullopt, now - 1h - 1s}},
      {anHourExactly, {now - 1h, std::nullopt}},
  };

  DezuzaExportPreviewCache::sweepOrphanedRenders(root, now, [this](const fs::path& entry) { return timesOf(entry); });

  std::set<std::string> left;
  // Lists every name instead of using renderFolders, which would leave out the plain file and the
  // names that are not UUIDs.
  for (const auto& entry : fs::directory_iterator(root)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"previews-of-old", "target-of-a-link", file, linked, recentlyChanged,
                                         recentlyCreated, anHourExactly}));
  EXPECT_TRUE(fs::exists(target));

  // With the file system's own times a folder just made stays.
  const fs::path fresh = folder(Uuid::random().text());
  // The real clock is used here because the folder's times come from the file system.
  DezuzaExportPreviewCache::sweepOrphanedRenders(root, Clock::now(), DezuzaExportPreviewCache::defaultFileTimes);
  EXPECT_TRUE(fs::exists(fresh));
}

// The session folder's previews replaced by a link to a folder elsewhere: no
// render goes there, and nothing there is swept.
TEST_F(ExportPreviewCacheTest, APreviewsFolderLinkedElsewhereIsNeitherRenderedIntoNorSwept) {
  dedava::testing::ScratchFolder elsewhere{"export-preview-elsewhere"};
  // Old enough to be deleted, so its survival shows that the sweep did not go through the link.
  const fs::path orphan = plantOrphan(elsewhere.path());
  fs::create_directory_symlink(elsewhere.path(), root);
  auto rendered = render(snapshotAt(1));
  main.runUntilIdle();
  // Compares just the beginning, so further text may follow the sentence.
  EXPECT_TRUE(outcome(rendered).starts_with("The session folder " + root.string() +
                                            " was not written into: it is a link, and only what lies inside " +
                                            session.path().string() + " is written."))
      << outcome(rendered);
  EXPECT_EQ(operationCalls, 0);
  EXPECT_EQ(renderFolders(elsewhere.path()), std::set<std::string>{orphan.filename().string()});
  EXPECT_EQ(dedava::testing::fileContents(orphan / "clip.mp4"), "left behind");
}

TEST_F(ExportPreviewCacheTest, ARootIsSweptOncePerRunWhateverItsSpelling) {
  const fs::path first = plantOrphan(root);
  auto sweeping = render(snapshotAt(1));
  main.runUntilIdle();
  ASSERT_EQ(outcome(sweeping), "rendered clip.mp4");
  EXPECT_FALSE(fs::exists(first));

  // As old as the first orphan but planted after the root's sweep, so a second sweep of the same
  // root would delete it.
  const fs::path second = plantOrphan(root);
  // The folder "elsewhere" does not exist, so Linux could not follow the second spelling as it
  // stands. Both have to be reduced to the plain root as text before they are used or compared.
  for (const auto& spelling :
       {session.path() / "." / "export-previews", session.path() / "elsewhere" / ".." / "export-previews"}) {
    // Without this the request would be a hit on the kept render, and the spelling would not be
    // put to the test by a new render.
    cache->invalidate();
    auto again = spawn(main, cache->render(snapshotAt(1), spelling, renderer()));
    main.runUntilIdle();
    EXPECT_EQ(outcome(again), "rendered clip.mp4") << spelling;
    EXPECT_TRUE(fs::exists(second)) << spelling;
    EXPECT_EQ(cache->mediaURL()->parent_path().parent_path(), root) << spelling;
  }

  // Another root gets a sweep of its own, although this cache has already swept one.
  const fs::path otherRoot = session.path() / "other-previews";
  const fs::path third = plantOrphan(otherRoot);
  auto elsewhere = spawn(main, cache->render(snapshotAt(2), otherRoot, renderer()));
  main.runUntilIdle();
  EXPECT_EQ(outcome(elsewhere), "rendered clip.mp4");
  EXPECT_FALSE(fs::exists(third));
}

TEST_F(ExportPreviewCacheTest, AVanishedSessionFolderRefusesTheRenderAndCreatesNothing) {
  const fs::path vanished = session.path() / "moved-away";
  auto refused = spawn(main, cache->render(snapshotAt(1), vanished / "export-previews", renderer()));
  main.runUntilIdle();
  ASSERT_TRUE(refused.isDone());
  EXPECT_THROW(refused.result(), DedavaPackageMissingError);
  // The parent of the previews folder must not be created along the way, or a session that was
  // moved would leave a stray folder at its old place.
  EXPECT_FALSE(fs::exists(vanished));
  EXPECT_EQ(operationCalls, 0);
  EXPECT_FALSE(cache->mediaURL());
}

TEST_F(ExportPreviewCacheTest, DestroyingTheCacheDeletesItsFolderAndDropsARenderInFlight) {
  auto kept = render(snapshotAt(1));
  main.runUntilIdle();
  ASSERT_TRUE(fs::exists(kept.result()));
  // The kept folder has to be gone when the destructor returns, as the executor is not pumped
  // before the check.
  cache.reset();
  EXPECT_FALSE(fs::exists(kept.result().parent_path()));

  cache = std::make_unique<DezuzaExportPreviewCache>();
  auto gate = std::make_shared<FirstResume>();
  auto inFlight = render(snapshotAt(2), gate);
  main.runUntilIdle();
  ASSERT_EQ(renderFolders(root).size(), 1u);
  // The operation is still suspended when the cache goes. What runs after the gate opens must
  // therefore manage without the cache object and still delete the folder.
  cache.reset();
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(outcome(inFlight), "cancelled");
  EXPECT_TRUE(renderFolders(root).empty());
}

}  // namespace
}  // namespace dedava::dezuza
