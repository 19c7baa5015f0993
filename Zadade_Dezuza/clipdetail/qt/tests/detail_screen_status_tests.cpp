// The clip screen's edit store status rows, its export sheets and its title
// offscreen over the real model rig: a failed save and Retry Save, a saved
// trim of no length and Use Original Cut, the rows kept as screenshots, the
// preview sheet rendering into the session folder's "export-previews" and
// closing on an edit, its render's progress redrawing neither the transcript
// nor the trim timeline, the export sheet clearing the view when it closes.
#include "clipdetail/dezuza_detail_concerns.h"
#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipeditor/tests/moment_edit_files.h"
#include "clipfinding/tests/finding_test_support.h"
#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "exportscreens/dezuza_export_sheet_model.h"
#include "foundation/json_codec.h"

#include "clipdetail/qt/dezuza_detail_export_sheets.h"
#include "clipdetail/qt/dezuza_edit_store_status_row.h"
#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_transcript_section_view.h"
#include "look/qt/dezuza_button.h"
#include "testsupport/ui_test_support.h"
#include "transcriptpane/qt/dezuza_transcript_pane.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;
using namespace std::chrono_literals;

// Never shown: the export sheet's folder comes from the settings.
class NoFolderPanel : public DezuzaExportFolderChooser::Panel {
 public:
  // Answers nullopt at once, as a chooser that was cancelled would, so no native dialog can open
  // and block an offscreen run.
  std::optional<fs::path> chooseDirectory(const std::optional<fs::path>&, const std::string&,
                                          const std::optional<std::string>&) override {
    return std::nullopt;
  }
};

// Puts the real screen on top of the model rig. The tests change files, settings and the flow
// through the rig's members before open(), because the view and the screen are built there from
// what is in place by then.
struct StatusScreenRig : DetailRig {
  std::unique_ptr<DezuzaMomentDetailScreen> screen;

  // Hides the base's open, so the base call has to be qualified. The screen is shown before
  // loaded() runs, so it lives through the end of the load as an open window would, and the last
  // pump runs what that left queued on main.
  void open(const DezuzaMoment& moment) {
    view = DetailRig::open(moment);
    DezuzaDetailExportSheets::Seams sheets;
    // The sheets get their own player over a silent output, apart from the rig's. The lambda
    // captures the rig itself and uses its main, so the rig must outlive the screen that holds
    // these seams.
    sheets.makePlayer = [this] {
      auto sound = std::make_shared<preview::SilentAudioOutput>();
      auto silent = std::make_shared<preview::LibavPreviewEngine>(main, sound);
      return std::make_shared<DezuzaPreviewController>(silent, DezuzaPreviewControllerOptions{true});
    };
    sheets.folderPanel = std::make_shared<NoFolderPanel>();
    screen = std::make_unique<DezuzaMomentDetailScreen>(view, settings, nullptr, std::move(sheets));
    screen->resize(900, 900);
    screen->show();
    loaded(view);
    pump(&main);
  }
  // The screen goes first and main is pumped after it, so work queued by the closing widgets runs
  // while the base's members, main among them, still exist. Leaving it to member destruction would
  // drop that pump.
  ~StatusScreenRig() {
    screen.reset();
    pump(&main);
  }
  QWidget* statusRow() const { return findByName<QWidget>("dezuza.detail.saveStatus", screen.get()); }
  // Gives null when the row has no button, as in the state without a container. Tests that expect
  // a button assert it before they click.
  QPushButton* statusAction() const {
    return findByName<QPushButton>("dezuza.detail.saveFailure.action", screen.get());
  }
  // A clip the export accepts: titled, held by its recording, with a
  // transcript; the recording's own shape without captions keeps the render
  // short.
  DezuzaMoment openExportableClip() {
    // The same candidate has to stand in the recording's clips and in the flow's moments, with one
    // title and one range of 1 to 4 seconds. The recording, transcript, authorization and saved
    // edit are all set before open() builds the view.
    auto titled = clip(video, 1, 4);
    titled.candidate.title = "Big idea";
    titled.displayTitle = DezuzaMoment::displayTitleOf(titled.candidate.title);
    video.clips = {titled.candidate};
    setRecordings({video});
    // Both segments, 1.5 to 2.5 and 3 to 3.8, lie inside the clip's 1 to 4 seconds, so the clip
    // has spoken text within its range.
    appModel->cacheResidentTranscript(
        Transcript({segment(0, 1.5, 2.5, "hello"), segment(1, 3, 3.8, "there")}, "en", "model", "generation-1"),
        video.id);
    flow->generatedWorkIsAuthorized = true;
    flow->moments.set({titled});
    // Saved under the clip's id before the view opens, so the view starts from these choices. The
    // range repeats the clip's own 1 to 4, so the trim stays as it was.
    DezuzaMomentEditStore::save(
        DezuzaMomentEdit::make(1, 4, {}, ExportPreset::ID::source, DezuzaMomentFrameChoice::source, false,
                               CaptionStyle::ID::boldBlock, {}),
        titled.id(), container);
    open(titled);
    return titled;
  }
  // A missing label gives an empty string, so a comparison fails with a readable message where a
  // null pointer would end the run.
  QString statusTitle() const {
    auto* title = findByName<QLabel>("dezuza.detail.saveFailure.title", screen.get());
    return title ? title->text() : QString();
  }
  DezuzaButton* button(const char* name) const { return findByName<DezuzaButton>(name, screen.get()); }
};

