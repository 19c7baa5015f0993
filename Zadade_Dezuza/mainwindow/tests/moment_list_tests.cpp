// The clip list's values over a real session run: strips, header, empty
// state, the reason for no clips, rows and menus, and the export scan on a
// real folder on the manual executor's clock.
#include "mainwindow/dezuza_moment_list.h"

#include "session/tests/model_test_support.h"
#include "session/tests/session_clips.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza::testing {

namespace {

using Phase = DezuzaFlow::Phase;
using List = DezuzaMomentList;
using State = DezuzaSourceReport::State;

// Speakers count as detected unless the last argument says otherwise, so the cases about missing
// speaker labels have to ask for it.
DezuzaSourceReport listReport(const std::string& name, State state, bool noSpeakers = false) {
  DezuzaSourceReport made;
  made.id = Uuid::random();
  made.displayName = name;
  made.state = std::move(state);
  made.noSpeakersDetected = noSpeakers;
  return made;
}

// Makes flows that are handed straight to a list and not attached to the model, so one test can
// hold many sessions side by side.
struct ListFixture : SessionFixture {
  std::shared_ptr<DezuzaFlow> flow(Phase phase, int clips, int recordings = 1) {
    std::vector<std::filesystem::path> dropped;
    // The paths, such as "/r/0.mov" and "/r/1.mov", serve as names; no files are written for them.
    for (int index = 0; index < recordings; ++index) dropped.push_back("/r/" + std::to_string(index) + ".mov");
    auto made = model->makeFlow(dropped);
    made->pickedRecordingCount.set(recordings);
    std::vector<DezuzaMoment> moments;
    for (int index = 0; index < clips; ++index) moments.push_back(sessionClip("Clip " + std::to_string(index)));
    made->moments.set(moments);
    // The phase is set last, once the clips and the recording count are in place.
    made->setPhase(phase);
    return made;
  }
  List list(std::shared_ptr<DezuzaFlow> shown, List::Actions actions = {}) {
    return List(shown, main, std::move(actions));
  }
};

TEST(MomentListTest, HeaderCountsTheClips) {
  ListFixture f;
  const struct {
    Phase phase;
    int clips;
    std::string title;
    std::optional<std::string> count;
  } cases[] = {{Phase::clipping, 1, "Clips so far", "1"},
               {Phase::complete, 1, "1 clip", std::nullopt},
               {Phase::complete, 2, "2 clips", std::nullopt},
               {Phase::failed, 0, "0 clips", std::nullopt}};
  // The separate count is there while the run goes and absent once it has settled or failed. One
  // clip gives the singular, zero and two the plural.
  for (const auto& c : cases) {
    const auto header = List(f.flow(c.phase, c.clips), f.main, {}).header();
    EXPECT_EQ(header.title, c.title);
    EXPECT_EQ(header.count, c.count) << c.title;
  }
}

TEST(MomentListTest, EmptyStateFollowsPhaseAndFailure) {
  ListFixture f;
  const struct {
    std::string label;
    Phase phase;
    std::optional<DezuzaFailure::Stage> stage;
    int recordings;
    std::optional<std::string> symbol;
    std::string text;
  } cases[] = {
      {"complete", Phase::complete, std::nullopt, 1, "tray", "Nothing was imported."},
      {"failed without failure", Phase::failed, std::nullopt, 1, "exclamationmark.triangle",
       "The run failed \u2014 the reason and Retry are above."},
      {"failed analysis", Phase::failed, DezuzaFailure::Stage::analysis, 1, "exclamationmark.triangle",
       "The run failed \u2014 the reason and Retry are above."},
      {"nothing to import", Phase::failed, DezuzaFailure::Stage::nothingToImport, 1, "exclamationmark.triangle",
       "Nothing was imported \u2014 the reason is above."},
      {"library open", Phase::failed, DezuzaFailure::Stage::libraryOpen, 1, "exclamationmark.triangle",
       "This session didn't open \u2014 the reason and Retry are above."},
      {"session gone", Phase::failed, DezuzaFailure::Stage::sessionGone, 1, "exclamationmark.triangle",
       "The reason is above."},
      {"importing one", Phase::importing, std::nullopt, 1, std::nullopt,
       "Clips show up here as the AI works through the recording."},
      {"importing two", Phase::importing, std::nullopt, 2, std::nullopt,
       "Clips show up here as the AI works through the recordings."},
  };
  for (const auto& c : cases) {
    auto shown = f.flow(Phase::starting, 0, c.recordings);
    // The failure is set before the phase, so the flow never stands as failed without its reason.
    // The case without a stage leaves it unset and expects the same text as a failed analysis.
    if (c.stage) shown->failure.set(DezuzaFailure(*c.stage, "It broke."));
    shown->setPhase(c.phase);
    const auto empty = List(shown, f.main, {}).emptyState();
    ASSERT_TRUE(empty) << c.label;
    EXPECT_EQ(empty->symbol, c.symbol) << c.label;
    EXPECT_EQ(empty->text, c.text) << c.label;
    // Of these cases only the complete one carries a headline; while importing or after a failure
    // the text stands alone.
    EXPECT_EQ(empty->headline.has_value(), c.phase == Phase::complete) << c.label;
  }
  // One clip is enough for the list to have no empty state.
  EXPECT_FALSE(List(f.flow(Phase::complete, 1), f.main, {}).emptyState());
}

TEST(MomentListTest, NoClipsReasonForZeroOneTwoAndFiveReports) {
  EXPECT_EQ(List::noClipsReason({}), "Nothing was imported.");
  const auto single = listReport("A.mov", State::refused("Too quiet."), true);
  // A single report gives its status text as it is, without the recording's name in front. From
  // two on, each line starts with the name.
  EXPECT_EQ(List::noClipsReason({single}), single.statusText());

  const auto clipped = listReport("A.mov", State::refused("Too quiet."), true);
  const auto failed = listReport("B.mov", State::failed("Broken."), true);
  const auto silent = listReport("C.mov", State::noSpeech(), true);
  // pop_back below drops the last character whatever it is, so the full stop is confirmed first.
  ASSERT_TRUE(clipped.stateText().ends_with("."));
  std::string trimmed = clipped.stateText();
  // The expected line joins the state and the speaker note with one full stop: a state of "Too
  // quiet." would become "Too quiet" and then ". No speakers detected".
  trimmed.pop_back();
  // Both reports have no speakers detected, but the note is expected for the refused recording and
  // not for the failed one.
  EXPECT_EQ(List::noClipsReason({clipped, failed}),
            "A.mov: " + trimmed +
                ". No speakers detected, so its lines have no speaker labels.\nB.mov: " + failed.stateText());
  const auto plain = listReport("D.mov", State::clipped(0));
  // Three of the five reports are written out and the rest are counted: 5 - 3 gives "2 more".
  EXPECT_EQ(List::noClipsReason({failed, silent, plain, plain, plain}),
            "B.mov: " + failed.stateText() + "\nC.mov: " + silent.stateText() + "\nD.mov: " + plain.stateText() +
                "\n2 more in Details (\u24D8 in the toolbar).");
}

TEST(MomentListTest, StripsOnlyOnceSettled) {
  ListFixture f;
  auto shown = f.flow(Phase::clipping, 1);
  const auto failedReport = listReport("A.mov", State::failed("The reader stopped."));
  shown->sourceReports.set({failedReport});
  shown->enrichment.set(
      {{failedReport.id,
        DezuzaSourceEnrichment{DezuzaEnrichmentState::failed("The reader stopped."), std::nullopt, {}, {}}}});
  shown->orderingIsOutdated.set(true);
  // One list is kept for the whole test while the flow changes under it. It has to read the flow
  // at each call, as nothing tells it to refresh.
  auto list = f.list(shown);
  EXPECT_FALSE(list.retryStrip());
  EXPECT_FALSE(list.outdatedStrip());
  // The reports and flags were in place before; the phase alone makes the strips appear.
  shown->setPhase(Phase::complete);
  ASSERT_TRUE(list.retryStrip());
  EXPECT_EQ(list.retryStrip()->buttonTitle, shown->failedSourceRetryTitle());
  EXPECT_EQ(list.retryStrip()->buttonHelp,
            "Runs just the recordings that failed again, from the step that failed. Finished recordings are never "
            "re-run.");
  ASSERT_TRUE(list.outdatedStrip());
  EXPECT_EQ(list.outdatedStrip()->buttonTitle, shown->outdatedRereadTitle());
  EXPECT_EQ(list.outdatedStrip()->buttonHelp,
            "Runs the AI again for these. On OpenRouter it is charged to your key. Until then the clips stay exactly "
            "as they are.");

  // Under another AI setup neither strip offers a button that could not act.
  shown->generatedWorkIsAuthorized = false;
  for (const auto& strip : {list.retryStrip(), list.outdatedStrip()}) {
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->buttonTitle, std::nullopt);
    EXPECT_EQ(strip->note,
              "Reading again needs the AI setting this session was made with (Settings \u203A Run the AI on).");
  }
  // The button goes but the lines stay, so the user can still read which recordings failed.
  EXPECT_EQ(list.retryStrip()->lines, shown->failedSourceLines());

