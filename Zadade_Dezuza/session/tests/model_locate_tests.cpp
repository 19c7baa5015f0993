// Locating moved recordings over a generated tree of WAV recordings made by
// ffmpeg: what is found, refused and still missing, the summary, the
// progress while a digest is computed, Stop, and when the command is offered.
#include "session/tests/availability_rig.h"

#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Availability = DezuzaRecordingAvailability;
using testing::AvailabilityRig;

// The length goes into both the file name and the ffmpeg arguments as std::to_string spells it,
// with six decimals: 0.9 gives "locate-tone-0.900000.wav". Clips of different lengths therefore
// have different names, and calls with the same length ask for the same clip.
fs::path tone(double seconds) {
  const std::string duration = std::to_string(seconds);
  return dedava::testing::testMedia("locate-tone-" + duration + ".wav",
                                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=" + duration});
}

// Differs from tone() of the same length in content but not in duration, so a test can have a
// candidate refused for its content alone. The fixed seed makes the noise repeatable.
fs::path noise(double seconds) {
  const std::string duration = std::to_string(seconds);
  return dedava::testing::testMedia("locate-noise-" + duration + ".wav",
                                    {"-f", "lavfi", "-i", "anoisesrc=sample_rate=16000:seed=7:duration=" + duration});
}

// The parent folders are made first because fs::copy_file does not create them. Copying onto an
// existing file replaces it instead of throwing.
void copyFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Plants recordings as missing, gives a place to put candidate files, and runs Locate through the
// model to its end, so that a test mostly compares the summary that comes back.
struct LocateRig : AvailabilityRig {
  // A recording that was at "Gone/<name>" and is missing now, proven by
  // `content` (fingerprint, and digest when asked) or by nothing.
  SourceAsset missingRecording(const std::string& name, const std::optional<fs::path>& content, bool withDigest,
                               double seconds) {
    SourceAsset recording;
    recording.id = Uuid::random();
    // Nothing here creates the "Gone" folder, so the stored path leads to no file.
    recording.url = s.folder.path() / "Gone" / name;
    recording.displayName = name;
    recording.kind = MediaFile::Kind::audio;
    recording.duration = seconds;
    // The proof is computed from `content`, not from the recording's own path, which has no file.
    // With no content neither field is set, as for Talk.wav and Notes.wav in the first test.
    if (content) recording.contentHash = MediaContentHash::compute(*content);
    if (content && withDigest) recording.contentDigest = MediaContentHash::fullDigest(*content);
    add(recording);
    // The missing status is noted by hand, so the tests do not depend on a check of the disk to
    // discover it.
    model->noteRecordingAvailability({{recording.id, Availability::missing()}}, *flow);
    return recording;
  }

  // Runs Locate as the window starts it, with the places the panel returns.
  std::optional<std::string> locate(std::vector<fs::path> places) {
    // The places have to be in the rig before the command starts, because the panel's answer is
    // taken from there during the run.
    chosenPlaces = std::move(places);
    // Cleared so that the summary of an earlier run in the same test cannot be taken for the
    // result of this one.
    model->locateSummary.set(std::nullopt);
    model->locateMissingRecordings();
    // ASSERT_TRUE cannot be used in a function that returns a value, so the expectation is
    // followed by a check that keeps an absent task from being dereferenced.
    EXPECT_TRUE(model->locateTask);
    if (model->locateTask) s.finish(*model->locateTask);
    return model->locateSummary.get();
  }

  // Gives the path without creating it; copyFile makes the folders when the first file goes in.
  fs::path tree() const { return s.folder.path() / "Moved"; }
};

// Each of the four recordings stands for one outcome of a single run: Interview.wav is found,
// Talk.wav is refused for its length, Take 2.wav for its content, and Notes.wav because the
// candidate cannot be read.
TEST(SessionLocateTest, FindsRecordingsInATreeAndSaysWhatItRefused) {
  LocateRig rig;
  const SourceAsset interview = rig.missingRecording("Interview.wav", tone(0.9), true, 0.9);
  const SourceAsset talk = rig.missingRecording("Talk.wav", std::nullopt, false, 0.9);
  const SourceAsset take = rig.missingRecording("Take 2.wav", tone(0.9), false, 0.9);
  const SourceAsset notes = rig.missingRecording("Notes.wav", std::nullopt, false, 0.9);
  const fs::path tree = rig.tree();
  copyFile(tone(0.9), tree / ".Trash" / "Interview.wav");          // never looked at
  copyFile(tone(0.9), tree / "Old.dedavaproj" / "Interview.wav");  // a package: never entered
  copyFile(tone(0.9), tree / "Deep" / "INTERVIEW.wav");            // renamed in case: found
  copyFile(tone(0.7), tree / "Talk.wav");                          // 0.2 s shorter
  copyFile(noise(0.9), tree / "Take 2.wav");                       // the name, other content
  rig.writeFile(tree / "Notes.wav", "not a recording at all");     // unreadable as media
  // The preview of the old path is marked as failed. After the relink, the one prepare call
  // expected is for the new path.
  rig.previewStates[interview.url] = DezuzaPreviewMediaState::failed("gone");

  const auto summary = rig.locate({tree});
  // The panel lists the names in alphabetical order, not in the order they were added, which was
  // Interview, Talk, Take 2, Notes.
  EXPECT_EQ(rig.panels, std::vector<std::string>{
                            "Locate: Choose a folder these recordings were copied into, or the files themselves: "
                            "Interview.wav, Notes.wav, Take 2.wav, Talk.wav."});
  const fs::path found = tree / "Deep" / "INTERVIEW.wav";
  ASSERT_TRUE(summary);
  // The whole text is compared, so the order of its parts counts: finds, then what is still
  // missing in alphabetical order, then the refusals with the wrong length first, other content
  // next and the unreadable file last.
  EXPECT_EQ(*summary,
            "Found Interview.wav.\n"
            "Notes.wav, Take 2.wav and Talk.wav are still missing.\n"
            "Not used: " +
                (tree / "Talk.wav").string() +
                " runs 0.7 s, but Talk.wav runs 0.9 s, so it isn't the same recording.\n"
                "Not used: " +
                (tree / "Take 2.wav").string() +
                " has the name of Take 2.wav but isn't the recording this session analysed.\n"
                "Not used: couldn't read " +
                (tree / "Notes.wav").string() + ".");
  EXPECT_EQ(rig.statusOf(interview.id), std::nullopt) << "found: its status goes";
  // A refused candidate leaves its recording just as it was, still missing, even though another
  // one was found in the same run.
  for (const auto& still : {talk, take, notes}) EXPECT_EQ(rig.statusOf(still.id), Availability::missing());
  // `interview` is a copy taken before the search and still holds the old path, so the recording
  // is read again from the rig.
  const SourceAsset relinked = *rig.current(interview.id);
  EXPECT_EQ(relinked.url, found);
  EXPECT_EQ(relinked.displayName, "INTERVIEW.wav");
  ASSERT_TRUE(relinked.referenceBookmark) << "a bookmark of the file found";
  // The view borrows the bytes held by `relinked`, which therefore has to outlive it.
  const std::string_view bookmark(reinterpret_cast<const char*>(relinked.referenceBookmark->data()),
                                  relinked.referenceBookmark->size());
  EXPECT_EQ(SourceBookmark::resolve(bookmark)->url, found);
  EXPECT_EQ(rig.previewCalls, std::vector<std::string>{"prepare " + found.string()});
  // Read back from the package on disk, which shows that the new path was written and not just
  // changed in memory. Interview.wav was added first and is at the front.
  EXPECT_EQ(DedavaProjectPackage::read(rig.s.package).sourceAssets.front().url, found) << "saved";
  // The progress is cleared when the run ends, and the command is offered again because three
  // recordings are still missing.
  EXPECT_EQ(rig.model->locateProgress.get(), std::nullopt);
  EXPECT_TRUE(rig.model->canLocateRecordings());
}

// Three runs on one rig check the wording: several finds in one sentence, then a picked file that
// fits nothing with one recording missing, then the same file with two missing.
TEST(SessionLocateTest, NamesFindsAndPickedFilesThatFitNothing) {
  LocateRig rig;
  // The recordings are added as C, A, B, yet the summary names A, B, C. They share one content, so
  // the content alone cannot tell them apart.
  std::vector<SourceAsset> recordings;
  for (const char* name : {"C.wav", "A.wav", "B.wav"})
    recordings.push_back(rig.missingRecording(name, tone(0.9), false, 0.9));
  for (const char* name : {"A.wav", "B.wav", "C.wav"}) copyFile(tone(0.9), rig.tree() / name);
  EXPECT_EQ(rig.locate({rig.tree()}), "Found A.wav, B.wav and C.wav.");

  const SourceAsset one = rig.missingRecording("Interview.wav", tone(0.9), false, 0.9);
  const fs::path other = rig.tree() / "Other.wav";
  copyFile(noise(0.9), other);
  // The file is picked directly instead of being met in a folder, so it is reported even though
  // its name matches no recording. With one recording missing, the refusal can name it.
  EXPECT_EQ(rig.locate({other}),
            "Interview.wav is still missing.\nNot used: " + other.string() + " isn't Interview.wav.");
  EXPECT_EQ(rig.panels.back(), "Locate: Choose Interview.wav, or a folder it was copied into.");

  // With a second recording missing, the refusal of the same file no longer names one and speaks
  // of the recordings the session is missing.
  rig.missingRecording("Second.wav", tone(0.9), false, 0.9);
  EXPECT_EQ(rig.locate({other}), "Interview.wav and Second.wav are still missing.\nNot used: " + other.string() +
                                     " isn't any of the recordings this session is missing.");
}

// A find and an exhausted search have to appear in the same summary. The picked file comes before
// the tree among the places, and the tree alone holds more files than the search is allowed.
TEST(SessionLocateTest, AnExhaustedSearchSaysSoEvenWithFinds) {
  LocateRig rig;
  rig.missingRecording("A.wav", tone(0.9), false, 0.9);
  const fs::path picked = rig.s.folder.path() / "Picked" / "A.wav";
  copyFile(tone(0.9), picked);
  // Five files against the limit of 3 passed below, so the walk cannot get through the tree.
  for (int i = 0; i < 5; ++i) rig.writeFile(rig.tree() / ("file " + std::to_string(i)), "x");
  std::vector<std::int64_t> limits;
  // The real search still runs, but with a limit of 3 instead of the one the model passes. That
  // one is recorded and checked at the end, which spares the test from creating tens of thousands
  // of files.
  rig.model->locateSearch = [&](const auto& wanted, const auto& in, std::int64_t limit, const auto& verifying,
                                const std::stop_token& stop) {
    limits.push_back(limit);
    return RecordingRelink::locate(wanted, in, 3, RecordingRelink::inspectedDuration, verifying, stop);
  };
  EXPECT_EQ(
      rig.locate({picked, rig.tree()}),
      "Found A.wav.\nThe folder holds too many files to search them all. Choose the folder the recordings are in.");
  // One entry shows that the search ran once, and its value is the limit the model itself asks
  // for.
  EXPECT_EQ(limits, std::vector<std::int64_t>{50000});
}

TEST(SessionLocateTest, AFolderTheSearchCouldNotReadIsNamed) {
  LocateRig rig;
  rig.missingRecording("A.wav", tone(0.9), false, 0.9);
  copyFile(tone(0.9), rig.tree() / "A.wav");
  // This folder is not created. Its path is added to the outcome of a real search, so the test
  // does not depend on file permissions.
  const fs::path unread = rig.tree() / "Locked";
  rig.model->locateSearch = [&](const auto& wanted, const auto& in, std::int64_t limit, const auto& verifying,
                                const std::stop_token& stop) {
    auto outcome = RecordingRelink::locate(wanted, in, limit, RecordingRelink::inspectedDuration, verifying, stop);
    outcome.unreadFolders.push_back(unread);  // as the walk tells a folder it could not open
    return outcome;
  };
  EXPECT_EQ(rig.locate({rig.tree()}), "Found A.wav.\nCouldn't look inside " + unread.string() +
                                          ", so a recording in it may have been missed. Check that the folder can "
                                          "be opened, then choose it again.");
}

// The digest is held in the middle so that Stop arrives while it is being computed. The candidate
// would otherwise match, so the unchanged recording is the effect of Stop.
TEST(SessionLocateTest, StopDuringADigestChangesNothingAndLateProgressShowsNothing) {
  LocateRig rig;
  const fs::path large = rig.tree() / "Long.wav";
  fs::create_directories(large.parent_path());
  // The file is created empty and then extended to 104,857,600 bytes, which read as zeros. The
  // test gets a large file to digest without composing its content.
  rig.writeFile(large, "");
  fs::resize_file(large, 100 * 1024 * 1024);
  // The fingerprint and digest come from the candidate itself, and 3600 is the length that
  // `lasting` reports below.
  const SourceAsset recording = rig.missingRecording("Long.wav", large, true, 3600);

  // Keeps the model's callback after the search has returned, so that the test can send a report
  // once the run is over.
  RecordingRelink::VerifyingReport reporter;
  std::atomic<bool> held{false};
  rig.model->locateSearch = [&](const auto& wanted, const auto& in, std::int64_t limit,
                                const RecordingRelink::VerifyingReport& verifying, const std::stop_token& stop) {
    reporter = verifying;
    // The digest is held after its first report until Stop is pressed.
    auto holding = [&](const RecordingRelink::Verifying& report) {
      verifying(report);
      // exchange returns false for the first report and true for those after it, so just the first
      // one waits.
      if (held.exchange(true)) return;
      // The deadline lets the test fail after two minutes instead of hanging if the stop request
      // does not arrive.
      const auto deadline = std::chrono::steady_clock::now() + 2min;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    };
    // A file of zeros has no media length to inspect, so the length is supplied here. It equals
    // the recording's 3600 s, which lets the candidate get as far as the digest.
    auto lasting = [](const fs::path&, const std::stop_token&) { return 3600.0; };
    return RecordingRelink::locate(wanted, in, limit, lasting, holding, stop);
  };
  // rig.locate() would wait for the run to end, leaving no moment to press Stop, so the steps are
  // done one by one.
  rig.chosenPlaces = {rig.tree()};
  rig.model->locateMissingRecordings();
  // Progress can be shown before it has a file name. Waiting for the name means that the digest's
  // first report has arrived and the search is being held.
  ASSERT_TRUE(rig.s.main.pumpUntil(
      [&] { return rig.model->locateProgress.get() && rig.model->locateProgress.get()->fileName; }, 1min));
  EXPECT_EQ(rig.model->locateProgress.get(), (DezuzaLocateProgress{"Long.wav", 0.0}));
  EXPECT_FALSE(rig.model->canLocateRecordings()) << "one run at a time";
  rig.model->cancelLocate();
  rig.s.finish(*rig.model->locateTask);
  EXPECT_EQ(rig.model->locateSummary.get(), std::nullopt) << "no alert after Stop";
  EXPECT_EQ(rig.model->locateProgress.get(), std::nullopt);
  EXPECT_EQ(rig.statusOf(recording.id), Availability::missing());
  EXPECT_EQ(rig.current(recording.id)->url, recording.url) << "nothing relinked";

  reporter({"Long.wav", 0.5});  // a report that comes after the run ended
  rig.s.main.runUntilIdle();
  EXPECT_EQ(rig.model->locateProgress.get(), std::nullopt);
}

// The session is left while its search runs, and the search ends before the
// leave's save: the finds are saved after the leave, and the run, which
// looks at the session again after that save, tells no finds of a session
// that is no longer open.
TEST(SessionLocateTest, FindsSavedAfterTheSessionWasLeftAreNotTold) {
  LocateRig rig;
  const SourceAsset recording = rig.missingRecording("A.wav", tone(0.9), false, 0.9);
  copyFile(tone(0.9), rig.tree() / "A.wav");
  // Three flags put the threads in order: the search has started, the leave has begun, the pool
  // may go on. Each is read and set under the mutex.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool searching = false;
    bool leaveBegun = false;
    bool poolFree = false;
  };
  // Shared ownership, because the closures given to the search and to the pool hold the gate too
  // and may outlast this scope if an assertion ends the test early.
  const auto gate = std::make_shared<Gate>();
  // Takes a pointer to the member, so one lambda can wait for each of the three flags. After two
  // minutes the wait gives up and the thread goes on.
  const auto await = [gate](bool Gate::*flag) {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait_for(lock, 2min, [&] { return (*gate).*flag; });
  };
  const auto open = [gate](bool Gate::*flag) {
    {
      // Setting the flag under the lock keeps a waiter from missing it between its check and its
      // sleep.
      std::lock_guard lock(gate->mutex);
      (*gate).*flag = true;
    }
    gate->changed.notify_all();
  };
  rig.model->locateSearch = [&](const auto& wanted, const auto& in, std::int64_t limit, const auto& verifying,
                                const std::stop_token& stop) {
    // Tells the test that the search occupies its thread, then waits, so the leave begins while
    // the search is still running.
    open(&Gate::searching);
    await(&Gate::leaveBegun);
    return RecordingRelink::locate(wanted, in, limit, RecordingRelink::inspectedDuration, verifying, stop);
  };
  rig.chosenPlaces = {rig.tree()};
  rig.model->locateMissingRecordings();
  ASSERT_TRUE(rig.s.main.pumpUntil(
      [&] {
        std::lock_guard lock(gate->mutex);
        return gate->searching;
      },
      1min));
  // The pool's other thread is held, so the leave's save waits for it.
  rig.s.pool.post([await] { await(&Gate::poolFree); });
  // Once the finds are applied, the pool is free again.
  const ObservationToken applying = rig.flow->recordingStatuses.observe([&](ObservedChange change) {
    // A missing recording loses its status when it is found, so an absent status tells that the
    // finds have been applied. Freeing the pool any earlier could let the leave's save run before
    // them.
    if (change == ObservedChange::didChange && !rig.statusOf(recording.id)) open(&Gate::poolFree);
  });
  rig.model->navigate(DezuzaModel::NavigationDestination::library());
  rig.s.main.runUntilIdle();
  ASSERT_TRUE(rig.model->isLeavingSession.get());
  // Opened after the leave has been seen to begin; earlier, the search could end while the session
  // was still simply open.
  open(&Gate::leaveBegun);
  rig.s.finish(*rig.model->locateTask);
  EXPECT_EQ(rig.model->locateSummary.get(), "This session is no longer open.");
  EXPECT_EQ(rig.model->locateProgress.get(), std::nullopt);
}

