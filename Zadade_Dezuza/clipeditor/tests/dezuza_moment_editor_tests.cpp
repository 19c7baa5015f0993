// The edit session of one clip with the real store on a real session folder
// and the real window undo manager: loading, revisions, saves, named undo
// steps, drags, the repair of a saved trim without length, failed saves and
// the export gate.
#include "clipeditor/dezuza_moment_editor.h"
#include "foundation/json_codec.h"

#include "clipeditor/dezuza_moment_edit_store.h"
#include "moment_edit_files.h"
#include "runtime/package_folder.h"
#include "shell/dezuza_undo_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::defaultEdit;
using testing::detailedEdit;
using Boundary = DezuzaMomentEditor::TrimBoundary;
using LoadState = DezuzaMomentEditor::LoadState;
using Durability = DezuzaMomentEditor::Durability;

// The parsed value is dereferenced unchecked, so the text must stay a valid UUID. The session and
// the direct writes to the store share this key, which is why saved() finds what either of them
// wrote.
const Uuid kClip = *Uuid::parse("5C1D9E0A-7B3F-4E21-9A6D-2F8C4B0E1D37");
// The exact text shown to the user. The tests expect it alone as a failure's message and again
// after "The latest edit is not saved yet: " as the reason that blocks the export, so a change of
// wording has to be made here too.
const std::string kFolderGone =
    "This session's folder was moved or deleted outside Zareve Veduri. Put it back and choose Retry Save, or click "
    "Back to Library.";

// The edit is taken by value, so the change works on a copy and the caller's edit stays as it was
// for later comparisons.
DezuzaMomentEdit with(DezuzaMomentEdit edit, const std::function<void(DezuzaMomentEdit&)>& change) {
  change(edit);
  return edit;
}

// One clip shown in a window: its session folder, the window's undo manager
// and the edit session of the clip, which starts at 10–40 s.
struct Shown {
  // Members are built in declaration order: the folder comes first because the editor is built
  // from that member, not from the parameter that was moved away. The callbacks capture this, so a
  // Shown must stay where it was built. load() is deliberately left to the cases, because some of
  // them check what happens before it.
  explicit Shown(fs::path sessionFolder)
      : folder(std::move(sessionFolder)),
        editor(std::make_unique<DezuzaMomentEditor>(kClip, defaultEdit(10, 40), folder)) {
    editor->setUndoManager(undo);
    editor->onPersisted = [this](const DezuzaMomentEdit& saved) { persisted.push_back(saved); };
    editor->onTrimRestored = [this](Boundary boundary, const DezuzaMomentEdit& edit) {
      restored.emplace_back(boundary, edit);
    };
  }
  DezuzaMomentEditor& operator*() { return *editor; }
  DezuzaMomentEditor* operator->() { return editor.get(); }

  // Reads the store from disk on each call instead of asking the session, so a match with edit()
  // shows that the change really was written. A clip without an entry gives nullopt.
  std::optional<DezuzaMomentEdit> saved() const {
    const auto edits = DezuzaMomentEditStore::load(folder);
    const auto found = edits.find(kClip);
    return found == edits.end() ? std::nullopt : std::optional(found->second);
  }
  DezuzaMomentEdit edit() const { return editor->edit.get(); }
  std::uint64_t revision() const { return editor->revision.get(); }
  // The menu title is read only while there is a step to undo, so one comparison checks both that
  // a step exists and what it is called. The manager is dereferenced, so this can't be called
  // after a case has reset undo.
  std::string undoTitle() const { return undo->canUndo.get() ? undo->undoMenuItemTitle.get() : ""; }
  std::string redoTitle() const { return undo->canRedo.get() ? undo->redoMenuItemTitle.get() : ""; }

  fs::path folder;
  std::shared_ptr<DezuzaUndoManager> undo = std::make_shared<DezuzaUndoManager>();
  std::unique_ptr<DezuzaMomentEditor> editor;  // destroyed before the manager
  // Grows by one for each successful save, those made by undo and redo included. A failed save
  // adds nothing.
  std::vector<DezuzaMomentEdit> persisted;
  // Filled when undo or redo brings back a trim, not when a trim is first set: the in-point drag
  // below leaves it empty, its undo makes one entry and its redo a second.
  std::vector<std::pair<Boundary, DezuzaMomentEdit>> restored;
};

