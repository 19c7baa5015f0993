/*
 * Checks the timeline that stores one JSON file per recorded stage in a package's
 * processing-timeline folder. recording opens an interval, gives the operation a context with the
 * new timing scope, and closes the interval according to how the operation ended; begin returns
 * the interval to tests that end it by hand. Parent and root come from the scope in the context
 * passed in, so stages nest only if the inner context is handed on. The fixture reads the records
 * back from disk and collects log lines, since a failed write shows up there and not as an
 * exception.
 */
#include "foundation/json_codec.h"
#include "project/processing_timeline.h"

#include "foundation/process.h"
#include "foundation/core_log.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Termination = ProcessingTimeline::Termination;
using Record = ProcessingTimeline::Record;

// Set for the child process alone. Its presence in the environment is what turns a run of this
// program into the second writer.
constexpr const char* childPackageVariable = "ZAREVE_TIMELINE_CHILD_PACKAGE";

class ProcessingTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-timeline");
    package_ = root_ / "Talk.dedava";
    fs::create_directories(package_);
    // The sink captures this fixture, so TearDown has to replace it before the fixture is gone.
    // The mutex is needed because intervals may end, and log, on other threads.
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    CoreLog::setSinkForTesting({});
    fs::remove_all(root_);
  }

  // Every record in the package, by id.
  std::map<Uuid, Record> records(const fs::path& package) const {
    std::map<Uuid, Record> found;
    fs::path folder = package / "processing-timeline";
    // No folder means that nothing was recorded, which some tests expect, so the answer is an
    // empty map.
    if (!fs::exists(folder)) return found;
    for (const auto& item : fs::directory_iterator(folder)) {
      // A file that does not decode throws here, so a stray or half-written file in the folder
      // fails the test that reads it.
      Record record = decodeJson<Record>(parseJson(testing::fileContents(item.path())));
      EXPECT_EQ(item.path().filename().string(), record.id.text() + ".json");
      found.emplace(record.id, record);
    }
    return found;
  }
  std::map<Uuid, Record> records() const { return records(package_); }

  // Tests know their stage names but not the ids, so records are found by stage. The result refers
  // into the given map, which must outlive it. If several records share a stage, the first in id
  // order is returned.
  static const Record& byStage(const std::map<Uuid, Record>& all, const std::string& stage) {
    for (const auto& [id, record] : all) {
      if (record.stage == stage) return record;
    }
    throw std::runtime_error("no record for " + stage);
  }

  fs::path root_;
  fs::path package_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(ProcessingTimelineTest, NestedStagesPointToTheirParentAndTheOutermostRoot) {
  Uuid source = Uuid::random();
  Uuid ownSource = Uuid::random();
  TaskContext context;
  // The added "." names the same package as the plain path used further in. Paths must be compared
  // in standardized form, or speech.decode would start a root of its own.
  int result = ProcessingTimeline::recording(context, package_ / ".", "flow.import-to-completion", source,
                                             [&](const TaskContext& outer) {
    // This form names neither package nor source and takes both from the scope in outer.
    return ProcessingTimeline::recording(outer, "media.mine", [&](const TaskContext& middle) {
      // Naming the same package again keeps the stage a child of middle, while its own source
      // replaces the inherited one.
      ProcessingTimeline::recording(middle, package_, "speech.decode", ownSource, [](const TaskContext&) {});
      return ProcessingTimeline::recording(middle, "speech.recognizer", [](const TaskContext&) { return 7; });
    });
  });
  EXPECT_EQ(result, 7);

  auto all = records();
  ASSERT_EQ(all.size(), 4u);
  const Record& outer = byStage(all, "flow.import-to-completion");
  const Record& middle = byStage(all, "media.mine");
  const Record& decode = byStage(all, "speech.decode");
  const Record& recognizer = byStage(all, "speech.recognizer");
  // An outermost stage is its own root. The recognizer lies two levels down: its parent is middle,
  // but its root is still outer.
  EXPECT_EQ(outer.rootID, outer.id);
  EXPECT_FALSE(outer.parentID);
  EXPECT_EQ(middle.parentID, outer.id);
  EXPECT_EQ(middle.rootID, outer.id);
  EXPECT_EQ(decode.parentID, middle.id);
  EXPECT_EQ(recognizer.parentID, middle.id);
  EXPECT_EQ(recognizer.rootID, outer.id);
  EXPECT_EQ(middle.sourceID, source);
  EXPECT_EQ(recognizer.sourceID, source);
  EXPECT_EQ(decode.sourceID, ownSource);
  for (const auto& [id, record] : all) {
    EXPECT_EQ(record.termination, Termination::returned) << record.stage;
    EXPECT_EQ(record.processRunID, ProcessingTimeline::processRunID());
    EXPECT_EQ(record.build, ProcessingTimeline::build());
    EXPECT_EQ(record.schemaVersion, 1);
    ASSERT_TRUE(record.durationSeconds && record.endedAt);
    EXPECT_GE(*record.durationSeconds, 0);
    EXPECT_GE(*record.endedAt, record.startedAt);
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ProcessingTimelineTest, StageOfAnotherPackageStartsANewRoot) {
  fs::path other = root_ / "Other.dedava";
  fs::create_directories(other);
  TaskContext context;
  ProcessingTimeline::recording(context, package_, "flow.reopen", Uuid::random(), [&](const TaskContext& inner) {
    // The path standardizes to the other package. The scope at hand belongs to a different one, so
    // parent, root and source must not be taken from it.
    ProcessingTimeline::recording(inner, other / "sub" / "..", "export.clip", std::nullopt,
                                  [](const TaskContext&) {});
  });
  auto nested = records(other);
  ASSERT_EQ(nested.size(), 1u);
  const Record& record = nested.begin()->second;
  EXPECT_EQ(record.rootID, record.id);
  EXPECT_FALSE(record.parentID);
  EXPECT_FALSE(record.sourceID);
}

TEST_F(ProcessingTimelineTest, NoPackageOrNoScopeRunsTheOperationAndWritesNothing) {
  TaskContext context;
  bool ran = false;
  // This form looks for the package in the context's scope. An empty context has none, so the
  // operation gets a context without a scope as well.
  ProcessingTimeline::recording(context, "media.prepare", [&](const TaskContext& inner) {
    ran = true;
    EXPECT_FALSE(inner.timingScope);
  });
  EXPECT_TRUE(ran);
  int value = ProcessingTimeline::recording(context, std::nullopt, "media.prepare", std::nullopt,
                                            [](const TaskContext& inner) {
    // Nested stages that take the package from the scope are not recorded either.
    return ProcessingTimeline::recording(inner, "speech.decode", [](const TaskContext&) { return 3; });
  });
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(fs::exists(package_ / "processing-timeline"));
  // Without a package begin gives a null pointer, so a caller that may lack one has to check
  // before ending the interval.
  EXPECT_EQ(ProcessingTimeline::begin(context, std::nullopt, "x"), nullptr);
}

TEST_F(ProcessingTimelineTest, TerminationFollowsHowTheOperationEnded) {
  struct Case {
    const char* stage;
    bool cancelDuringOperation;
    int outcome;  // 0 return, 1 throw CancelledError, 2 throw another error
    Termination expected;
  };
  // A stop request made during the operation decides the result: with it, a plain return and a
  // logic_error both end as cancelled. A CancelledError counts as cancelled even when no stop was
  // requested.
  std::vector<Case> cases{
      {"case.returned", false, 0, Termination::returned},
      {"case.returned-cancelled", true, 0, Termination::cancelled},
      {"case.cancellation", false, 1, Termination::cancelled},
      {"case.threw", false, 2, Termination::threw},
      {"case.threw-cancelled", true, 2, Termination::cancelled},
  };
  for (const auto& c : cases) {
    // Each row needs its own source, because a stop request cannot be taken back.
    std::stop_source stop;
    TaskContext context{stop.get_token()};
    auto operation = [&](const TaskContext&) -> int {
      if (c.cancelDuringOperation) stop.request_stop();
      if (c.outcome == 1) throw CancelledError();
      if (c.outcome == 2) throw std::logic_error("own error");
      return 42;
    };
    if (c.outcome == 0) {
      EXPECT_EQ(ProcessingTimeline::recording(context, package_, c.stage, std::nullopt, operation), 42);
    } else if (c.outcome == 1) {
      EXPECT_THROW(ProcessingTimeline::recording(context, package_, c.stage, std::nullopt, operation), CancelledError);
    } else {
      // Whatever the record says, the operation's own exception has to reach the caller with its
      // type and text unchanged.
      try {
        ProcessingTimeline::recording(context, package_, c.stage, std::nullopt, operation);
        ADD_FAILURE();
      } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "own error");
      }
    }
    // The map is a temporary that lives to the end of this statement, long enough for the
    // comparison with the record found in it.
    EXPECT_EQ(byStage(records(), c.stage).termination, c.expected) << c.stage;
  }
}