// The save fails for a real reason, a folder that is gone, and not through a stub. The test then
// follows one edit from the failure, through both disabled export buttons, to the retry that
// clears them.
TEST(MomentDetailScreenStatus, AFailedSaveDisablesExportUntilRetrySaveMakesItDurable) {
  offscreenApplication();
  StatusScreenRig rig;
  rig.open(rig.a);
  ASSERT_TRUE(rig.statusRow());
  EXPECT_FALSE(rig.statusRow()->isVisible());
  EXPECT_TRUE(rig.button("dezuza.detail.export")->isEnabled());

  // A sibling under the same parent, so the folder can be renamed away and back without copying,
  // its contents untouched.
  const auto away = rig.container.parent_path() / "moved-away";
  fs::rename(rig.container, away);
  // The edit starts a save that finds no folder. The clip is still 2.5 seconds long, from 1 to
  // 3.5, so the one second minimum can't be what disables export here.
  rig.view->setTrimEnd(3.5);
  pump(&rig.main);
  EXPECT_TRUE(rig.statusRow()->isVisible());
  EXPECT_EQ(rig.statusTitle(), "Latest edits are not saved");
  ASSERT_TRUE(rig.statusAction());
  EXPECT_EQ(rig.statusAction()->text(), "Retry Save");
  // Both ways to export must give the same reason. The tooltip is compared up to the colon, which
  // leaves the detail after it open.
  for (const char* name : {"dezuza.detail.export", "dezuza.detail.previewExport"}) {
    EXPECT_FALSE(rig.button(name)->isEnabled()) << name;
    EXPECT_TRUE(rig.button(name)->toolTip().startsWith("The latest edit is not saved yet: ")) << name;
  }
  expectShown(rig.statusRow(), "SaveStatus.SaveFailed");

  // The folder must be back before the click, or the retry would meet the same missing path and
  // the row would stay.
  fs::rename(away, rig.container);
  QTest::mouseClick(rig.statusAction(), Qt::LeftButton);
  pump(&rig.main);
  EXPECT_FALSE(rig.statusRow()->isVisible());
  EXPECT_TRUE(rig.button("dezuza.detail.export")->isEnabled());
  EXPECT_TRUE(rig.button("dezuza.detail.previewExport")->isEnabled());
}

