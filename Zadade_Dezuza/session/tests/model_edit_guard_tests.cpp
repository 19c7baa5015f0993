// The unsaved-edit guard over a stand-in clip editor that saves into a real
// session folder.
#include "model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using testing::StandInEditor;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Starts with a space because it is joined straight onto the reason, as in "The trim has no
// length. This recording stays open…".
constexpr std::string_view leavingTail =
    " This recording stays open so the edit isn't lost. Fix the storage problem, choose Retry Save, then try again.";

// Follows the save counter to tell an answer given without saving from one that needed a save: 0
// while nothing is pending, 1 after the failed save, still 1 when the guard refuses, and 2 once
// the editor is ready.
TEST(UnsavedEditGuardTest, WhatTheGuardAnswers) {
  SessionFixture s;
  s.attachSession();
  EXPECT_TRUE(s.model->savePendingEditsIfNeeded()) << "no editor";
  EXPECT_TRUE(s.model->savePendingEditsBeforeLeaving());

  auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  EXPECT_TRUE(s.model->savePendingEditsIfNeeded()) << "durable";
  EXPECT_EQ(editor->saves, 0);

  editor->failSave();
  editor->ready = false;
  EXPECT_TRUE(s.model->hasUnsavedEdits());
  EXPECT_FALSE(s.model->savePendingEditsIfNeeded()) << "not ready: not saved again";
  // The one save is failSave's own; the guard added none.
  EXPECT_EQ(editor->saves, 1);

  editor->ready = true;
  EXPECT_TRUE(s.model->savePendingEditsIfNeeded()) << "saved again";
  EXPECT_EQ(editor->saves, 2);
  EXPECT_FALSE(s.model->hasUnsavedEdits());
}

// Before leaving, the guard also tells the user why it refused, through navigationError, with the
// editor's reason first if it has one.
TEST(UnsavedEditGuardTest, LeavingWithAnEditThatStillCannotBeSaved) {
  for (const std::optional<std::string>& reason :
       {std::optional<std::string>(), std::optional<std::string>("The trim has no length.")}) {
    SCOPED_TRACE(reason.value_or("no reason"));
    SessionFixture s;
    s.attachSession();
    auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
    ASSERT_TRUE(s.model->adoptMomentEditor(editor));
    editor->blockedReason = reason;
    // A folder under the file's name makes the guard's own retry fail too. After failSave alone
    // the next save would succeed and leaving would be allowed.
    std::filesystem::create_directories(s.container / "moment-edits.json");  // every save fails
    editor->persistCurrentRevision();
    EXPECT_FALSE(s.model->savePendingEditsBeforeLeaving());
    EXPECT_EQ(s.model->navigationError.get(),
              reason.value_or("The latest clip edit is not saved yet.") + std::string(leavingTail));
  }
}

// An edit whose folder is gone can't be saved. The first attempt to leave is refused so that the
// user sees the failure; after that the guard lets go, or the user could never leave.
TEST(UnsavedEditGuardTest, AGoneSessionFolderFailsTheRunOnceThenLetsTheEditGo) {
  SessionFixture s;
  const auto flow = s.attachSession();
  auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  std::filesystem::remove_all(s.container);
  editor->persistCurrentRevision();
  ASSERT_TRUE(editor->saveFailed());

  EXPECT_FALSE(s.model->savePendingEditsBeforeLeaving());
  // Leaving already puts a failure on the run, so a navigation error would say the same thing
  // twice.
  EXPECT_EQ(s.model->navigationError.get(), std::nullopt) << "the failure says it";
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
  EXPECT_EQ(flow->failure.get()->message, DezuzaModel::sessionFolderWentMessage);
  EXPECT_EQ(flow->phase(), Phase::failed);
  // The folder is still missing; the sessionGone failure now on the run is what lets both guards
  // pass.
  EXPECT_TRUE(s.model->savePendingEditsIfNeeded());
  EXPECT_TRUE(s.model->savePendingEditsBeforeLeaving());
}

// An editor for another clip is refused while the current edit can't be saved, but a new editor
// for the same clip may take over.
TEST(UnsavedEditGuardTest, AdoptingAnotherClipsEditor) {
  SessionFixture s;
  s.attachSession();
  const Uuid clip = Uuid::random();
  auto editor = std::make_shared<StandInEditor>(clip, s.container, s.log);
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  editor->failSave();
  // Not ready, so the model can't make room for the other editor by saving this edit first.
  editor->ready = false;

  EXPECT_FALSE(s.model->adoptMomentEditor(std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log)));
  // Compares the pointers: the refused adoption must leave the first editor in place, not an equal
  // one.
  EXPECT_EQ(s.model->activeMomentEditor.get(), editor);
  auto sameClip = std::make_shared<StandInEditor>(clip, s.container, s.log);
  EXPECT_TRUE(s.model->adoptMomentEditor(sameClip));
  EXPECT_EQ(s.model->activeMomentEditor.get(), sameClip);
}

TEST(UnsavedEditGuardTest, ASaveAfterTheFolderCameBackSettlesTheFinishedSession) {
  SessionFixture s;
  const auto flow = s.attachSession();
  int earlierCallbacks = 0;
  auto editor = std::make_shared<StandInEditor>(Uuid::random(), s.container, s.log);
  // Set before the adoption, so the model must keep this callback when it adds its own.
  editor->setPersistedCallback([&](const DezuzaMomentEdit&) { ++earlierCallbacks; });
  ASSERT_TRUE(s.model->adoptMomentEditor(editor));
  flow->setPhase(Phase::complete);
  flow->statusDetail.set("12 clips from 2 recordings");

  // Moved and not deleted, so that the same folder can be put back below.
  std::filesystem::rename(s.container, s.folder.path() / "moved away");
  editor->persistCurrentRevision();
  EXPECT_FALSE(s.model->savePendingEditsIfNeeded());
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->message, DezuzaModel::settledSessionFolderWentMessage);
  // The status is set aside when the failure replaces it, and is what the run gets back later.
  EXPECT_EQ(flow->settledStatusBeforeFolderWent.get(), "12 clips from 2 recordings");

  std::filesystem::rename(s.folder.path() / "moved away", s.container);
  // This save succeeds and runs the persisted callback, through which the model lifts the failure.
  // The failed save before it ran no callback, so the count below is 1 and not 2.
  editor->persistCurrentRevision();
  EXPECT_EQ(earlierCallbacks, 1) << "the editor's own callback still runs";
  EXPECT_EQ(flow->failure.get(), std::nullopt);
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->statusDetail.get(), "12 clips from 2 recordings");
  EXPECT_EQ(flow->settledStatusBeforeFolderWent.get(), std::nullopt);
}

// Only a finished session can be settled again. This run was still analyzing when it failed, so
// there is no finished state to return to.
TEST(UnsavedEditGuardTest, ARunThatFailedWhileWorkingIsNotLifted) {
  SessionFixture s;
  const auto flow = s.attachSession();
  flow->setPhase(Phase::analyzing);
  std::filesystem::rename(s.container, s.folder.path() / "moved away");
  // The folder is away at this moment, so the failure is stored as sessionGone although the caller
  // names the analysis stage.
  s.model->fail(*flow, Stage::analysis, "Couldn't read it.", {});
  std::filesystem::rename(s.folder.path() / "moved away", s.container);
  s.model->settleIfSessionFolderCameBack();
  EXPECT_EQ(flow->phase(), Phase::failed);
  EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
}

}  // namespace
}  // namespace dedava::dezuza
