// The application's problems as notices and as the run's problem lines, and
// the retries of notices tied to the run they were asked for.
#include "run_test_support.h"

#include "appmodel/tests/app_model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using Category = ProjectProblem::Category;
using Phase = DezuzaFlow::Phase;

// Checks how problems reported to the application model surface in a session: which become
// notices, what title and retry each offers, and which lines the run shows for them. The tests
// report problems on a SessionFixture, then ask its session model for notices, retries or rebuilt
// run lines. The retry built here writes to the fixture's event log, which the scripted worker
// shares, so the order of both can be read from one list. A retry's task makes progress only while
// the fixture's main loop is pumped, so a test can step in between asking for a retry and its
// start.
ProblemRetry loggingRetry(std::string title, testing::EventLog log) {
  // The coroutine reads log from the closure and not from its own frame, so the stored function
  // has to outlive the task it returns.
  return ProblemRetry{std::move(title), [log]() -> Task<void> {
                        log->push_back("retry ran");
                        co_return;
                      }};
}

std::vector<std::string> messagesOf(const std::vector<ProjectProblem>& problems) {
  std::vector<std::string> messages;
  for (const ProjectProblem& problem : problems) messages.push_back(problem.message);
  return messages;
}

TEST(SessionNotices, WhatTheBannerShowsAndTheRunsProblemLines) {
  SessionFixture s;
  const auto flow = s.attachSession();
  const Uuid other = Uuid::random();
  auto& app = *s.appModel;
  // The order of these seven reports fixes the indexes used further down: problems[0] has no
  // retry, problems[2] is this session's, problems[5] is the other project's.
  app.reportProblem(Category::configuration, "app, no retry");
  app.reportProblem(Category::configuration, "app, retry", std::nullopt, loggingRetry("Retry", s.log));
  app.reportProblem(Category::degradedOutput, "ours, retry", s.project.id, loggingRetry("Retry Audio Matching", s.log));
  app.reportProblem(Category::analysis, "ours, no retry", s.project.id);
  app.reportProblem(Category::exportIssue, "ours, export", s.project.id);
  app.reportProblem(Category::degradedOutput, "theirs, retry", other, loggingRetry("Retry Audio Matching", s.log));
  app.reportProblem(Category::importNotice, "theirs, no retry", other);

  // Problems without a project are shown with or without a retry, while the session's own need
  // one: "ours, no retry" and "ours, export" are left to the run's lines.
  EXPECT_EQ(messagesOf(s.model->appNotices()),
            (std::vector<std::string>{"app, no retry", "app, retry", "ours, retry"}));
  const auto& problems = app.problems.get();
  EXPECT_EQ(s.model->retryTitle(problems[0]), std::nullopt);
  EXPECT_EQ(s.model->retryTitle(problems[1]), "Retry");
  EXPECT_EQ(s.model->retryTitle(problems[2]), "Retry Audio Matching");
  // Refusal has two separate grounds: problems[0] has nothing to run, while problems[5] does carry
  // a retry but belongs to a project that is not open here.
  EXPECT_FALSE(s.model->retryNotice(problems[0])) << "nothing to retry";
  EXPECT_FALSE(s.model->retryNotice(problems[5])) << "another session's";

  // The note is added before the rebuild to show that rebuilding keeps it and puts it after the
  // lines made from problems.
  flow->appendProblemNote("failure log not written (/home/user/failures.log): disk full");
  s.model->rebuildProblemMessages(*flow);
  // Each line starts with words chosen by category, in the order of reporting. Problems without a
  // project are absent because this run has one.
  EXPECT_EQ(flow->problemMessages.get(),
            (std::vector<std::string>{"Made with less than it should have: ours, retry",
                                      "Processing stopped: ours, no retry", "Export problem: ours, export",
                                      "failure log not written (/home/user/failures.log): disk full"}));

  // With no open run there is no project to match, so "ours, retry" drops out of the notices
  // although it is still reported.
  s.model->flow.set(nullptr);
  EXPECT_EQ(messagesOf(s.model->appNotices()), (std::vector<std::string>{"app, no retry", "app, retry"}));
  // A run that has no project yet takes the problems without a project as its lines, the reverse
  // of the run above.
  const auto runWithoutProject = s.model->makeFlow({});
  s.model->rebuildProblemMessages(*runWithoutProject);
  EXPECT_EQ(runWithoutProject->problemMessages.get(),
            (std::vector<std::string>{"Something isn't set up right: app, no retry",
                                      "Something isn't set up right: app, retry"}));
}