TEST(MomentDetailScreenStatus, UseOriginalCutRepairsASavedTrimWithoutLength) {
  offscreenApplication();
  StatusScreenRig rig;
  // Start and end are both 30, so the saved trim has a length of 0 and no picture or sound to
  // play.
  const auto saved = DezuzaMomentEdit::make(30, 30, {}, ExportPreset::ID::x, DezuzaMomentFrameChoice::source, false,
                                            CaptionStyle::ID::boldBlock, {});
  // Written straight to the file, keyed by the clip's id as text, and before open(), so the view
  // meets the trim as one left by an earlier session.
  writeEditsFile(rig.container, Json{{rig.a.id().text(), saved.toJson()}});
  rig.open(rig.a);
  EXPECT_EQ(rig.statusTitle(), "Saved trim can't be used");
  auto* message = findByName<QLabel>("dezuza.detail.saveFailure.message", rig.screen.get());
  ASSERT_TRUE(message);
  // Both times are shown with two decimals and an en dash between them, so 30 and 30 read as
  // 30.00–30.00.
  EXPECT_TRUE(message->text().contains("30.00–30.00")) << message->text().toStdString();
  EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
  expectShown(rig.statusRow(), "SaveStatus.SavedTrimUnplayable");

  QTest::mouseClick(rig.statusAction(), Qt::LeftButton);
  pump(&rig.main);
  EXPECT_FALSE(rig.statusRow()->isVisible());
  // The clip's own range comes back, 1 to 4, in place of the saved 30 to 30. Export is enabled
  // again because the trim is playable and 3 seconds long.
  EXPECT_EQ(rig.view->trim().start(), 1);
  EXPECT_EQ(rig.view->trim().end(), 4);
  EXPECT_TRUE(rig.button("dezuza.detail.export")->isEnabled());
}

// The blocks give the first two states a rig of their own, torn down before the next begins, so
// neither container nor flow carries over.
TEST(MomentDetailScreenStatus, TheOtherRowsAsTheyAreShown) {
  offscreenApplication();
  {
    StatusScreenRig rig;
    // Plain text at the store's own path, put there before open(), makes the load itself fail. The
    // button then reads Retry, not Retry Save: there is no unsaved edit, just a file to read
    // again.
    DurableFile::write("not an edit store", DezuzaMomentEditStore::url(rig.container));
    rig.open(rig.a);
    EXPECT_EQ(rig.statusTitle(), "Saved edits could not be loaded");
    EXPECT_EQ(rig.statusAction()->text(), "Retry");
    expectShown(rig.statusRow(), "SaveStatus.LoadFailed");
  }
  {
    StatusScreenRig rig;
    // Cleared before open(), so the view is built without a container. The row then shows a plain
    // line and no button, since pressing one could not bring a container.
    rig.flow->packageURL.set(std::nullopt);
    rig.open(rig.a);
    auto* line = findByName<QLabel>("dezuza.detail.saveStatus.text", rig.screen.get());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "The edit store is unavailable because this session has no container.");
    EXPECT_FALSE(rig.statusAction());
    expectShown(rig.statusRow(), "SaveStatus.NoContainer");
  }
  // This state is built by hand because the rig's open() goes through loaded() before it returns,
  // and the row would no longer show it. No rig is involved, so pump() takes no main.
  DezuzaEditStoreStatusRow loading({});
  loading.resize(500, 30);
  loading.setStatus(DezuzaEditStoreStatus::of(nullptr, true));
  loading.show();
  pump();
  auto* line = findByName<QLabel>("dezuza.detail.saveStatus.text", &loading);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text(), "Loading saved edits…");
  expectShown(&loading, "SaveStatus.Loading");
}