// The name appears in the trace of a failed expectation. The function gets a Shown of its own, not
// yet loaded, so no case depends on what another one did.
struct Case {
  const char* name;
  std::function<void(Shown&)> run;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      {"changes while loading are ignored, and a clip without a saved edit loads its default",
       [](Shown& s) {
         // load() has not run yet, so each of the calls that follow must be dropped: the edit
         // keeps its default, the revision stays 0 and no file is written, not even by
         // retrySave().
         EXPECT_EQ(s->exportBlockedReason(), "The edit draft is still loading.");
         s->setTrimStart(12);
         s->selectExportPreset(ExportPreset::ID::youtube);
         s->beginTrimDrag(Boundary::outPoint);
         s->updateTrimDrag(Boundary::outPoint, 30);
         s->endTrimDrag(Boundary::outPoint);
         s->useOriginalCut();
         s->retrySave();
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));
         EXPECT_EQ(s.revision(), 0u);
         EXPECT_EQ(s.undoTitle(), "");
         EXPECT_FALSE(fs::exists(DezuzaMomentEditStore::url(s.folder)));
         EXPECT_EQ(s->exportSnapshot(), std::nullopt);

         s->load();
         EXPECT_EQ(s->loadState.get(), LoadState::ready());
         EXPECT_FALSE(s->hasStoredDraft.get());
         EXPECT_EQ(s->exportBlockedReason(), std::nullopt);
         // Revision 0 can be exported although nothing was ever written: an untouched default
         // counts as durable.
         EXPECT_EQ(s->exportSnapshot(), (DezuzaMomentEditSnapshot{kClip, 0, defaultEdit(10, 40)}));
         s->updateTrimDrag(Boundary::outPoint, 30);
         EXPECT_EQ(s.revision(), 0u) << "the drag begun while loading never started";
       }},
      {"a saved edit loads as the clip's own",
       [](Shown& s) {
         // Written straight through the store, so the session meets the edit as one left by an
         // earlier run. Its revision still starts at 0, because the number counts changes made in
         // this session, not saves of the clip.
         DezuzaMomentEditStore::save(detailedEdit(12, 20), kClip, s.folder);
         s->load();
         EXPECT_EQ(s.edit(), detailedEdit(12, 20));
         EXPECT_TRUE(s->hasStoredDraft.get());
         EXPECT_EQ(s.revision(), 0u);
       }},
      {"a ten-position in-point drag saves ten times and is one step",
       [](Shown& s) {
         s->load();
         s->beginTrimDrag(Boundary::inPoint);
         // The positions run from 11 to 20, and each differs from the one before. So each update
         // is applied, saved and numbered by itself, which gives ten saves and revision 10, while
         // the undo step covers the way from 10 to 20.
         for (int position = 1; position <= 10; ++position) s->updateTrimDrag(Boundary::inPoint, 10 + position);
         s->endTrimDrag(Boundary::inPoint);
         EXPECT_EQ(s.persisted.size(), 10u);
         EXPECT_EQ(s.revision(), 10u);
         EXPECT_EQ(s.saved()->trimStart, 20);
         EXPECT_EQ(s.undoTitle(), "Undo Set Start");

         // Undo is a change like any other: the revision goes on from 10 to 11 instead of back to
         // 0, and the restored edit is saved as the eleventh. An export taken at an older revision
         // can therefore be told from the present state.
         s.undo->undo();
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));
         EXPECT_EQ(s.revision(), 11u);
         EXPECT_EQ(s.persisted.size(), 11u);
         EXPECT_EQ(s.saved(), defaultEdit(10, 40));
         EXPECT_EQ(s.undoTitle(), "") << "the whole drag was one step";
         EXPECT_EQ(s.redoTitle(), "Redo Set Start");
         // This has to be an ASSERT, since the next line reads the first element and would run
         // past an empty list.
         ASSERT_EQ(s.restored.size(), 1u);
         EXPECT_EQ(s.restored[0], std::pair(Boundary::inPoint, defaultEdit(10, 40)));

         s.undo->redo();
         EXPECT_EQ(s.edit().trimStart, 20);
         EXPECT_EQ(s.revision(), 12u);
         EXPECT_EQ(s.undoTitle(), "Undo Set Start");
         EXPECT_EQ(s.restored.size(), 2u);
       }},
      {"an unchanged value changes nothing",
       [](Shown& s) {
         s->load();
         int editNotices = 0;
         // Watches the edit itself, because a notice sent for an equal value would not show in the
         // revision or in the saves.
         auto token = s->edit.observe([&](ObservedChange) { ++editNotices; });
         // These calls repeat what the default already holds: start 10, range 10–40, the vertical
         // preset and no framing. Even a complete drag that ends where it began must leave no step
         // behind.
         s->setTrimStart(10);
         s->setTrim(10, 40);
         s->selectExportPreset(ExportPreset::ID::vertical);
         s->beginFramingDrag();
         s->updateFramingDrag({});
         s->endFramingDrag();
         EXPECT_EQ(s.revision(), 0u);
         EXPECT_TRUE(s.persisted.empty());
         EXPECT_EQ(s.undoTitle(), "");
         EXPECT_EQ(editNotices, 0);
         EXPECT_FALSE(fs::exists(DezuzaMomentEditStore::url(s.folder)));
       }},
      {"a preset sets caption burning in the same step",
       [](Shown& s) {
         s->load();
         s->selectExportPreset(ExportPreset::ID::source);
         EXPECT_EQ(s.edit().exportPresetID, ExportPreset::ID::source);
         EXPECT_FALSE(s.edit().burnCaptions) << "optional captions";
         s->selectExportPreset(ExportPreset::ID::x);
         EXPECT_TRUE(s.edit().burnCaptions) << "burned by default";
         s->selectExportPreset(ExportPreset::ID::youtube);
         EXPECT_FALSE(s.edit().burnCaptions) << "no captions";
         // Three presets give three revisions, so the caption switch is not a second change of its
         // own. The undo below therefore brings back X together with its burned captions.
         EXPECT_EQ(s.revision(), 3u);
         EXPECT_EQ(s.undoTitle(), "Undo Change Export Preset");
         s.undo->undo();
         EXPECT_EQ(s.edit().exportPresetID, ExportPreset::ID::x);
         EXPECT_TRUE(s.edit().burnCaptions);
         s.undo->undo();
         s.undo->undo();
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));
         EXPECT_TRUE(s.restored.empty()) << "no trim was restored";
       }},
      {"every named change is one step of its name",
       [](Shown& s) {
         s->load();
         ReframeOverride framing;
         framing.layout = ReframeOverride::Layout::split;
         struct Named {
           std::function<void()> change;
           std::string title;
           // The boundary that onTrimRestored must report when the step is undone; nullopt means
           // that it must not be called.
           std::optional<Boundary> restores;
         };
         // The order matters, since each step starts from the result of the one before: the start
         // goes to 11, the end to 39, the range to 12–38, and only then does the reset to 10–40
         // have something to change. A step whose value is already set would raise no revision and
         // fail the loop.
         const std::vector<Named> named{
             {[&] { s->setTrimStart(11); }, "Set Start", Boundary::inPoint},
             {[&] { s->setTrimEnd(39); }, "Set End", Boundary::outPoint},
             {[&] { s->setTrim(12, 38); }, "Set Clip Range", Boundary::both},
             {[&] { s->resetTrim(10, 40); }, "Reset Trim", Boundary::both},
             {[&] { s->setFraming({framing}); }, "Change Framing", std::nullopt},
             {[&] {
                s->setCaptionWordEdits({DezuzaCaptionWordEdit{1, 0, "Hi", "Hello"}});
              },
              "Edit Caption Word", std::nullopt},
             {[&] { s->setFrameChoice(DezuzaMomentFrameChoice::square11); }, "Change Frame", std::nullopt},
             {[&] { s->setCaptionBurnEnabled(false); }, "Toggle Captions", std::nullopt},
             {[&] { s->setCaptionStyleID(CaptionStyle::ID::neonBurst); }, "Change Style", std::nullopt},
         };
         for (const Named& step : named) {
           SCOPED_TRACE(step.title);
           const DezuzaMomentEdit before = s.edit();
           const std::uint64_t revision = s.revision();
           step.change();
           EXPECT_EQ(s.revision(), revision + 1);
           EXPECT_EQ(s.saved(), s.edit());
           EXPECT_EQ(s.undoTitle(), "Undo " + step.title);
           const DezuzaMomentEdit after = s.edit();
           // The redo that ended the previous round also reported a trim. Without this, the first
           // entry would belong to that step and not to the undo checked here.
           s.restored.clear();
           s.undo->undo();
           EXPECT_EQ(s.edit(), before);
           EXPECT_EQ(s.redoTitle(), "Redo " + step.title);
           // Compares in both directions: a trim step must report a restore, and any other step
           // must not.
           EXPECT_EQ(s.restored.empty(), !step.restores);
           if (step.restores && !s.restored.empty()) {
             EXPECT_EQ(s.restored[0].first, *step.restores);
           }
           // Besides checking redo, this puts the change back in place for the next step in the
           // list.
           s.undo->redo();
           EXPECT_EQ(s.edit(), after);
         }
       }},
      {"a change inside a caller's group joins it",
       [](Shown& s) {
         s->load();
         // The caller opens the group, so both changes go into it and one undo takes back the two
         // together. The group's title is that of the last change in it.
         s.undo->beginUndoGrouping();
         s->setTrimStart(12);
         s->setCaptionBurnEnabled(false);
         s.undo->endUndoGrouping();
         EXPECT_EQ(s.revision(), 2u);
         EXPECT_EQ(s.undoTitle(), "Undo Toggle Captions");
         s.undo->undo();
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));
         EXPECT_EQ(s.undoTitle(), "");
         EXPECT_EQ(s.redoTitle(), "Redo Toggle Captions");
         s.undo->redo();
         EXPECT_EQ(s.edit().trimStart, 12);
         EXPECT_FALSE(s.edit().burnCaptions);
         // Two changes, two restores on undo and two on redo make 6.
         EXPECT_EQ(s.revision(), 6u) << "each of the group's steps restores a revision of its own";
       }},
      {"the other edge's drag and a drag of both do nothing",
       [](Shown& s) {
         s->load();
         // A drag moves one edge, so a drag of both never begins and its update leaves the
         // revision at 0.
         s->beginTrimDrag(Boundary::both);
         s->updateTrimDrag(Boundary::both, 20);
         EXPECT_EQ(s.revision(), 0u);
         s->beginTrimDrag(Boundary::inPoint);
         // The in-point drag is still open, so this begin must not replace it. The update to 30 is
         // then ignored and the end stays at 40, while the in point goes on to 12 and 13.
         s->beginTrimDrag(Boundary::outPoint);
         s->updateTrimDrag(Boundary::outPoint, 30);
         s->updateTrimDrag(Boundary::inPoint, 12);
         s->endTrimDrag(Boundary::outPoint);
         EXPECT_EQ(s.undoTitle(), "") << "ending the out point leaves the in-point drag open";
         s->updateTrimDrag(Boundary::inPoint, 13);
         s->endTrimDrag(Boundary::inPoint);
         EXPECT_EQ(s.edit().trimStart, 13);
         EXPECT_EQ(s.edit().trimEnd, 40);
         EXPECT_EQ(s.undoTitle(), "Undo Set Start");
       }},
      {"a framing drag is one step",
       [](Shown& s) {
         s->load();
         s->beginFramingDrag();
         // The three framings differ in their time alone, which is enough to make each one a
         // change with its own revision.
         for (double time : {11.0, 12.0, 13.0}) {
           ReframeOverride framing;
           framing.time = time;
           s->updateFramingDrag({framing});
         }
         s->endFramingDrag();
         EXPECT_EQ(s.revision(), 3u);
         EXPECT_EQ(s.undoTitle(), "Undo Change Framing");
         s.undo->undo();
         EXPECT_TRUE(s.edit().framing.empty());
         EXPECT_EQ(s.undoTitle(), "");
       }},
      {"a saved trim without length waits for Use Original Cut",
       [](Shown& s) {
         const DezuzaMomentEdit saved = detailedEdit(30, 30);
         // Written as raw JSON because the store refuses to save a trim that is empty or reversed.
         // Start and end are both 30, so the length is 0.
         testing::writeEditsFile(s.folder, Json{{kClip.text(), saved.toJson()}});
         s->load();
         EXPECT_EQ(s->loadState.get(), LoadState::savedTrimUnplayableWith(saved));
         EXPECT_EQ(s->exportBlockedReason(),
                   "This clip's saved trim (30.00–30.00 s) has no length, so it can't play or export. Use Original "
                   "Cut restores the clip's own bounds and keeps its caption corrections and export settings.");
         // Ordinary changes stay blocked in this state, and the edit shown is still the default
         // 10–40. The saved one is carried by the load state until the repair.
         s->setTrimStart(12);
         s->setCaptionBurnEnabled(true);
         EXPECT_EQ(s.revision(), 0u);
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));

         s->useOriginalCut();
         // The expected repair changes only the two bounds; whatever else the saved edit holds
         // must come through untouched.
         const DezuzaMomentEdit repaired = with(saved, [](DezuzaMomentEdit& e) {
           e.trimStart = 10;
           e.trimEnd = 40;
         });
         EXPECT_EQ(s->loadState.get(), LoadState::ready());
         EXPECT_EQ(s.edit(), repaired);
         EXPECT_EQ(s.revision(), 1u);
         EXPECT_EQ(s.saved(), repaired);
         EXPECT_EQ(s.persisted, std::vector{repaired});
         EXPECT_EQ(s.undoTitle(), "") << "no undo step";
         EXPECT_EQ(s->exportSnapshot(), (DezuzaMomentEditSnapshot{kClip, 1, repaired}));
       }},
      {"a deleted session folder fails the save until it is back",
       [](Shown& s) {
         s->load();
         // The folder goes after the load, so the session is ready and it is the save that fails.
         fs::remove_all(s.folder);
         s->setTrimEnd(35);
         EXPECT_EQ(s->durability.get(), Durability::saveFailedWith(DezuzaMomentEditFailure(kFolderGone)));
         EXPECT_EQ(s.edit().trimEnd, 35) << "the change stays in memory";
         EXPECT_EQ(s.revision(), 1u);
         EXPECT_EQ(s.undoTitle(), "Undo Set End");
         EXPECT_EQ(s->exportSnapshot(), std::nullopt);
         EXPECT_EQ(s->exportBlockedReason(), "The latest edit is not saved yet: " + kFolderGone);
         EXPECT_TRUE(s.persisted.empty());
         EXPECT_FALSE(fs::exists(s.folder)) << "a failed save never brings the folder back";

         // Only the empty folder comes back. The retry writes the edit held in memory and makes no
         // new revision: the snapshot still carries 1.
         fs::create_directories(s.folder);
         s->retrySave();
         EXPECT_EQ(s->durability.get(), Durability::durable());
         EXPECT_EQ(s.persisted.size(), 1u);
         EXPECT_EQ(s.saved()->trimEnd, 35);
         EXPECT_EQ(s->exportSnapshot(), (DezuzaMomentEditSnapshot{kClip, 1, s.edit()}));
       }},
      {"an end before the start is applied, refused by the store, and undone",
       [](Shown& s) {
         s->load();
         // The start is 10, so this reverses the trim. The session takes it and the store refuses
         // it, so no file appears.
         s->setTrimEnd(5);
         EXPECT_EQ(s->durability.get().failure->message(),
                   "The trim 10.00–5.00 s is empty or reversed, so it was not saved. Undo, or set the trim again.");
         EXPECT_FALSE(fs::exists(DezuzaMomentEditStore::url(s.folder)));
         // The undo saves 10–40 again, and that successful save clears the failure without a call
         // of retrySave().
         s.undo->undo();
         EXPECT_EQ(s.edit(), defaultEdit(10, 40));
         EXPECT_EQ(s->durability.get(), Durability::durable());
         EXPECT_EQ(s.saved(), defaultEdit(10, 40));
       }},
      {"a store that can't be read fails the load and blocks every change",
       [](Shown& s) {
         // A directory in the place of the store's file exists but can't be read as a file, which
         // makes the load fail without changing permissions.
         fs::create_directory(DezuzaMomentEditStore::url(s.folder));
         s->load();
         ASSERT_EQ(s->loadState.get().kind, LoadState::Kind::failed);
         const std::string reason = *s->exportBlockedReason();
         EXPECT_TRUE(reason.starts_with("The edit draft could not be loaded: Could not read ")) << reason;
         s->setTrimStart(12);
         // With the load failed, a retry must not write either, or it would replace a store whose
         // contents were never read.
         s->retrySave();
         EXPECT_EQ(s.revision(), 0u);
         EXPECT_TRUE(s.persisted.empty());
         EXPECT_EQ(s->exportSnapshot(), std::nullopt);
       }},
      {"after detaching no step of the session is left",
       [](Shown& s) {
         s->load();
         s->setTrimStart(12);
         s->setCaptionStyleID(CaptionStyle::ID::boldBlock);
         // Leaves one step to undo and one to redo, so detaching has to clear both sides. The two
         // changes and this undo make the revision 3.
         s.undo->undo();
         s->detachFromWindow();
         EXPECT_EQ(s.undoTitle(), "");
         EXPECT_EQ(s.redoTitle(), "");
         EXPECT_EQ(s->undoManager(), nullptr);
         EXPECT_FALSE(s->onPersisted);
         EXPECT_FALSE(s->onTrimRestored);
         EXPECT_EQ(s.edit().trimStart, 12) << "the edit stays";
         EXPECT_EQ(s.revision(), 3u);
         s->setTrimEnd(30);
         EXPECT_EQ(s.undoTitle(), "") << "no manager, no step; the change is saved all the same";
         EXPECT_EQ(s.saved()->trimEnd, 30);
       }},
      {"a closed window's manager ends the steps and the session goes on",
       [](Shown& s) {
         s->load();
         s->setTrimStart(12);
         std::weak_ptr<DezuzaUndoManager> manager = s.undo;
         // Drops the only strong reference the test holds. The manager expires here only if the
         // session did not keep it alive.
         s.undo.reset();
         EXPECT_TRUE(manager.expired()) << "the session holds its manager weakly";
         s->setTrimStart(13);
         EXPECT_EQ(s.saved()->trimStart, 13);
         // Detaching must also work when the manager is already gone.
         s->detachFromWindow();
       }},
      {"a session that goes away takes its steps with it",
       [](Shown& s) {
         s->load();
         s->setTrimStart(12);
         // Moves the only step to the redo side, so the check after the session's end covers a
         // step that waits for redo.
         s.undo->undo();
         s.editor.reset();
         EXPECT_EQ(s.undoTitle(), "");
         EXPECT_EQ(s.redoTitle(), "");
       }},
  };
  return table;
}

TEST(DezuzaMomentEditor, EditSession) {
  for (std::size_t index = 0; index < cases().size(); ++index) {
    const Case& c = cases()[index];
    SCOPED_TRACE(c.name);
    // The index gives each case a folder of its own. An ASSERT that fails inside a case returns
    // from that case's function alone, so the loop goes on with the next one.
    Shown shown(testing::freshSessionFolder("moment-editor-" + std::to_string(index)));
    c.run(shown);
  }
}

// A missing package is turned into the text for the user, without the path it was raised with.
// Another exception keeps its own message word for word.
TEST(DezuzaMomentEditor, FailuresReadTheirCause) {
  EXPECT_EQ(DezuzaMomentEditFailure::from(DedavaPackageMissingError("/library/Talk")).message(), kFolderGone);
  EXPECT_EQ(DezuzaMomentEditFailure::from(std::runtime_error("Could not write x: No space left on device")).message(),
            "Could not write x: No space left on device");
}

}  // namespace
}  // namespace dedava::dezuza
