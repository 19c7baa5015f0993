// The resident transcript store over sidecars written by the package writer:
// eviction, superseded reads, shared reads, the problems failed reads become,
// and the matcher's lookups from its own thread.
#include "app_model_test_support.h"
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "testsupport/captured_log.h"
#include "testsupport/sample_records.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace dedava {
namespace {

using testing::ModelFixture;
using testing::sampleTranscript;

// The cache is filled with 24 entries and a 25th is stored. Without a lookup the first entry is
// the oldest and goes; with one it becomes the most recent, and the second goes in its place.
TEST(ResidentTranscriptCache, TheLeastRecentlyUsedIsEvictedAndALookupSparesAnEntry) {
  for (const bool lookUpFirst : {false, true}) {
    ResidentTranscriptCache cache;
    std::vector<Uuid> ids;
    for (int i = 0; i < 24; ++i) {
      ids.push_back(Uuid::random());
      cache.store(sampleTranscript("t" + std::to_string(i)), ids.back());
    }
    if (lookUpFirst) EXPECT_TRUE(cache.value(ids[0]));
    // A lookup that finds nothing must neither add an entry nor disturb the order of use.
    EXPECT_FALSE(cache.value(Uuid::random()));
    cache.store(sampleTranscript("t24"), Uuid::random());
    EXPECT_EQ(cache.size(), 24u);
    // The entries and the order of use are kept in step: an eviction takes the id out of both.
    EXPECT_EQ(cache.order().size(), 24u);
    EXPECT_EQ(cache.contains(ids[0]), lookUpFirst);
    EXPECT_EQ(cache.contains(ids[1]), !lookUpFirst);
  }
}

// Reads of sidecars that the test completes by hand, in any order.
struct HandLoads {
  struct Pending {
    std::filesystem::path packageURL;
    Uuid assetID;
    TranscriptFaultMemo::Completion done;
  };
  // Gives a new memo each time, while all of them put their reads into the same pending list. An
  // index into that list is thus the place of a read among all those started in the test.
  std::shared_ptr<TranscriptFaultMemo> memo() {
    return std::make_shared<TranscriptFaultMemo>(
        [this](const std::filesystem::path& url, const Uuid& id, TranscriptFaultMemo::Completion done) {
          pending.push_back({url, id, std::move(done)});
        });
  }
  // Completes the read with what the sidecar holds.
  void completeFromDisk(std::size_t index) {
    // Turns an exception into the outcome's error, so that a failed read reaches the memo as a
    // result and does not escape into the test.
    TranscriptLoadOutcome outcome;
    try {
      outcome.transcript = DedavaProjectPackage::loadTranscript(pending[index].packageURL, pending[index].assetID);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    // The entry stays in the list after its completion, so the indexes of later reads do not
    // shift.
    pending[index].done(std::move(outcome));
  }
  std::vector<Pending> pending;
};

class TranscriptStore : public ::testing::Test {
 protected:
  // An open project whose package holds a sidecar for each recording (written
  // by the package writer); the open copy carries no transcripts.
  void SetUp() override {
    std::vector<SourceAsset> assets;
    for (const char* name : {"talk.mp4", "panel.mp4"}) {
      assets.push_back(testing::recording(name, MediaFile::Kind::video));
      // Every recording's text differs, so a transcript served for the wrong recording would not
      // compare equal.
      assets.back().transcript = sampleTranscript(std::string("disk ") + name);
    }
    Project onDisk = testing::projectOf(assets);
    package = scratch.path() / "Talk.dedavaproj";
    std::filesystem::create_directories(package);
    AppModel::writePackage(onDisk, package, true, false);
    project = onDisk;
    // The transcripts are dropped after the package is written. Whatever the model serves later
    // must come from a sidecar or from the cache, unless a test gives the recording a transcript
    // itself.
    for (auto& asset : project.sourceAssets) asset.transcript.reset();
    auto document = std::make_shared<DedavaDocument>(project);
    // The document with its file location leads the model from the project to the package on disk.
    document->setCurrentFileURL(package);
    model().projects.set({project});
    model().documentsByProjectID.set({{project.id, document}});
  }
  AppModel& model() { return *fixture.model; }
  const SourceAsset& talk() const { return project.sourceAssets[0]; }
  std::filesystem::path sidecar() const { return DedavaProjectPackage::transcriptURL(package, talk().id); }
  // Starts a fault but does not run it to its end: the job goes on when the main executor is
  // pumped, which lets a test step in between.
  Job<std::optional<Transcript>> fault(std::shared_ptr<TranscriptFaultMemo> memo, SourceAsset asset) {
    return spawn(fixture.main, model().faultResidentTranscript(std::move(asset), project.id, std::move(memo)));
  }
  std::optional<Transcript> finish(const Job<std::optional<Transcript>>& job) { return fixture.finish(job); }
  // Reads the file afresh past the cache, as the value to compare with.
  Transcript onDisk() { return *DedavaProjectPackage::loadTranscript(package, talk().id); }

