// Checkpoints of the project record while a run works, and the last save at quit.
#include "model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using testing::StandInEditor;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Changes the name through the app model. The tests pair it with storedName, which reads the
// package, so a match shows that the change reached the disk.
void rename(SessionFixture& s, const std::string& name) {
  s.appModel->mutateProject(s.project.id, [&](Project& project) {
    project.name = name;
    return true;
  });
}

// Reads the package's metadata instead of asking the app model, so a name changed only in memory
// doesn't pass.
std::optional<std::string> storedName(const SessionFixture& s) {
  return DedavaProjectPackage::readMetadataOnly(s.package).name;
}

TEST(SessionCheckpointTest, ACheckpointWritesTheProjectRecord) {
  SessionFixture s;
  const auto flow = s.attachSession();
  rename(s, "Renamed");
  EXPECT_TRUE(s.run(s.model->persistManifestCheckpoint(flow)));
  EXPECT_EQ(storedName(s), "Renamed");
  // Saving is not progress: the run stays in the phase it had when it was attached.
  EXPECT_EQ(flow->phase(), Phase::starting);
}

// Each case breaks one thing after the session is attached. The checkpoint must then return false
// and leave a failure on the run that tells which thing broke.
TEST(SessionCheckpointTest, FailedCheckpoints) {
  struct Case {
    const char* name;
    std::function<void(SessionFixture&, DezuzaFlow&)> arrange;
    Stage stage;
    // A function and not a fixed text, because one message contains the project's id, which exists
    // only once the case's fixture does.
    std::function<std::string(const SessionFixture&)> message;
  };
  const Case cases[] = {
      {"a run without a project", [](SessionFixture&, DezuzaFlow& flow) { flow.projectID.set(std::nullopt); },
       Stage::persistence, [](const SessionFixture&) { return std::string(DezuzaModel::projectDisappearedText); }},
      {"a project no longer open", [](SessionFixture& s, DezuzaFlow&) { s.appModel->projects.set({}); },
       Stage::persistence,
       [](const SessionFixture& s) {
         return "Saving the session file failed: The project (" + s.project.id.text() +
                ") no longer exists in this session. Results so far are still on screen — Retry saves again and "
                "continues.";
       }},
      {"a deleted session folder", [](SessionFixture& s, DezuzaFlow&) { std::filesystem::remove_all(s.container); },
       Stage::sessionGone, [](const SessionFixture&) { return DezuzaModel::sessionFolderWentMessage; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, since an arrangement leaves its session broken.
    SessionFixture s;
    const auto flow = s.attachSession();
    c.arrange(s, *flow);
    EXPECT_FALSE(s.run(s.model->persistManifestCheckpoint(flow)));
    // Stops here when there is no failure, because the next lines dereference it.
    ASSERT_TRUE(flow->failure.get());
    EXPECT_EQ(flow->failure.get()->stage, c.stage);
    EXPECT_EQ(flow->failure.get()->message, c.message(s));
  }
}

TEST(SessionQuitFlushTest, WhatQuittingWaitsFor) {
  {
    SCOPED_TRACE("a deleted session folder: nothing to wait for");
    SessionFixture s;
    s.attachSession();
    // With the folder gone there is nowhere to save, so no flush is offered and quitting goes
    // ahead at once.
    std::filesystem::remove_all(s.container);
    EXPECT_FALSE(s.model->prepareQuitFlush().has_value());
  }
  // The editor's own reason wins when it has one, here "Edits are still loading."; without one the
  // error falls back to unsavedEditAtQuitText.
  for (const std::optional<std::string>& reason :
       {std::optional<std::string>(), std::optional<std::string>("Edits are still loading.")}) {
    SCOPED_TRACE("an edit that can't be saved");
    SessionFixture s;
    s.attachSession();
    auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
    s.model->adoptMomentEditor(editor);
    editor->failSave();
    // An editor that isn't ready is not saved again, so the failed edit is still unsaved when the
    // flush is prepared.
    editor->ready = false;
    editor->blockedReason = reason;
    const auto quit = s.model->prepareQuitFlush();
    ASSERT_TRUE(quit.has_value());
    s.finish(*quit);
    try {
      // The refusal comes out of the job's result, not out of prepareQuitFlush: a caller that
      // doesn't read the result misses it.
      quit->result();
      ADD_FAILURE() << "the quit flush should fail";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), reason.value_or(std::string(DezuzaModel::unsavedEditAtQuitText)));
    }
  }
  {
    SCOPED_TRACE("a run whose generated work may not be written");
    SessionFixture s;
    const auto flow = s.attachSession();
    // The session and its folder are intact; this flag alone keeps the flush from being offered.
    flow->generatedWorkIsAuthorized = false;
    EXPECT_FALSE(s.model->prepareQuitFlush().has_value());
  }
  {
    SCOPED_TRACE("no run");
    SessionFixture s;
    EXPECT_FALSE(s.model->prepareQuitFlush().has_value());
  }
  {
    SCOPED_TRACE("the last write of the project record");
    SessionFixture s;
    s.attachSession();
    auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
    s.model->adoptMomentEditor(editor);
    editor->failSave();
    rename(s, "Saved at quit");
    const auto quit = s.model->prepareQuitFlush();
    ASSERT_TRUE(quit.has_value());
    // Checked before the job runs: the clip edit is saved while the flush is being prepared, and
    // the project record is checked once the job has finished. The editor was left ready, so its
    // second save succeeds.
    EXPECT_FALSE(editor->saveFailed()) << "the pending clip edit was saved first";
    s.finish(*quit);
    EXPECT_NO_THROW(quit->result());
    EXPECT_EQ(storedName(s), "Saved at quit");
  }
}

}  // namespace
}  // namespace dedava::dezuza