  // A failure at another stage shows neither.
  shown->failure.set(DezuzaFailure(DezuzaFailure::Stage::analysis, "It broke."));
  shown->setPhase(Phase::failed);
  // The failed reports and the outdated flag are still set here, so it is the failed run that
  // takes both strips away.
  EXPECT_FALSE(list.retryStrip());
  EXPECT_FALSE(list.outdatedStrip());
}

TEST(MomentListTest, ProblemsLabelAndLocate) {
  ListFixture f;
  auto shown = f.flow(Phase::clipping, 1);
  // With no notes there is no label at all, not one that counts zero.
  EXPECT_FALSE(f.list(shown).problemsLabel());
  shown->appendProblemNote("One thing went wrong.");
  EXPECT_EQ(f.list(shown).problemsLabel(), "1 problem reported for this session");
  EXPECT_FALSE(f.list(shown).offersLocate());
  shown->appendProblemNote("Another thing went wrong.");
  EXPECT_EQ(f.list(shown).problemsLabel(), "2 problems reported for this session");
  List::Actions actions;
  actions.locateRecordings = [] {};
  // With a locate action and no condition, the button is offered. Without the action, as above, it
  // is not.
  EXPECT_TRUE(f.list(shown, actions).offersLocate());
  // With a condition the button follows it.
  bool can = false;
  // The condition is asked at each call and not stored when the list is made: the same const list
  // answers no and then yes as the variable changes.
  actions.canLocateRecordings = [&] { return can; };
  const List conditional = f.list(shown, actions);
  EXPECT_FALSE(conditional.offersLocate());
  can = true;
  EXPECT_TRUE(conditional.offersLocate());
}

