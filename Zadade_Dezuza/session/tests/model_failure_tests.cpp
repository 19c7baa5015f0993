// Failures of a run: the sessionGone rules, the failure-log line, and how a
// failed save outside the run reaches the user.
#include "model_test_support.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using testing::StandInEditor;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Lies outside the session's own folder, so the tests can still read it after they delete that
// folder.
std::filesystem::path failureLog(const SessionFixture& s) { return s.folder.path() / "Library" / "failures.log"; }

// A current run whose package location is known but gone.
std::shared_ptr<DezuzaFlow> goneRun(SessionFixture& s, bool attached, std::optional<std::string> name = std::nullopt) {
  // Nothing creates this path, so the run knows where its package should be and finds nothing
  // there.
  const auto package = s.folder.path() / "Library" / "Projects" / "gone" / "Interview.dedavaproj";
  auto flow = std::make_shared<DezuzaFlow>(std::vector<std::filesystem::path>{},
                                           attached ? std::nullopt : std::optional(package), name);
  // An attached run has its location in packageURL. The other kind only gets it through the
  // constructor, like a session that is being reopened.
  if (attached) flow->packageURL.set(package);
  // Must be the model's current run, because fail ignores any other.
  s.model->flow.set(flow);
  return flow;
}

// Compares the whole line, so the order of the keys, the fields present and the closing newline
// are all fixed here.
TEST(SessionFailureTest, TheFailureLogLine) {
  SessionFixture s;
  const auto flow = s.attachSession();
  s.model->fail(*flow, Stage::persistence, "Saving broke.", {});
  const std::string line = R"({"at":"2026-01-01T00:00:00Z","build":")" + testing::build().summary() +
                           R"(","message":"Saving broke.","package":")" + s.package.string() +
                           R"(","stage":"persistence"})" + "\n";
  EXPECT_EQ(dedava::testing::fileContents(failureLog(s)), line);
  EXPECT_EQ(flow->phase(), Phase::failed);
  EXPECT_EQ(flow->statusDetail.get(), "Saving broke.");

  s.model->fail(*flow, Stage::clipping, "Ordering broke.", {});
  EXPECT_EQ(flow->failure.get()->stage, Stage::clipping) << "a failure of another stage is replaced";
  const std::string contents = dedava::testing::fileContents(failureLog(s));
  EXPECT_EQ(contents.substr(0, line.size()), line);
  // Searches from the end of the first line, so only text added after it can match: a new failure
  // is appended and the older line stays as it was.
  EXPECT_NE(contents.find(R"("message":"Ordering broke.")", line.size()), std::string::npos);
}

// A run failed after an earlier one's line was cut short by a full disk:
// the failure log beside the library reads back both whole entries.
TEST(SessionFailureTest, AFailureAfterALineTheDiskCutShortReadsBackWithTheEarlierOne) {
  SessionFixture s;
  const auto flow = s.attachSession();
  s.model->fail(*flow, Stage::persistence, "Saving broke.", {});
  const std::string whole = dedava::testing::fileContents(failureLog(s));
  // The added piece stops inside a string and has no newline. An entry simply appended after it
  // would run into it and be lost as well.
  DurableFile::write(whole + R"({"at":"2026-01-01T00:00:00Z","build":"zare)", failureLog(s));

  s.model->fail(*flow, Stage::clipping, "Ordering broke.", {});
  std::vector<DezuzaFailureLog::Entry> entries;
  ASSERT_NO_THROW(entries = s.model->configuration().failureLog->entries());
  // The cut piece is left out, and the entries before and after it are both read.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "Saving broke.");
  EXPECT_EQ(entries[1].message, "Ordering broke.");
  // The bytes of the whole first line are unchanged; dealing with the cut piece must not rewrite
  // it.
  EXPECT_EQ(dedava::testing::fileContents(failureLog(s)).substr(0, whole.size()), whole);
}

// When the package's folder is missing, that explains the failure better than the step that ran
// into it, so the caller's stage and message are both replaced.
TEST(SessionFailureTest, AGoneFolderTurnsEveryStageIntoSessionGone) {
  SessionFixture s;
  for (Stage stage :
       {Stage::systemRequirements, Stage::importing, Stage::nothingToImport, Stage::libraryOpen, Stage::aiUnavailable,
        Stage::damagedModel, Stage::uncheckedModel, Stage::analysis, Stage::clipping, Stage::persistence}) {
    // A new run for each stage, since a run that already failed with sessionGone ignores later
    // failures.
    const auto flow = goneRun(s, true);
    s.model->fail(*flow, stage, "Something went wrong.", {});
    ASSERT_TRUE(flow->failure.get());
    EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
    EXPECT_EQ(flow->failure.get()->message, DezuzaModel::sessionFolderWentMessage);
  }
  // The log gets the replaced stage too, not the one the caller passed.
  EXPECT_NE(dedava::testing::fileContents(failureLog(s)).find(R"("stage":"sessionGone")"), std::string::npos);

  // Without any package location the caller's stage and message stand.
  const auto fresh = s.model->makeFlow({"/recordings/a.mov"});
  s.model->flow.set(fresh);
  s.model->fail(*fresh, Stage::nothingToImport, "Nothing to import.", {});
  EXPECT_EQ(fresh->failure.get()->stage, Stage::nothingToImport);
}