TEST_F(ProcessingTimelineTest, TaskCancelledBeforeTheStageGetsNoRecordButStillRuns) {
  std::stop_source stop;
  // The stop comes before the stage here, not during it as in the table above. The stage then
  // leaves no record, but the operation still runs, so reacting to the token is left to the
  // operation.
  stop.request_stop();
  TaskContext context{stop.get_token()};
  bool ran = false;
  ProcessingTimeline::recording(context, package_, "media.prepare", std::nullopt,
                                [&](const TaskContext&) { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(records().empty());
}

TEST_F(ProcessingTimelineTest, RecordWrittenAtTheStartIsRunningWithoutEndKeys) {
  TaskContext context;
  ProcessingTimeline::recording(context, package_, "import.inspect", std::nullopt, [&](const TaskContext& inner) {
    // Read from inside the operation, when the end has not been written yet. The scope's id gives
    // the file name.
    fs::path file = package_ / "processing-timeline" / (inner.timingScope->id.text() + ".json");
    Json json = parseJson(testing::fileContents(file));
    // These keys have to be missing altogether; contains would also be true for a key that holds
    // null.
    for (const char* key : {"endedAt", "durationSeconds", "parentID", "sourceID"}) EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(json["termination"], "running");
    EXPECT_EQ(json["schemaVersion"], 1);
    EXPECT_EQ(json["id"], inner.timingScope->id.text());
    EXPECT_TRUE(json["startedAt"].is_number());
    EXPECT_TRUE(json["build"]["executableName"].is_string());
  });
  Json done = parseJson(testing::fileContents(package_ / "processing-timeline" / (records().begin()->first.text() + ".json")));
  // Compared with the running record, durationSeconds and endedAt have been added. parentID and
  // sourceID stay out, as this stage has neither.
  std::vector<std::string> keys;
  for (const auto& [key, value] : done.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "durationSeconds", "endedAt", "id", "processRunID", "rootID",
                                            "schemaVersion", "stage", "startedAt", "termination"}));
  EXPECT_TRUE(done["endedAt"].is_number());
}

TEST_F(ProcessingTimelineTest, OnlyTheFirstFinalEndCounts) {
  TaskContext context;
  auto interval = ProcessingTimeline::begin(context, package_, "analysis.select-audio-source", Uuid::random());
  ASSERT_TRUE(interval);
  // running is not a final state, so this call must leave the interval open for a real end.
  interval->end(Termination::running);
  EXPECT_EQ(interval->record().termination, Termination::running);
  EXPECT_FALSE(interval->record().endedAt);

  std::vector<std::thread> racers;
  // Which thread comes first is not fixed, so the test asks only that the outcome is final and
  // then holds on to it.
  for (auto termination : {Termination::returned, Termination::threw, Termination::cancelled, Termination::returned}) {
    racers.emplace_back([interval, termination] { interval->end(termination); });
  }
  for (auto& racer : racers) racer.join();
  Record first = interval->record();
  EXPECT_NE(first.termination, Termination::running);
  // Picks a termination that differs from the one that won, so that a late end taking effect would
  // show.
  interval->end(first.termination == Termination::threw ? Termination::returned : Termination::threw);
  EXPECT_EQ(interval->record(), first);
  // The file must hold the winning record too; a later end may not write over it.
  EXPECT_EQ(records().at(first.id), first);
}

TEST_F(ProcessingTimelineTest, ConcurrentChildTasksBecomeSiblings) {
  TaskContext context;
  ProcessingTimeline::recording(context, package_, "flow.retry-analysis", std::nullopt, [&](const TaskContext& inner) {
    std::vector<std::thread> children;
    for (int index = 0; index < 3; ++index) {
      // The context is copied into each thread, so all three start from the same parent scope. The
      // index is copied because the loop goes on changing it.
      children.emplace_back([inner, index] {
        ProcessingTimeline::recording(inner, "clipping.source." + std::to_string(index), [](const TaskContext&) {});
      });
    }
    // The threads are joined inside the operation, since the parent stage ends as soon as the
    // operation returns.
    for (auto& child : children) child.join();
  });
  auto all = records();
  ASSERT_EQ(all.size(), 4u);
  const Record& parent = byStage(all, "flow.retry-analysis");
  for (int index = 0; index < 3; ++index) {
    const Record& child = byStage(all, "clipping.source." + std::to_string(index));
    EXPECT_EQ(child.parentID, parent.id);
    EXPECT_EQ(child.rootID, parent.id);
  }
}

TEST_F(ProcessingTimelineTest, DeletedPackageIsReportedAndNotRecreated) {
  TaskContext context;
  std::string result = ProcessingTimeline::recording(context, package_, "media.transcribe", std::nullopt,
                                                     [&](const TaskContext&) {
    // The record of the start is already written at this point, so it is the write at the end that
    // finds no package. The operation's result must still come back.
    fs::remove_all(package_);
    return std::string("transcript");
  });
  EXPECT_EQ(result, "transcript");
  EXPECT_FALSE(fs::exists(package_));
  ASSERT_EQ(lines_.size(), 1u);
  std::string line = lines_[0];
  // The record's id is not known here, so the line is checked in two pieces, before and after the
  // file name.
  std::string prefix = "ERROR: ProcessingTimeline: could not record media.transcribe at " +
                       (package_ / "processing-timeline").string() + "/";
  // With position 0, rfind can match at the very start alone, which makes this a prefix test.
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  EXPECT_NE(line.find(".json: The session folder " + package_.string() +
                      " was moved or deleted, so nothing can be saved into it. The processing timeline is "
                      "incomplete.\n"),
            std::string::npos)
      << line;
}

TEST_F(ProcessingTimelineTest, FailedWriteIsLoggedAndLeavesTheRunningRecord) {
  TaskContext context;
  auto interval = ProcessingTimeline::begin(context, package_, "export.clip");
  ASSERT_TRUE(interval);
  // A folder in place of the record file makes the final write fail.
  fs::remove(interval->url());
  // The running record had to be removed first, because no folder can be made where a file stands.
  fs::create_directories(interval->url() / "blocked");
  interval->end(Termination::returned);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("ERROR: ProcessingTimeline: could not record export.clip at " + interval->url().string() +
                                ": ",
                            0),
            0u);
  EXPECT_NE(lines_[0].find(". The processing timeline is incomplete.\n"), std::string::npos);

  // A package path that is a file: the first write fails, no file is left.
  lines_.clear();
  fs::path notAFolder = root_ / "plain-file";
  std::ofstream(notAFolder) << "x";
  // A failed first write still yields an interval, so the caller's work is not held up; the log
  // line is the sign that something went wrong.
  auto failed = ProcessingTimeline::begin(context, notAFolder, "export.clip-timeline");
  ASSERT_TRUE(failed);
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(testing::fileContents(notAFolder), "x");
}

TEST_F(ProcessingTimelineTest, RecordRoundTripsAndRefusesUnknownTerminations) {
  TaskContext context;
  // A source is given so that the optional sourceID takes part in the round trip.
  auto interval = ProcessingTimeline::begin(context, package_, "preview.clip", Uuid::random());
  interval->end(Termination::cancelled);
  Record record = interval->record();
  EXPECT_EQ(decodeJson<Record>(record.toJson()), record);

  // An unknown word and a missing required key both have to be errors, with no fallback to a
  // default value.
  Json json = record.toJson();
  json["termination"] = "finished";
  EXPECT_THROW(decodeJson<Record>(json), JsonDecodeError);
  Json missing = record.toJson();
  missing.erase("rootID");
  EXPECT_THROW(decodeJson<Record>(missing), JsonDecodeError);
  EXPECT_EQ(ProcessingTimeline::directory(package_ / "x" / ".."), package_ / "processing-timeline");
}

// The second process of the next test: started with the package in its
// environment, this program writes one record and exits before any test runs.
[[maybe_unused]] const bool isSecondProcess = [] {
  // This initializer runs at namespace scope, before main starts the tests. Without the variable
  // it returns at once and the program goes on as a normal test run; with it, the exit below ends
  // the process with status 0 as soon as the record is written.
  const char* package = std::getenv(childPackageVariable);
  if (package == nullptr) return false;
  ProcessingTimeline::recording(TaskContext{}, fs::path(package), "model.acquire-llm", std::nullopt,
                                [](const TaskContext&) {});
  std::exit(0);
}();

TEST_F(ProcessingTimelineTest, TwoProcessesWriteSideBySideWithTheirOwnRunIDs) {
  TaskContext context;
  ProcessingTimeline::recording(context, package_, "flow.retry-clipping", std::nullopt, [&](const TaskContext&) {
    ProcessSpec spec;
    // On Linux this link leads to the running program, so the child is the same binary wherever
    // the tests were started from.
    spec.executable = fs::read_symlink("/proc/self/exe").string();
    // The filter shuts out all tests. A child that did not see the variable would therefore run
    // none, and could not start this test again in a further process.
    spec.arguments = {"--gtest_filter=-*"};
    spec.environment[childPackageVariable] = package_.string();
    // The child writes while the parent's stage is still open, so both processes use the same
    // folder at the same time.
    auto result = runProcess(spec);
    EXPECT_TRUE(result.exit.succeeded()) << result.standardOutput;
  });
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  const Record& mine = byStage(all, "flow.retry-clipping");
  const Record& theirs = byStage(all, "model.acquire-llm");
  EXPECT_EQ(mine.processRunID, ProcessingTimeline::processRunID());
  // The run id belongs to the process and not to the package. The child also gets no scope from
  // this process, so its stage has no parent although it ran inside one here.
  EXPECT_NE(theirs.processRunID, mine.processRunID);
  EXPECT_EQ(theirs.termination, Termination::returned);
  EXPECT_FALSE(theirs.parentID);
}

}  // namespace
}  // namespace dedava