// A note of settings that could not be saved is said where the person is,
// once, and leaves from there when it is taken back.
TEST(SessionNotices, ASettingsNoteIsSaidOnceWhereThePersonIsAndLeavesWhenTakenBack) {
  SessionFixture s;
  const std::string note = "Your choices could not be saved.";
  // No session is open yet, so the note goes to the library's problem line.
  s.model->noteSettingsNotSaved(note);
  s.model->noteSettingsNotSaved(note);
  EXPECT_EQ(s.model->shownLibraryProblem(), note);
  const auto flow = s.attachSession();
  // Now the run's lines take the note. The second call must find it there already, or the list
  // would hold it twice.
  s.model->noteSettingsNotSaved(note);
  s.model->noteSettingsNotSaved(note);
  EXPECT_EQ(flow->problemMessages.get(), std::vector<std::string>{note});
  // One call clears both places: the library still held the note from before the session was
  // attached.
  s.model->takeBackSettingsNote(note);
  EXPECT_TRUE(flow->problemMessages.get().empty());
  EXPECT_EQ(s.model->shownLibraryProblem(), std::nullopt);
}

TEST(SessionNotices, RetryingTheSessionsAudioMatchingThenFinishesClippingAgain) {
  SessionFixture s;
  testing::ScriptedWorker worker;
  worker.log = s.log;
  // The worker is installed before the session is attached, so that the run is opened on the
  // remade model.
  s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) { worker.install(neighbours); });
  const auto flow = s.attachSession();
  s.setRecordings({dedava::testing::recording("cam.mp4", MediaFile::Kind::video)});
  flow->setPhase(Phase::complete);
  s.appModel->reportProblem(Category::degradedOutput, "Couldn't match cam.mp4.", s.project.id,
                            loggingRetry("Retry Audio Matching", s.log));
  // Taken as a copy, because the retry dismisses the problem and empties the list this element
  // lives in.
  const ProjectProblem problem = s.appModel->problems.get().back();

  const auto task = s.model->retryNotice(problem);
  ASSERT_TRUE(task);
  EXPECT_EQ(s.model->noticeRetryTasks.size(), 1u);
  // Each pass waits briefly for the task and then moves the virtual clock by 100 ms, so work that
  // sleeps on that clock can go on too.
  while (!task->isDone()) {
    s.main.pumpUntil([&] { return task->isDone(); }, std::chrono::milliseconds(20));
    s.main.advance(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(s.appModel->problems.get().empty()) << "dismissed";
  std::vector<std::string> steps = *s.log;
  // Entries about keeping the machine awake are dropped, since only the order of the retry and the
  // worker matters here.
  std::erase_if(steps, [](const std::string& entry) { return entry.starts_with("awake") || entry == "asleep"; });
  EXPECT_EQ(steps, (std::vector<std::string>{"retry ran", "worker started", "worker finished"}));
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_TRUE(s.model->noticeRetryTasks.empty());
}

TEST(SessionNotices, LeavingBeforeTheRetryStartsRetriesNothing) {
  // The two ways out are tried separately: leaving merely flagged, and the run already torn down.
  for (const bool tornDown : {false, true}) {
    SCOPED_TRACE(tornDown);
    SessionFixture s;
    const auto flow = s.attachSession();
    flow->setPhase(Phase::complete);
    s.appModel->reportProblem(Category::degradedOutput, "Couldn't match cam.mp4.", s.project.id,
                              loggingRetry("Retry Audio Matching", s.log));
    // The task exists but has not taken its first step, because the main loop has not run since.
    // What follows therefore happens before the retry begins.
    const auto task = s.model->retryNotice(s.appModel->problems.get().back());
    ASSERT_TRUE(task);
    if (tornDown) {
      s.model->tearDownCurrentFlow();
    } else {
      s.model->isLeavingSession.set(true);
    }
    s.main.runUntilIdle();
    EXPECT_TRUE(task->isDone());
    EXPECT_TRUE(s.model->noticeRetryTasks.empty());
    // The task ends and is removed from the list without calling the problem's retry, so the
    // problem is not dismissed either.
    EXPECT_EQ(std::count(s.log->begin(), s.log->end(), "retry ran"), 0);
    EXPECT_EQ(s.appModel->problems.get().size(), 1u) << "the notice stays";
  }
}

}  // namespace
}  // namespace dedava::dezuza