TEST(MomentListTest, RowsAndMenus) {
  ListFixture f;
  auto shown = f.flow(Phase::complete, 2);
  const Uuid second = shown->moments.get()[1].id();
  int removed = 0;
  List::Actions actions;
  // Returning nothing means that the clip cannot be removed. Here that holds for the first clip,
  // while the second gets an action that counts its calls.
  actions.removeAction = [&](const Uuid& id) -> std::optional<std::function<void()>> {
    if (id != second) return std::nullopt;
    return [&] { ++removed; };
  };
  auto list = f.list(shown, actions);
  const auto rows = list.rows(second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_FALSE(rows[0].isSelected);
  EXPECT_TRUE(rows[1].isSelected);
  EXPECT_FALSE(rows[1].showsSource);
  const auto menu = list.menu(rows[0]);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].title, "Show Export in File Manager");
  // No export was recorded for this clip, so the entry is listed but disabled.
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_FALSE(menu[1].enabled);
  // The second entry is enabled for the row whose clip has a remove action and disabled for the
  // other.
  EXPECT_TRUE(list.menu(rows[1])[1].enabled);
  // Removing a clip without an action does nothing, so the count after both calls is 1.
  list.remove(rows[0].moment.id());
  list.remove(second);
  EXPECT_EQ(removed, 1);
  shown->sourceReports.set({listReport("A.mov", State::clipped(1)), listReport("B.mov", State::clipped(1))});
  // Two reports turn the source on for a list that already exists; before this the flow had no
  // reports and the rows hid it.
  EXPECT_TRUE(list.rows(std::nullopt)[0].showsSource);
}