TEST(SessionFailureTest, AReopenedSessionThatWasNeverAttached) {
  SessionFixture s;
  // The message uses the run's name if it has one, and otherwise the package's file name without
  // its extension: Interview.dedavaproj gives "Interview".
  for (const auto& [name, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"My interview", "My interview"}, {std::nullopt, "Interview"}}) {
    // Starts the log afresh, so the line checked below belongs to this case.
    std::filesystem::remove(failureLog(s));
    const auto flow = goneRun(s, false, name);
    s.model->fail(*flow, Stage::libraryOpen, "Couldn't open it.", {});
    EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
    EXPECT_EQ(flow->failure.get()->message,
              expected +
                  " can't be opened: its folder was moved or deleted outside Zareve Veduri. Click Back to "
                  "Library.");
    const std::string line = dedava::testing::fileContents(failureLog(s));
    // The location was never attached, so the log line has no package entry, unlike that of an
    // attached session.
    EXPECT_EQ(line.find("\"package\""), std::string::npos) << line;
  }
}

TEST(SessionFailureTest, AFinishedSessionKeepsItsStatusAndNothingFollowsSessionGone) {
  SessionFixture s;
  const auto flow = s.attachSession();
  flow->setPhase(Phase::complete);
  flow->statusDetail.set("8 clips");
  std::filesystem::remove_all(s.container);
  s.model->fail(*flow, Stage::sessionGone, DezuzaModel::sessionFolderWentMessage, {});
  // The caller passed the other message; the run was complete, so the one for a settled session
  // takes its place.
  EXPECT_EQ(flow->failure.get()->message, DezuzaModel::settledSessionFolderWentMessage);
  EXPECT_EQ(flow->settledStatusBeforeFolderWent.get(), "8 clips");

  const std::string logged = dedava::testing::fileContents(failureLog(s));
  // Kept to show that the failure is still the same one; a new failure would have another id even
  // with the same text.
  const auto failureID = flow->failure.get()->id;
  s.model->fail(*flow, Stage::persistence, "Saving broke.", {});
  EXPECT_EQ(flow->failure.get()->id, failureID);
  EXPECT_EQ(dedava::testing::fileContents(failureLog(s)), logged) << "no second line";
}

// Neither call may leave a trace: no failure, no change of phase and no log file. A late result of
// old or cancelled work would otherwise fail the run on screen.
TEST(SessionFailureTest, AStaleRunOrACancelledCallerChangesNothing) {
  SessionFixture s;
  const auto flow = s.attachSession();
  // Made but never set as the model's current run, which is what makes it stale.
  const auto stale = s.model->makeFlow({});
  s.model->fail(*stale, Stage::analysis, "Old news.", {});
  std::stop_source cancelled;
  cancelled.request_stop();
  s.model->fail(*flow, Stage::analysis, "Too late.", cancelled.get_token());
  EXPECT_FALSE(stale->failure.get());
  EXPECT_FALSE(flow->failure.get());
  EXPECT_EQ(flow->phase(), Phase::starting);
  EXPECT_FALSE(std::filesystem::exists(failureLog(s)));
}

TEST(SessionFailureTest, ALogFolderBlockedByAFileBecomesANote) {
  SessionFixture s(SessionFixture::blockedFailureLog);
  const auto flow = s.attachSession();
  s.model->fail(*flow, Stage::analysis, "Couldn't read it.", {});
  EXPECT_EQ(flow->failure.get()->message, "Couldn't read it.");
  // The trouble with the log goes into the run's notes and leaves the failure itself as the caller
  // gave it.
  ASSERT_EQ(flow->problemMessages.get().size(), 1u);
  const std::string note = flow->problemMessages.get()[0];
  // Only the part up to the colon is compared, because the error text after it depends on the
  // system.
  const std::string prefix = "failure log not written (" + s.model->configuration().failureLog->url.string() + "): ";
  EXPECT_EQ(note.substr(0, prefix.size()), prefix);
  EXPECT_GT(note.size(), prefix.size()) << "the error's description follows";
  // Failing again (a retry that fails the same way) does not repeat the note.
  s.model->fail(*flow, Stage::analysis, "Couldn't read it again.", {});
  EXPECT_EQ(flow->problemMessages.get(), std::vector<std::string>{note});
}