// The finds are the same in each case; what varies is whether the summary ends with the line about
// Retry. Analysis asks for it, while nothingToImport and sessionGone do not.
TEST(SessionLocateTest, AsksToRetryOnlyAfterAFailureThatARetryCanMend) {
  using Stage = DezuzaFailure::Stage;
  for (const auto& [stage, asks] : std::vector<std::pair<Stage, bool>>{
           {Stage::analysis, true}, {Stage::nothingToImport, false}, {Stage::sessionGone, false}}) {
    LocateRig rig;
    rig.missingRecording("A.wav", tone(0.9), false, 0.9);
    copyFile(tone(0.9), rig.tree() / "A.wav");
    // Both the phase and the failure are set by hand, so the stage can be chosen without a run
    // that fails.
    rig.flow->setPhase(DezuzaFlow::Phase::failed);
    rig.flow->failure.set(DezuzaFailure(stage, "It stopped."));
    EXPECT_EQ(rig.locate({rig.tree()}), asks ? "Found A.wav.\nClick Retry to continue." : "Found A.wav.")
        << static_cast<int>(stage);
  }
}

TEST(SessionLocateTest, TheCommandIsOfferedOnlyWhileSomethingCanBeLocated) {
  LocateRig rig;
  EXPECT_FALSE(rig.model->canLocateRecordings()) << "nothing missing";
  const SourceAsset recording = rig.missingRecording("A.wav", tone(0.9), false, 0.9);
  EXPECT_EQ(rig.model->locatableRecordingIDs(), std::set<Uuid>{recording.id});
  EXPECT_TRUE(rig.model->canLocateRecordings());
  // The flag is set without a real leave, which shows that it withholds the command by itself
  // while the recording is still missing.
  rig.model->isLeavingSession.set(true);
  EXPECT_FALSE(rig.model->canLocateRecordings());
  rig.model->isLeavingSession.set(false);

  // The recording keeps its missing status, but with the container deleted it no longer counts as
  // locatable.
  fs::remove_all(rig.s.container);
  EXPECT_TRUE(rig.model->locatableRecordingIDs().empty()) << "the session's own package has gone";
  EXPECT_FALSE(rig.model->canLocateRecordings());
  // The command is called directly although it is not offered: it stops before a panel is asked
  // for.
  rig.model->locateMissingRecordings();
  EXPECT_TRUE(rig.panels.empty());

  // This flow is made by the model but not opened as its session, so the run ends with the message
  // and leaves no progress behind.
  const auto closed = rig.model->makeFlow({});
  EXPECT_EQ(rig.run(rig.model->locateRecordings({rig.tree()}, closed)), "This session is no longer open.");
  EXPECT_EQ(rig.model->locateProgress.get(), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