// Follows one preview from the click to a finished file and then to its removal by an edit. The
// render is a real one, which is why the wait is as long as 180 seconds.
TEST(MomentDetailScreenSheets, PreviewExportRendersIntoTheSessionFolderAndAnEditClosesIt) {
  offscreenApplication();
  StatusScreenRig rig;
  rig.openExportableClip();
  QTest::mouseClick(rig.button("dezuza.detail.previewExport"), Qt::LeftButton);
  pump(&rig.main);
  auto* sheet = rig.screen->exportSheets()->previewSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(rig.model->editorSheetShown.get());
  EXPECT_EQ(sheet->model()->player().get() == nullptr, false);
  // Waits for the end of rendering, whatever the outcome, so a failed render ends the wait early
  // and the next assertion prints its failure text.
  ASSERT_TRUE(pumpUntil([&] { return sheet->model()->block() != DezuzaExportPreviewSheetModel::Block::rendering; },
                        180s, &rig.main));
  ASSERT_EQ(sheet->model()->block(), DezuzaExportPreviewSheetModel::Block::playing)
      << sheet->model()->failureText().value_or("");
  const fs::path previews = rig.container / "export-previews";
  ASSERT_TRUE(fs::is_directory(previews));
  bool rendered = false;
  // Searches subfolders too and is content with one regular file, so the test does not depend on
  // how the folder is laid out. The directory is asserted first because the iterator throws on a
  // missing path.
  for (const auto& entry : fs::recursive_directory_iterator(previews)) rendered = rendered || entry.is_regular_file();
  EXPECT_TRUE(rendered) << "the preview was rendered into the session folder";
  ASSERT_TRUE(rig.view->exports().previewCache()->mediaURL());

  // An edit drops the preview: the sheet closes and the view holds none.
  sheet->model()->player()->engine().pause();
  // The rendered file covers 1 to 4 seconds and the clip now ends at 3.5, so the preview no longer
  // matches. The sheet pointer must not be used after the pump; the screen is asked again instead.
  rig.view->setTrimEnd(3.5);
  pump(&rig.main);
  EXPECT_EQ(rig.screen->exportSheets()->previewSheet(), nullptr);
  EXPECT_FALSE(rig.view->exports().preview());
  EXPECT_FALSE(rig.model->editorSheetShown.get());
}

// Counts the paints of a widget and everything in it.
class PaintCounter : public QObject {
 public:
  // The filter goes on the root and the descendants that exist now. Widgets added later are not
  // counted, so make the counter once the tree is complete.
  explicit PaintCounter(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  int paints = 0;

 protected:
  // Counts the event and passes it on. The base returns false, so the widget still paints and the
  // counting does not change what it measures.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// Guards against a render report reaching the whole screen. Two things are counted while the
// render runs: change notices from what the transcript and timeline show, and paint events on
// their widgets.
TEST(MomentDetailScreenSheets, AnExportsProgressRedrawsNeitherTheTranscriptNorTheTrimTimeline) {
  offscreenApplication();
  StatusScreenRig rig;
  rig.openExportableClip();
  // The player must have settled before the count. A recording cued late, or an overlay clearing
  // late, could redraw the screen for reasons that have nothing to do with the render.
  rig.settle([&] { return rig.view->previewOverlayIsClear() && rig.preview->currentURL.get().has_value(); },
             "the recording can play");
  auto* pane = rig.screen->transcriptSection()->pane();
  auto* timeline = findByName<QWidget>("dezuza.detail.timelineCard", rig.screen.get());
  ASSERT_TRUE(pane);
  ASSERT_TRUE(timeline);
  QTest::mouseClick(rig.button("dezuza.detail.previewExport"), Qt::LeftButton);
  pump(&rig.main);
  auto* sheet = rig.screen->exportSheets()->previewSheet();
  ASSERT_TRUE(sheet);
  int reports = 0;
  // The observer can be called for more than one phase of a change, so just didChange is counted
  // and one report adds one. The token is held in a local until the test ends.
  auto progress = sheet->model()->progress()->current.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) ++reports;
  });
  auto rendering = [&] { return sheet->model()->block() == DezuzaExportPreviewSheetModel::Block::rendering; };
  // Also stops when the render ends without a report. The assertion after it then requires that
  // the render is still running, as a count begun after its end would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return reports > 0 || !rendering(); }, 60s, &rig.main));
  ASSERT_TRUE(rendering()) << "the render reports its progress";

  // From its first report on, only the render reports: its progress moves
  // the sheet's bar and nothing the transcript or the timeline shows.
  reports = 0;
  // Unlike the report count, this one adds up every phase of a change, so the expected 0 rules out
  // even an announced change.
  int told = 0;
  DezuzaMomentDetailView& view = *rig.view;
  std::vector<ObservationToken> observers =
      DezuzaDetailConcern::observeAll({&view.loaded(), &view.trim(), &view.transcript()}, [&] { ++told; });
  observers.push_back(pane->state().revision.observe([&](ObservedChange) { ++told; }));
  // Installed after the first report, so paints caused by opening the sheet are left out. The
  // counters are declared after the rig and so are destroyed before the widgets they watch.
  PaintCounter transcriptPaints(pane);
  PaintCounter timelinePaints(timeline);
  ASSERT_TRUE(pumpUntil([&] { return !rendering(); }, 180s, &rig.main));
  ASSERT_EQ(sheet->model()->block(), DezuzaExportPreviewSheetModel::Block::playing)
      << sheet->model()->failureText().value_or("");
  // At least one report must have come since the count was reset to 0. Without it the three zeros
  // below would hold trivially.
  EXPECT_GE(reports, 1) << "the render reported its progress";
  EXPECT_EQ(told, 0) << "what the transcript and the trim timeline show was not told of the render";
  EXPECT_EQ(transcriptPaints.paints, 0);
  EXPECT_EQ(timelinePaints.paints, 0);
  sheet->model()->player()->engine().pause();
}