// Where the message goes depends on the state: an unsaved edit sends it to navigationError, no run
// to libraryProblem. A failed run notes and logs it, a complete one fails with it. A working run
// fails if its work was stopped, and otherwise goes on and shows, notes and logs it.
TEST(SessionFailureTest, AFailedSaveOutsideTheRun) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<DezuzaFlow>(SessionFixture&)> arrange;
    // Tells whether the caller already stopped the run's work. Such a run can't go on, so it has
    // to fail; one that still works must not.
    bool workStopped;
    // Only null or not null counts here and in libraryProblem: the test puts in the full message
    // wherever a text is given.
    const char* navigationError;
    const char* libraryProblem;
    std::optional<Phase> phaseAfter;  // none: no run
    // Likewise only empty or not empty counts; a filled list stands for exactly one note with the
    // full message.
    std::vector<std::string> notes;
    // The start of the expected log line; the message and a newline follow it. Null means that the
    // lines aren't checked.
    const char* logLine;
  };
  const std::string message =
      "Quit was cancelled — saving the session failed (The disk is full.). Nothing has been "
      "lost from the screen; fix the disk or retry quitting.";
  // Also a complete run, so only the unsaved edit sets it apart from the plain complete case,
  // where the same message fails the run.
  auto unsavedEdit = [](SessionFixture& s) {
    auto flow = s.attachSession();
    flow->setPhase(Phase::complete);
    auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
    s.model->adoptMomentEditor(editor);
    editor->failSave();
    return flow;
  };
  auto inPhase = [](Phase phase) {
    return [phase](SessionFixture& s) {
      auto flow = s.attachSession();
      flow->setPhase(phase);
      return flow;
    };
  };
  const Case cases[] = {
      {"an unsaved clip edit", unsavedEdit, false, "message", nullptr, Phase::complete, {}, nullptr},
      {"no run", [](SessionFixture&) { return nullptr; }, false, nullptr, "message", std::nullopt, {}, nullptr},
      {"a failed run",
       inPhase(Phase::failed),
       false,
       nullptr,
       nullptr,
       Phase::failed,
       {"message"},
       "ERROR: Dezuza quit flush failed (flow already failed): "},
      {"a complete run", inPhase(Phase::complete), false, nullptr, nullptr, Phase::failed, {}, nullptr},
      {"a working run whose work was stopped",
       inPhase(Phase::analyzing),
       true,
       nullptr,
       nullptr,
       Phase::failed,
       {},
       nullptr},
      {"a working run at quit",
       inPhase(Phase::analyzing),
       false,
       "message",
       nullptr,
       Phase::analyzing,
       {"message"},
       "ERROR: Dezuza quit flush failed (flow still running): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture s;
    const auto flow = c.arrange(s);
    std::vector<std::string> lines;
    // Keeps only the lines about the quit flush, so that other log lines don't upset the count.
    CoreLog::setSinkForTesting([&](const std::string& line) {
      if (line.find("quit flush") != std::string::npos) lines.push_back(line);
    });
    s.model->surfaceFailedSessionSave(message, c.workStopped);
    // Taken out before the checks: the sink refers to this pass's local lines, and a failing
    // ASSERT would leave the test with the sink still in place.
    CoreLog::setSinkForTesting({});
    EXPECT_EQ(s.model->navigationError.get(), c.navigationError ? std::optional(message) : std::nullopt);
    EXPECT_EQ(s.model->libraryProblem.get(), c.libraryProblem ? std::optional(message) : std::nullopt);
    // Without a run there is no phase, failure or note to look at.
    if (!flow) continue;
    EXPECT_EQ(flow->phase(), c.phaseAfter);
    // Failed with no notes expected means that this call failed the run. The case with a note had
    // already failed, so its failure isn't this one's.
    if (flow->phase() == Phase::failed && c.notes.empty()) {
      EXPECT_EQ(flow->failure.get()->stage, Stage::persistence);
      EXPECT_EQ(flow->failure.get()->message, message);
    }
    EXPECT_EQ(flow->problemMessages.get(),
              c.notes.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
    if (c.logLine) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.logLine + message + "\n");
    }
    if (!c.notes.empty()) {
      // The same save refused again (another quit) is not noted again.
      s.model->surfaceFailedSessionSave(message, c.workStopped);
      EXPECT_EQ(flow->problemMessages.get(), std::vector<std::string>{message});
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza
