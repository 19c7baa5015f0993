/*
 * Removes clips from a finished session's list, undoes and redoes the removals, and checks the
 * places where the result shows. These are the listed moments, the requested selection, the stored
 * curation, the recording's report and the undo and redo titles. CurationFixture builds one
 * recording, joins its clips into the flow's moments and sets the phase to complete, because
 * removal is refused while the session runs. Tests name clips by their index in the original list,
 * so an index keeps its meaning after earlier removals. The last tests cover removals and undo
 * steps that must change nothing.
 */
#include "clipfinding/clip_curation.h"

#include "clipfinding/tests/finding_test_support.h"

#include "library/dezuza_curation.h"
#include "session/moment_join.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

// A finished session of one recording with the clips "A", "B", "C" (or as
// many as named; a blank name is an untitled clip).
struct CurationFixture {
  explicit CurationFixture(std::vector<std::string> titles = {"A", "B", "C"}) : flow(s.attachSession()) {
    SourceAsset recording = talk();
    double start = 0;
    // Clips last 10 seconds and start 20 apart, so three titles give 0–10, 20–30 and 40–50, with
    // no overlap. The ids are kept in the same order for the tests to refer to.
    for (const auto& title : titles) {
      const Uuid id = Uuid::random();
      recording.clips.push_back(ClipCandidate::llm(id, start, start + 10, std::nullopt, "reason", "quote",
                                                   title.empty() ? std::nullopt : std::optional<std::string>(title)));
      ids.push_back(id);
      start += 20;
    }
    s.setRecordings({recording});
    // The join reads the current project, so the recordings must be set before this line.
    flow->moments.set(DezuzaMomentJoin::moments(*s.model->currentProject()));
    flow->setPhase(DezuzaFlow::Phase::complete);
  }

  std::vector<Uuid> listed() const {
    std::vector<Uuid> shown;
    for (const auto& moment : flow->moments.get()) shown.push_back(moment.id());
    return shown;
  }
  std::optional<DezuzaCuration> stored() const { return DezuzaCurationStore::load(s.container); }
  // The index picks from the original ids, not from the list as it now stands. The selection is
  // passed in as the caller's own statement and is not read from the model.
  void remove(std::size_t index, std::optional<Uuid> selected) {
    DezuzaClipCuration::removeMoment(*s.model, ids[index], selected, &undo);
  }

  // Members are initialised in declaration order, and flow comes from s.attachSession(), so s must
  // stay declared before flow.
  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  std::vector<Uuid> ids;
  DezuzaUndoManager undo;
};

TEST(ClipCurationTest, RemovingSelectsTheNeighbourAndUndoRestoresInPlace) {
  // This id belongs to no clip. It lets the test tell a selection that was left alone from one
  // that was cleared to none.
  const Uuid untouched = Uuid::random();
  const struct {
    std::string label;
    std::vector<std::string> titles;
    std::size_t removed;
    int selected;                          // index, -1: none, -2: another clip than the removed one
    std::optional<int> expectedSelection;  // index; none: no selection requested
    bool selectionUntouched;
  } cases[] = {
      {"selected in the middle", {"A", "B", "C"}, 1, 1, 2, false},
      {"selected at the end", {"A", "B", "C"}, 2, 2, 1, false},
      {"the only clip", {"A"}, 0, 0, std::nullopt, false},
      {"another clip selected", {"A", "B", "C"}, 1, 0, std::nullopt, true},
      {"nothing selected", {"A", "B", "C"}, 0, -1, std::nullopt, true},
  };
  // Removing B while it is selected moves the selection to C, the clip after it. Removing C, the
  // last one, falls back to B. With a single clip no neighbour is left, so the selection is
  // cleared.
  for (const auto& c : cases) {
    CurationFixture f(c.titles);
    f.s.model->requestedSelection.set(untouched);
    const std::optional<Uuid> selected = c.selected >= 0 ? std::optional<Uuid>(f.ids[c.selected]) : std::nullopt;
    const auto before = f.listed();
    f.remove(c.removed, selected);

    if (c.selectionUntouched) {
      EXPECT_EQ(f.s.model->requestedSelection.get(), untouched) << c.label;
    } else if (c.expectedSelection) {
      EXPECT_EQ(f.s.model->requestedSelection.get(), f.ids[*c.expectedSelection]) << c.label;
    } else {
      EXPECT_EQ(f.s.model->requestedSelection.get(), std::nullopt) << c.label;
    }
    auto without = before;
    // Erasing from a copy keeps the order of the rest, so the comparison also shows that no other
    // clip moved.
    std::erase(without, f.ids[c.removed]);
    EXPECT_EQ(f.listed(), without) << c.label;
    const auto stored = f.stored();
    ASSERT_TRUE(stored) << c.label;
    EXPECT_EQ(stored->schemaVersion, 1) << c.label;
    EXPECT_EQ(stored->excludedMoments, (std::map<Uuid, std::string>{{f.ids[c.removed], "Removed by the user."}}))
        << c.label;
    EXPECT_EQ(f.flow->curation.get(), stored) << c.label;
    EXPECT_EQ(f.undo.undoMenuItemTitle.get(), "Undo Remove \u201C" + c.titles[c.removed] + "\u201D") << c.label;
    // The project keeps the clip.
    EXPECT_EQ(f.s.model->currentProject()->sourceAssets.front().clips.size(), c.titles.size()) << c.label;

    f.undo.undo();
    // The whole list is compared, so the clip has to come back at its old position and not at the
    // end. Undo also selects it, whatever was selected before the removal.
    EXPECT_EQ(f.listed(), before) << c.label;
    EXPECT_EQ(f.s.model->requestedSelection.get(), f.ids[c.removed]) << c.label;
    // Undo leaves a curation that still loads and has no exclusions; it does not delete the stored
    // file.
    EXPECT_TRUE(f.stored()->excludedMoments.empty()) << c.label;
    EXPECT_EQ(f.undo.redoMenuItemTitle.get(), "Redo Remove \u201C" + c.titles[c.removed] + "\u201D") << c.label;

    f.undo.redo();
    EXPECT_EQ(f.listed(), without) << c.label;
    // Undo had selected the restored clip, so redo has to move the selection to the neighbour a
    // second time.
    if (c.expectedSelection) {
      EXPECT_EQ(f.s.model->requestedSelection.get(), f.ids[*c.expectedSelection]) << c.label;
    }
    EXPECT_EQ(f.undo.undoMenuItemTitle.get(), "Undo Remove \u201C" + c.titles[c.removed] + "\u201D") << c.label;
  }
}

// The recording's report counts the clips still listed after each removal
// and its undo: a recording whose clips were all removed reads as clipped
// with none, in the report as in the clip list's reason.
TEST(ClipCurationTest, TheRecordingsReportCountsTheClipsLeftAfterEachRemovalAndUndo) {
  CurationFixture f;
  const Uuid recording = f.s.model->currentProject()->sourceAssets.front().id;
  f.flow->enrichment.set(
      {{recording, DezuzaSourceEnrichment{DezuzaEnrichmentState::complete(), std::nullopt, {}, {}}}});
  // The enrichment was set directly, so the first report is built by hand. Later counts must
  // follow from each removal, undo and redo, since the test does not refresh again.
  f.s.model->refreshSourceReports(*f.flow);
  // Any number of reports other than one yields a text with that number, so a failed check says
  // what was there and front() is not called on an empty list.
  const auto shown = [&] {
    const auto& reports = f.flow->sourceReports.get();
    return reports.size() == 1 ? reports.front().statusText()
                               : std::string("(reports: ") + std::to_string(reports.size()) + ")";
  };
  ASSERT_EQ(shown(), "3 clips");
  f.remove(0, std::nullopt);
  EXPECT_EQ(shown(), "2 clips");
  f.remove(1, std::nullopt);
  f.remove(2, std::nullopt);
  EXPECT_EQ(f.flow->sourceReports.get().front().state, DezuzaSourceReport::State::clipped(0));
  EXPECT_EQ(shown(), "The AI found nothing to clip in this recording");
  // One undo takes back only the latest removal, so the count goes from none to 1 and not back to
  // 3.
  f.undo.undo();
  EXPECT_EQ(shown(), "1 clip");
  f.undo.redo();
  EXPECT_EQ(shown(), "The AI found nothing to clip in this recording");
}

TEST(ClipCurationTest, AnUntitledClipIsNamedNoTitle) {
  // The second title is two spaces. The fixture turns only an empty string into a missing title,
  // so this one reaches the clip as it is and must still be named as untitled.
  CurationFixture f({"A", "  "});
  EXPECT_EQ(DezuzaClipCuration::removalActionName(std::nullopt), "Remove \u201CNo title\u201D");
  f.remove(1, std::nullopt);
  EXPECT_EQ(f.undo.undoActionName(), "Remove \u201CNo title\u201D");
}

TEST(ClipCurationTest, RemovalIsRefusedWhileTheSessionRunsOrAnEditIsUnsaved) {
  CurationFixture f;
  EXPECT_FALSE(DezuzaClipCuration::canRemoveMoment(*f.s.model, std::nullopt));
  EXPECT_FALSE(DezuzaClipCuration::canRemoveMoment(*f.s.model, Uuid::random()));
  EXPECT_TRUE(DezuzaClipCuration::canRemoveMoment(*f.s.model, f.ids[0]));
  for (const auto phase : {DezuzaFlow::Phase::starting, DezuzaFlow::Phase::analyzing, DezuzaFlow::Phase::clipping}) {
    f.flow->setPhase(phase);
    EXPECT_FALSE(DezuzaClipCuration::canRemoveMoment(*f.s.model, f.ids[0]));
  }
  // A failed session has stopped running, so its clips can be removed as in a complete one.
  f.flow->setPhase(DezuzaFlow::Phase::failed);
  EXPECT_TRUE(DezuzaClipCuration::canRemoveMoment(*f.s.model, f.ids[0]));

  // Removed once; then the editor's latest save fails.
  f.remove(0, std::nullopt);
  auto editor = std::make_shared<StandInEditor>(f.ids[1], f.s.container, f.s.log);
  f.s.model->adoptMomentEditor(editor);
  // The first removal has to come before this failure, because an unsaved edit blocks any further
  // one.
  editor->failSave();
  ASSERT_TRUE(f.s.model->hasUnsavedEdits());
  EXPECT_FALSE(DezuzaClipCuration::canRemoveMoment(*f.s.model, f.ids[1]));
  // The removal is called although the check above said no. B and C both stay, so the refusal
  // holds inside removeMoment as well.
  f.remove(1, std::nullopt);
  EXPECT_EQ(f.listed(), (std::vector<Uuid>{f.ids[1], f.ids[2]}));

  // Undoing the earlier removal still works; redoing it does nothing and leaves nothing to undo.
  f.undo.undo();
  EXPECT_EQ(f.listed(), f.ids);
  f.undo.redo();
  EXPECT_EQ(f.listed(), f.ids);
  EXPECT_FALSE(f.undo.canUndo.get());

  // Without a package nothing can be removed.
  f.flow->packageURL.set(std::nullopt);
  EXPECT_FALSE(DezuzaClipCuration::canRemoveMoment(*f.s.model, f.ids[2]));
}

TEST(ClipCurationTest, AStepOfAReplacedRunDoesNothing) {
  CurationFixture f;
  f.remove(0, f.ids[0]);
  const auto saved = f.stored();
  // The undo manager still holds the step of the first run, while the model now has another flow.
  // The fixture keeps the old flow, so its list and the stored curation can both be shown to be
  // unchanged.
  f.s.model->flow.set(f.s.model->makeFlow({}));
  f.undo.undo();
  EXPECT_EQ(f.stored(), saved);
  EXPECT_EQ(f.listed(), (std::vector<Uuid>{f.ids[1], f.ids[2]}));
}

TEST(ClipCurationTest, AFailedWriteKeepsTheClipAndAGoneFolderFailsTheSession) {
  CurationFixture f;
  // A folder where the curation file goes: every write fails.
  std::filesystem::create_directories(DezuzaCurationStore::url(f.s.container));
  f.remove(0, f.ids[0]);
  // The same removal fails twice, and the count below expects a single note, so repeated failures
  // do not pile up. The clip was passed as selected, yet no new selection is requested.
  f.remove(0, f.ids[0]);
  EXPECT_EQ(f.listed(), f.ids);
  EXPECT_EQ(f.s.model->requestedSelection.get(), std::nullopt);
  EXPECT_FALSE(f.flow->curation.get());
  EXPECT_FALSE(f.undo.canUndo.get());
  const std::string prefix(DezuzaClipCuration::saveFailedNote);
  const auto& notes = f.flow->appendedProblemNotes;
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.starts_with(prefix); }), 1);

  // Now the session's folder itself is gone, not just the place for one file. That fails the
  // session instead of adding a note, and the clip stays listed.
  std::filesystem::remove_all(f.s.container);
  f.remove(1, std::nullopt);
  EXPECT_EQ(f.listed(), f.ids);
  ASSERT_TRUE(f.flow->failure.get());
  EXPECT_EQ(f.flow->failure.get()->stage, DezuzaFailure::Stage::sessionGone);
  // A finished session is told in the words for a settled one.
  EXPECT_EQ(f.flow->failure.get()->message, DezuzaModel::settledSessionFolderWentMessage);
}

}  // namespace
}  // namespace dedava::dezuza::testing
