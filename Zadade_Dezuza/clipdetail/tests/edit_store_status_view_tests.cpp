// The clip view's edit store status and header on real session folders: a
// failed save and Retry Save, a saved trim of no length and Use Original
// Cut, an unreadable store and Retry, no package, and the recording's name
// in the subtitle only with two recordings.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "foundation/json_codec.h"

#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipeditor/tests/moment_edit_files.h"
#include "foundation/durable_file.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using Kind = DezuzaEditStoreStatus::Kind;

// The failure box's kind, title and button.
void expectBox(const DezuzaEditStoreStatus& status, Kind kind, const char* title, const char* actionTitle) {
  // Each check is a non-fatal EXPECT, so one wrong box reports its kind, title and button
  // together. The message is left to the callers, because it comes from a different place in each
  // case.
  EXPECT_EQ(status.kind, kind);
  EXPECT_EQ(status.title, title);
  EXPECT_EQ(status.actionTitle, actionTitle);
  EXPECT_TRUE(status.isFailureBox());
}

// The preset is deliberately x and not vertical: the Use Original Cut test reads it back to show
// that only the trim was reset. No bounds are checked here, so a caller can ask for an empty trim
// such as 30–30.
DezuzaMomentEdit storedEdit(double start, double end) {
  return DezuzaMomentEdit::make(start, end, {}, ExportPreset::ID::x, DezuzaMomentFrameChoice::source, false,
                                CaptionStyle::ID::boldBlock, {});
}

// Follows one edit through failed save, failed retry and successful retry. The rig's clip starts
// at 1–4 s, so the new end of 3.5 differs from the original and shows whether the edit survived.
TEST(MomentDetailViewEditStore, AFailedSaveShowsRetrySaveAndBlocksExportUntilItIsDurable) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  EXPECT_EQ(rig.view->editStoreStatus().kind, Kind::loading);
  EXPECT_EQ(rig.view->editStoreStatus().title, "Loading saved edits…");
  rig.loaded(rig.view);
  EXPECT_FALSE(rig.view->editStoreStatus().shown());

  // The folder is renamed rather than deleted, so the same container can come back later and the
  // last retry has somewhere to write.
  const auto away = rig.container.parent_path() / "moved-away";
  fs::rename(rig.container, away);
  // The status is read straight after this call without settling, so the test relies on the save
  // being tried, and its failure recorded, before setTrimEnd returns.
  rig.view->setTrimEnd(3.5);
  const auto status = rig.view->editStoreStatus();
  expectBox(status, Kind::saveFailed, "Latest edits are not saved", "Retry Save");
  // ASSERT stops the test here, since the next line dereferences the failure.
  ASSERT_TRUE(rig.view->editor()->durability.get().failure);
  EXPECT_EQ(status.message, rig.view->editor()->durability.get().failure->message());
  EXPECT_FALSE(status.message.empty());
  EXPECT_EQ(rig.view->exportDisabledReason(), "The latest edit is not saved yet: " + status.message);

  // A retry while the folder is still gone must leave the box up. Hiding it at the click would
  // suggest that the edit had reached the disk.
  rig.view->runEditStoreAction();
  EXPECT_EQ(rig.view->editStoreStatus().kind, Kind::saveFailed) << "still no folder";
  fs::rename(away, rig.container);
  rig.view->runEditStoreAction();
  EXPECT_FALSE(rig.view->editStoreStatus().shown());
  EXPECT_EQ(rig.view->exportDisabledReason(), std::nullopt);
  EXPECT_EQ(rig.view->trim().end(), 3.5) << "the edit was kept";
  // Reads the store back from disk. The trim check above only proves what the view holds in
  // memory, and export depends on the durable copy.
  EXPECT_EQ(DezuzaMomentEditStore::load(rig.container).at(rig.a.id()).trimEnd, 3.5);
}