TEST(MomentDetailScreenSheets, ExportClipOpensTheExportSheetAndClosingItClearsTheView) {
  offscreenApplication();
  StatusScreenRig rig;
  rig.open(rig.a);
  QTest::mouseClick(rig.button("dezuza.detail.export"), Qt::LeftButton);
  pump(&rig.main);
  auto* sheet = rig.screen->exportSheets()->exportSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  // The sheet and the view's confirmation must carry the same revision, so what the sheet exports
  // is what was on the screen at the click.
  EXPECT_EQ(sheet->model()->snapshot().revision, rig.view->exports().confirmation()->snapshot.revision);
  EXPECT_EQ(sheet->model()->moment().id(), rig.a.id());
  EXPECT_TRUE(rig.model->editorSheetShown.get());
  // Sent to the view itself, not through the window, so it is the view that has to refuse it and
  // not just keyboard focus that keeps it away.
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::playPause());
  EXPECT_FALSE(rig.preview->isPlaying.get()) << "keys are ignored while the sheet is open";

  // Closes as a cancelled dialog does. The sheet may be gone after the pump, so the screen is
  // asked for it again and the old pointer is left alone.
  sheet->reject();
  pump(&rig.main);
  EXPECT_EQ(rig.screen->exportSheets()->exportSheet(), nullptr);
  EXPECT_FALSE(rig.view->exports().confirmation());
  EXPECT_FALSE(rig.model->editorSheetShown.get());
}