  testing::ScratchFolder scratch{"transcript-store"};
  ModelFixture fixture;
  std::filesystem::path package;
  Project project;
  HandLoads loads;
};

TEST_F(TranscriptStore, AWriteWhileAReadRunsWins) {
  // Removed meanwhile: none, and nothing stored.
  auto removed = fault(loads.memo(), talk());
  // Takes the fault as far as the loader, so that the removal below falls in the middle of the
  // read.
  fixture.main.runUntilIdle();
  ASSERT_EQ(loads.pending.size(), 1u);
  // Nothing is resident at this point, yet the removal still outdates the running read: what it
  // brings back is thrown away.
  model().transcriptLRU.remove(talk().id);
  loads.completeFromDisk(0);
  EXPECT_EQ(finish(removed), std::nullopt);
  EXPECT_FALSE(model().transcriptLRU.contains(talk().id));
  EXPECT_EQ(model().transcriptLRU.faultCount(talk().id), 0u);

  // Stored meanwhile: the stored transcript.
  auto stored = fault(loads.memo(), talk());
  fixture.main.runUntilIdle();
  ASSERT_EQ(loads.pending.size(), 2u);
  const Transcript fresh = sampleTranscript("fresh");
  // Stored while the read is under way. The read then delivers the older text from disk, and both
  // the answer and the cache must stay with the fresh one.
  model().cacheResidentTranscript(fresh, talk().id);
  loads.completeFromDisk(1);
  EXPECT_EQ(finish(stored), fresh);
  EXPECT_EQ(model().transcriptLRU.value(talk().id), fresh);
}

TEST_F(TranscriptStore, OneMemoSharesOneReadTwoMemosKeepTheTranscriptStoredFirst) {
  auto memo = loads.memo();
  auto first = fault(memo, talk());
  auto second = fault(memo, talk());
  fixture.main.runUntilIdle();
  // Two faults through one memo led to a single read, whose result answers both.
  ASSERT_EQ(loads.pending.size(), 1u);
  loads.completeFromDisk(0);
  EXPECT_EQ(finish(first), onDisk());
  EXPECT_EQ(finish(second), onDisk());
  // A finished read leaves the memo, so a later fault starts a new one and does not join the old.
  EXPECT_TRUE(memo->inFlight.empty());

  model().transcriptLRU.remove(talk().id);
  auto viaA = fault(loads.memo(), talk());
  auto viaB = fault(loads.memo(), talk());
  fixture.main.runUntilIdle();
  // Two separate memos do not know of each other and read twice: one earlier read and two new ones
  // make 3, at indexes 1 and 2.
  ASSERT_EQ(loads.pending.size(), 3u);
  loads.completeFromDisk(2);
  // Lets the result of the read at index 2 be stored before the other one completes.
  fixture.main.runUntilIdle();
  // A different text on purpose: if the later read replaced the stored transcript, the comparisons
  // below would show it.
  loads.pending[1].done({sampleTranscript("read later"), nullptr});
  EXPECT_EQ(finish(viaA), onDisk());
  EXPECT_EQ(finish(viaB), onDisk());
  EXPECT_EQ(model().transcriptLRU.value(talk().id), onDisk());
}

TEST_F(TranscriptStore, AStaleSidecarIsReportedOnceWhateverTheLookup) {
  Json stale = parseJson(testing::fileContents(sidecar()));
  // Just the version number changes. The sidecar stays readable JSON, so it is refused for its
  // schema and not as damaged.
  stale["schemaVersion"] = 10;
  scratch.write(std::filesystem::relative(sidecar(), scratch.path()).string(), dumpJsonCompact(stale));
  testing::CapturedLog log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model().residentTranscript(talk(), std::nullopt), std::nullopt);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(finish(spawn(fixture.main, model().cachedTranscript(talk()))), std::nullopt);
  // Five lookups over two code paths give one problem for the user, while the log keeps a line for
  // each of them, 3 + 2 = 5.
  EXPECT_EQ(fixture.messages(), (std::vector<std::string>{"talk.mp4: " + std::string(TranscriptStaleSchemaError::message)}));
  EXPECT_EQ(model().problems.get()[0].category, ProjectProblem::Category::analysis);
  // The lookups named no project, so the model had to find the recording's project among the open
  // ones.
  EXPECT_EQ(model().problems.get()[0].projectID, project.id);
  EXPECT_EQ(log.lines().size(), 5u);
}

TEST_F(TranscriptStore, ADamagedSidecarIsADataLossProblemAndALogLine) {
  scratch.write(std::filesystem::relative(sidecar(), scratch.path()).string(), "{ damaged");
  testing::CapturedLog log;
  EXPECT_EQ(model().residentTranscript(talk(), project.id), std::nullopt);
  // The second failure comes by way of the background reader. It adds a log line of its own, but
  // no second problem.
  auto faulted = fault(model().makeTranscriptFaultMemo(), talk());
  EXPECT_EQ(finish(faulted), std::nullopt);
  ASSERT_EQ(model().problems.get().size(), 1u);
  EXPECT_EQ(model().problems.get()[0].category, ProjectProblem::Category::dataLoss);
  // Finding the text at position 0 makes this a test of the beginning alone; what follows the
  // colon is the wording of the error that was caught.
  EXPECT_EQ(fixture.messages()[0].rfind("Transcript load failed for talk.mp4: ", 0), 0u) << fixture.messages()[0];
  ASSERT_EQ(log.lines().size(), 2u);
  const std::string id = talk().id.text();
  EXPECT_EQ(log.lines()[0].rfind("ERROR: AppModel.residentTranscript: failed to load transcript sidecar for " + id + ": ", 0), 0u);
  EXPECT_EQ(log.lines()[1].rfind("ERROR: AppModel.faultResidentTranscript: failed to load transcript sidecar for " + id + ": ", 0), 0u);
  // A failed read leaves no entry behind that would pass for a transcript.
  EXPECT_FALSE(model().transcriptLRU.contains(talk().id));
}

TEST_F(TranscriptStore, WhatNeedsNoReadNeverReachesTheLoader) {
  // A recording of no open project.
  const SourceAsset stranger = testing::recording("stranger.mp4");
  EXPECT_EQ(finish(spawn(fixture.main, model().faultResidentTranscript(stranger, std::nullopt, loads.memo()))),
            std::nullopt);
  // With no open project to give a package location, the direct lookup ends without a read and
  // without an error as well.
  EXPECT_EQ(model().residentTranscript(stranger, std::nullopt), std::nullopt);
  // An in-memory transcript, served and stored.
  SourceAsset carrying = talk();
  carrying.transcript = sampleTranscript("in memory");
  EXPECT_EQ(finish(fault(loads.memo(), carrying)), carrying.transcript);
  EXPECT_EQ(model().transcriptLRU.value(talk().id), carrying.transcript);
  EXPECT_TRUE(loads.pending.empty());
  // Through a group lookup: the stored one, and none for an unknown id.
  auto lookup = model().residentTranscriptLookup(project.id, {{talk().id, talk()}});
  EXPECT_EQ(finish(spawn(fixture.main, lookup(talk().id))), carrying.transcript);
  EXPECT_EQ(finish(spawn(fixture.main, lookup(Uuid::random()))), std::nullopt);
}

TEST_F(TranscriptStore, AReadOutlivingTheModelEndsWithNone) {
  auto memo = loads.memo();
  auto orphan = fault(memo, talk());
  fixture.main.runUntilIdle();
  ASSERT_EQ(loads.pending.size(), 1u);
  std::weak_ptr<AppModel> weak = fixture.model;
  fixture.model.reset();
  // The waiting fault must not keep the model alive, or a long read would hold a closed model
  // until it ended.
  EXPECT_TRUE(weak.expired());
  // The read completes into a memo that outlives the model. The fault finds the model gone and
  // answers with none, and the memo still clears its entry.
  loads.completeFromDisk(0);
  EXPECT_EQ(finish(orphan), std::nullopt);
  EXPECT_TRUE(memo->inFlight.empty());
}

// Something held by the model that notes the thread the model ended on.
struct NotesItsEnd {
  explicit NotesItsEnd(std::shared_ptr<std::atomic<std::thread::id>> endedOn) : endedOn(std::move(endedOn)) {}
  ~NotesItsEnd() { *endedOn = std::this_thread::get_id(); }
  std::shared_ptr<std::atomic<std::thread::id>> endedOn;
};

// The audio matcher asks for transcripts from its own thread, and waits while
// the main thread reads them: the model is held and looked at on the main
// thread only, so when it goes while the matcher waits it ends there, and the
// matcher is answered with none.
TEST_F(TranscriptStore, AMatchersLookupLeavesTheModelToTheMainThreadWhenTheModelGoesMeanwhile) {
  auto endedOn = std::make_shared<std::atomic<std::thread::id>>();
  // The observer's closure owns the noter and is itself held by the model, so the noter's
  // destructor runs when the model goes. The shared pointer keeps copies of the closure from
  // noting an end too early.
  const ObservationToken watching =
      model().problems.observe([noted = std::make_shared<NotesItsEnd>(endedOn)](ObservedChange) {});
  const auto lookup = model().residentTranscripts->residentTranscriptLookup(project.id, {{talk().id, talk()}});
  // Empties the queue first, so that a job counted later can only be the matcher's ask.
  fixture.main.runUntilIdle();
  ASSERT_EQ(fixture.main.pendingJobCount(), 0u);
  // Starts with a transcript, so that an empty answer at the end must have been given by the
  // lookup.
  std::optional<Transcript> answer = sampleTranscript("not answered");
  std::atomic<bool> answered = false;
  std::thread matcher([&] {
    answer = lookup(talk().id);
    answered = true;
  });
  const auto asking = std::chrono::steady_clock::now();
  // Waits without pumping, which leaves the matcher's ask queued. The limit of 30 s lets a lookup
  // that never asks fail the test and not hang it.
  while (fixture.main.pendingJobCount() == 0 && std::chrono::steady_clock::now() - asking < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(fixture.main.pendingJobCount(), 1u) << "the matcher's ask waits for the main thread";
  // Lets the model go while the matcher is blocked in its lookup. The pumping that follows runs
  // the queued ask, which finds no model and releases the matcher.
  fixture.model.reset();
  EXPECT_TRUE(fixture.main.pumpUntil([&] { return answered.load(); }, std::chrono::seconds(30)));
  // The plain optional written by the matcher is read after the join, when the thread can no
  // longer touch it.
  matcher.join();
  EXPECT_EQ(answer, std::nullopt) << "a gone model has no transcript";
  EXPECT_EQ(endedOn->load(), std::this_thread::get_id()) << "the model ended on the matcher's thread";
}

// The matcher's asks read a sidecar in the background, one read for every
// ask of one lookup: the main thread only starts the read and stores what it
// gave, so a long decode never holds the window.
TEST_F(TranscriptStore, AMatchersAsksReadTheSidecarInTheBackgroundOnceForTheWholeLookup) {
  const auto lookup = model().residentTranscripts->residentTranscriptLookup(project.id, {{talk().id, talk()}});
  // Every pool thread is held, so no background read can end yet.
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
  };
  // Shared with the pool jobs, so a job that wakes late still finds the mutex and the condition.
  const auto hold = std::make_shared<Hold>();
  // One blocking job per pool thread, so a read started by the lookup has to queue behind them.
  for (unsigned i = 0; i < ModelFixture::poolThreads; ++i) {
    fixture.pool.post([hold] {
      std::unique_lock lock(hold->mutex);
      hold->released.wait(lock, [&] { return hold->isReleased; });
    });
  }
  // The flag is set under the mutex, so no waiter can test it, miss the notification and then
  // sleep on. A job that starts after the release sees the flag and does not wait at all.
  const auto release = [&] {
    {
      std::lock_guard lock(hold->mutex);
      hold->isReleased = true;
    }
    hold->released.notify_all();
  };
  // Sized before the threads start: each matcher writes to its own slot and the vector never
  // moves.
  std::vector<std::optional<Transcript>> answers(2);
  std::atomic<int> answered = 0;
  std::vector<std::thread> matchers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    matchers.emplace_back([&, i] {
      answers[i] = lookup(talk().id);
      ++answered;
    });
  }
  const auto asking = std::chrono::steady_clock::now();
  // Both asks must be queued before the main thread runs any of them, so that the second meets the
  // read the first has started.
  while (fixture.main.pendingJobCount() < answers.size() &&
         std::chrono::steady_clock::now() - asking < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Runs the two asks as far as they go. They start the one read and then wait for it, and the
  // main thread is idle again although the read has not ended.
  fixture.main.runUntilIdle();
  EXPECT_FALSE(model().transcriptLRU.contains(talk().id)) << "the main thread read the sidecar itself";
  EXPECT_EQ(model().transcriptLRU.faultCount(talk().id), 1u) << "one read for both asks";
  EXPECT_EQ(answered.load(), 0);
  // Has to come before the pumping below, which would otherwise wait in vain for a read stuck
  // behind the blocked threads.
  release();
  EXPECT_TRUE(fixture.main.pumpUntil([&] { return answered.load() == 2; }, std::chrono::seconds(30)));
  for (auto& matcher : matchers) matcher.join();
  EXPECT_EQ(answers[0], onDisk());
  EXPECT_EQ(answers[1], onDisk());
  EXPECT_EQ(model().transcriptLRU.value(talk().id), onDisk()) << "the read's transcript is resident";
}

TEST_F(TranscriptStore, TheDefaultReaderAndRemovalOfRecordings) {
  // Here the model reads with its own loader, once through the asynchronous lookup and once
  // through the direct one, and both must give what the sidecars hold.
  EXPECT_EQ(finish(spawn(fixture.main, model().cachedTranscript(talk()))), onDisk());
  EXPECT_EQ(model().residentTranscript(project.sourceAssets[1], std::nullopt),
            DedavaProjectPackage::loadTranscript(package, project.sourceAssets[1].id));
  EXPECT_TRUE(model().removeSources(project.id, {talk().id}));
  EXPECT_FALSE(model().transcriptLRU.contains(talk().id));
  // The fixture's copy of the project still lists both recordings. The one already removed is
  // passed over, and dropping the other empties the cache.
  model().removeResidentTranscripts(project);
  EXPECT_EQ(model().transcriptLRU.size(), 0u);
  // The recording has left the model by now, and the lease still gives the location that the
  // recording itself carries.
  EXPECT_EQ(model().playbackLease(talk()).url(), talk().url);
}

}  // namespace
}  // namespace dedava