TEST(MomentDetailViewEditStore, ASavedTrimWithoutLengthOffersTheOriginalCut) {
  DetailRig rig;
  // The store refuses to write an empty trim, so the file is written by hand.
  writeEditsFile(rig.container, Json{{rig.a.id().text(), storedEdit(30, 30).toJson()}});
  // The file has to exist before the view opens, because opening starts the load that finds the
  // empty trim.
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  const auto status = rig.view->editStoreStatus();
  expectBox(status, Kind::savedTrimUnplayable, "Saved trim can't be used", "Use Original Cut");
  EXPECT_EQ(status.message,
            "This clip's saved trim (30.00–30.00 s) has no length, so it can't play or export. Use Original Cut "
            "restores the clip's own bounds and keeps its caption corrections and export settings.");
  EXPECT_TRUE(rig.view->exportDisabledReason());
  // Moves the player to 6 s, outside the clip's 1–4 s. Without this the final position check could
  // pass with the player never having been sent to the start.
  auto moved = spawn(rig.main, rig.view->seekPreview(6));
  rig.settle([&] { return moved.isDone(); }, "the player moved away");
  // Taken before the action so that exactly one restoration can be counted. A second one, or none,
  // would fail the comparison with generation + 1.
  const auto generation = rig.view->trim().restorationGeneration();

  rig.view->runEditStoreAction();
  EXPECT_FALSE(rig.view->editStoreStatus().shown());
  EXPECT_TRUE(rig.view->editorIsReady());
  // The clip's own bounds in the rig are 1 and 4, so these values can't be left over from the
  // stored 30–30.
  EXPECT_EQ(rig.view->trim().start(), 1);
  EXPECT_EQ(rig.view->trim().end(), 4);
  EXPECT_EQ(rig.view->trim().restorationGeneration(), generation + 1);
  EXPECT_EQ(rig.view->exportDisabledReason(), std::nullopt);
  EXPECT_EQ(rig.view->editor()->edit.get().exportPresetID, ExportPreset::ID::x) << "the export settings are kept";
  // The seek finishes later than the action, so the test waits for it, and it accepts a position
  // within 0.04 s of the start rather than an exact match.
  rig.settle([&] { return std::abs(rig.preview->position.get() - 1) < 0.04; }, "the player went to the start");
}

TEST(MomentDetailViewEditStore, AnUnreadableStoreOffersRetryWhichTakesTheLoadedTrim) {
  DetailRig rig;
  // The text is not JSON, so the load fails on reading the file and not on anything about this
  // clip's edit.
  DurableFile::write("not an edit store", DezuzaMomentEditStore::url(rig.container));
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  const auto status = rig.view->editStoreStatus();
  expectBox(status, Kind::loadFailed, "Saved edits could not be loaded", "Retry");
  ASSERT_TRUE(rig.view->editor()->loadState.get().failure);
  EXPECT_EQ(status.message, rig.view->editor()->loadState.get().failure->message());

  // The unreadable file is removed first, so the retry finds a store written by the normal save.
  // The saved 2–3.5 differs from the clip's own 1–4, which shows that the trim came from the store
  // and not from a fallback.
  fs::remove(DezuzaMomentEditStore::url(rig.container));
  DezuzaMomentEditStore::save(storedEdit(2, 3.5), rig.a.id(), rig.container);
  rig.view->runEditStoreAction();
  EXPECT_FALSE(rig.view->editStoreStatus().shown());
  EXPECT_EQ(rig.view->trim().start(), 2);
  EXPECT_EQ(rig.view->trim().end(), 3.5);
}

TEST(MomentDetailViewEditStore, WithoutAPackageTheStatusSaysSoInRed) {
  DetailRig rig;
  // The package is cleared before the view opens, so the view never has a container to load from.
  rig.flow->packageURL.set(std::nullopt);
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  const auto status = rig.view->editStoreStatus();
  EXPECT_EQ(status.kind, Kind::noContainer);
  EXPECT_EQ(status.title, "The edit store is unavailable because this session has no container.");
  EXPECT_FALSE(status.isFailureBox());
  // Here the title itself is the reason for the disabled export, whereas a failed save puts its
  // own sentence in front of the message.
  EXPECT_EQ(rig.view->exportDisabledReason(), status.title);
}

TEST(MomentDetailViewHeader, TheSubtitleNamesTheRecordingOnlyWithTwoRecordings) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  DezuzaSourceReport talk;
  // The report carries the id of the rig's recording, which is how the subtitle finds the name
  // Talk for this clip. The second report gets a random id and only raises the count to two.
  talk.id = rig.video.id;
  talk.displayName = "Talk";
  rig.flow->sourceReports.set({talk});
  EXPECT_EQ(rig.view->headerSubtitle(), "0:03 long · 0:01–0:04");
  DezuzaSourceReport other;
  other.id = Uuid::random();
  other.displayName = "Panel";
  rig.flow->sourceReports.set({talk, other});
  EXPECT_EQ(rig.view->headerSubtitle(), "0:03 long · 0:01–0:04 · Talk");
  // A trim of 1–1.9 s is 0.9 s long. A length under a second is written in tenths, while the range
  // drops fractions, so 1.9 reads 0:01 and both ends look alike.
  rig.view->setTrimEnd(1.9);
  EXPECT_EQ(rig.view->headerSubtitle(), "0.9 s long · 0:01–0:01 · Talk");
}

}  // namespace
}  // namespace dedava::dezuza