TEST(MomentDetailScreenKeys, SetStepAndJumpKeysThroughTheWindowAndNoneWhileLeavingOrUnderASheet) {
  offscreenApplication();
  StatusScreenRig rig;
  rig.open(rig.a);
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the player was cued");
  rig.screen->activateWindow();
  QWidget* window = rig.screen->window();
  // Starts the seek as a task on main and returns when it is done, so the next key acts on the new
  // position and not on one still in motion.
  auto seek = [&](double seconds) {
    auto seeking = spawn(rig.main, rig.view->seekPreview(seconds));
    rig.settle([&] { return seeking.isDone(); }, "the seek ended");
  };

  // I while playing pauses first and takes the paused position.
  QTest::keyClick(window, Qt::Key_Space);
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "Space plays");
  // Moves the playhead on from the clip's start at 1 while it plays, so that the new trim start
  // can be told from the old one.
  rig.main.advance(std::chrono::milliseconds(500));
  QTest::keyClick(window, Qt::Key_I);
  EXPECT_FALSE(rig.preview->isPlaying.get());
  EXPECT_DOUBLE_EQ(rig.view->trim().start(), rig.preview->position.get());
  EXPECT_GT(rig.view->trim().start(), 1);

  // I with a player error: the refusal, and nothing changes.
  const double start = rig.view->trim().start();
  // The error is set by hand and cleared at the end of the step, or the seeks and arrow keys below
  // would run against a broken player.
  rig.preview->lastError.set("The recording could not be read.");
  QTest::keyClick(window, Qt::Key_I);
  EXPECT_EQ(rig.view->transport().feedback(),
            "The playhead isn’t available. Set the start from the transcript or Precise Timing.");
  EXPECT_EQ(rig.view->trim().start(), start);
  rig.preview->lastError.set(std::nullopt);

  // → past the end goes to the recording, ← comes back; ⇧← near 0 lands on 0.
  seek(4);
  // The playhead stands at 4, the clip's end, so one step right leaves the clip and the scope
  // becomes the source. The step back left returns it to the clip.
  QTest::keyClick(window, Qt::Key_Right);
  rig.settle([&] { return rig.view->transport().scope() == DezuzaPlaybackScope::source; }, "→ left the clip");
  QTest::keyClick(window, Qt::Key_Left);
  rig.settle([&] { return rig.view->transport().scope() == DezuzaPlaybackScope::clip; }, "← came back");
  // From 0.4 the jump would pass below 0, so it has to stop at exactly 0.
  seek(0.4);
  QTest::keyClick(window, Qt::Key_Left, Qt::ShiftModifier);
  rig.settle([&] { return rig.preview->position.get() == 0; }, "⇧← landed on 0");

  // Nothing while leaving the session or with the export sheet open.
  rig.model->isLeavingSession.set(true);
  QTest::keyClick(window, Qt::Key_Space);
  pump(&rig.main);
  EXPECT_FALSE(rig.preview->isPlaying.get());
  // Cleared before the sheet opens, so that in the second half the sheet alone can be what blocks
  // Space.
  rig.model->isLeavingSession.set(false);
  rig.view->exportClip();
  pump(&rig.main);
  ASSERT_TRUE(rig.screen->exportSheets()->exportSheet());
  QTest::keyClick(window, Qt::Key_Space);
  pump(&rig.main);
  EXPECT_FALSE(rig.preview->isPlaying.get());
  rig.screen->exportSheets()->exportSheet()->reject();
  pump(&rig.main);
}

TEST(MomentDetailScreenTitle, AnUntitledClipsTitleIsItalicWithItsHelp) {
  offscreenApplication();
  StatusScreenRig rig;
  auto titled = rig.b;
  titled.candidate.title = "Why the bridge fell";
  titled.displayTitle = DezuzaMoment::displayTitleOf(titled.candidate.title);
  // Just the second clip gets a title; the first stays untitled. Both are in the flow before the
  // screen opens, so the later switch goes between known clips.
  rig.flow->moments.set({rig.a, titled});
  rig.open(rig.a);
  auto* title = findByName<QLabel>("dezuza.detail.header", rig.screen.get());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "No title");
  EXPECT_TRUE(title->font().italic());
  EXPECT_EQ(title->toolTip(), "This clip has no authored title. It cannot be exported; retry its recording.");
  expectShown(title, "Header.Untitled");

  // The label found earlier is used again on purpose: switching clips keeps the widget, so its
  // text, italics and tooltip must all be replaced or the untitled look would stay.
  rig.screen->showMoment(titled);
  pump(&rig.main);
  EXPECT_EQ(title->text(), "Why the bridge fell");
  EXPECT_FALSE(title->font().italic());
  EXPECT_EQ(title->toolTip(), "Why the bridge fell");
}

}  // namespace
}  // namespace dedava::dezuza