// Follows one list through its first pass, an unchanged disk, a deletion and a new ledger entry.
// The write counts add up over the whole test, so a step put in between shifts the later numbers.
TEST(MomentListTest, TheExportScanFollowsTheDiskAndTheLedger) {
  ListFixture f;
  auto shown = f.flow(Phase::complete, 1);
  // Writes a real file and returns a record that names it, because the scan looks at the disk.
  const auto exported = [&](const std::string& name) {
    const auto path = f.folder.write(name, "media");
    DezuzaExportRecord record;
    record.kind = DezuzaExportRecord::Kind::clip;
    record.momentID = shown->moments.get()[0].id();
    record.mediaPath = path.string();
    return record;
  };
  const auto first = exported("First.mp4");
  shown->exportRecords.set({first});
  List list(shown, f.main, {});
  int changes = 0;
  list.scanChanged = [&] { ++changes; };
  EXPECT_TRUE(list.exportFileExists(first.mediaPath));  // the disk until the first pass
  // Nothing here means that no pass has run yet, which differs from a finished pass that found no
  // files.
  EXPECT_FALSE(list.presentExportPaths());
  list.startScan();
  // The first pass runs without the clock being moved, so starting the scan does not wait for the
  // interval.
  f.main.runUntilIdle();
  ASSERT_TRUE(list.presentExportPaths());
  EXPECT_EQ(*list.presentExportPaths(), std::set<std::string>{first.mediaPath});
  EXPECT_EQ(list.scanWrites(), 1);

  // An unchanged disk writes nothing.
  f.main.advance(std::chrono::seconds(2));
  f.main.runUntilIdle();
  f.main.advance(std::chrono::seconds(2));
  f.main.runUntilIdle();
  EXPECT_EQ(list.scanWrites(), 1);

  // A deleted export is gone at the next pass.
  std::filesystem::remove(first.mediaPath);
  // The answer now comes from the last pass and not from the disk, so the deleted file still
  // counts as present until the next one.
  EXPECT_TRUE(list.exportFileExists(first.mediaPath));
  f.main.advance(std::chrono::seconds(2));
  f.main.runUntilIdle();
  EXPECT_FALSE(list.exportFileExists(first.mediaPath));
  // One call for the first pass and one for the deletion; the passes that found nothing new made
  // none.
  EXPECT_EQ(changes, 2);

  // A new ledger entry restarts the scan at once.
  const auto second = exported("Second.mp4");
  // The clock stays where it is, so the new file can be found only if the ledger change itself
  // starts a pass.
  shown->exportRecords.set({first, second});
  f.main.runUntilIdle();
  EXPECT_TRUE(list.exportFileExists(second.mediaPath));
  // The third write follows the first pass and the deletion. First.mp4 is still in the ledger, but
  // its file is gone.
  EXPECT_EQ(list.scanWrites(), 3);
  // Only one scan runs: the next pass writes nothing and leaves one timer.
  f.main.advance(std::chrono::seconds(2));
  f.main.runUntilIdle();
  EXPECT_EQ(list.scanWrites(), 3);
  list.stopScan();
}

}  // namespace
}  // namespace dedava::dezuza::testing
