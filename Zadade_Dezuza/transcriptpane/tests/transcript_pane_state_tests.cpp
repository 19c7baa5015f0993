// The pane's state on a manual executor: loading, reveals, search, selection,
// the two actions, renaming, scroll requests with their settling, the resize
// wait and following the playhead.
#include "transcriptpane/dezuza_transcript_pane_state.h"
#include "async/loop_executors.h"
#include "transcriptpane/tests/transcript_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;
using namespace transcript_fixtures;
using Pane = DezuzaTranscriptPaneState;
using Voice = DezuzaTranscriptSpeakerEditing::Voice;

// Lines 0 "Hello there." 0–2, 1 "I like the café." 3–5, 2 "Cafe time." 6–8,
// 3 "Another cafe." 9–11, 4 "Bye." 12–13; S1 speaks the first two.
Transcript fiveLineTranscript() {
  return transcriptOf({
      segment(1, {word(0, 1, "Hello"), word(1, 2, "there.")}, "S1"),
      segment(2, {word(3, 3.5, "I"), word(3.5, 4, "like"), word(4, 4.5, "the"), word(4.5, 5, "café.")}, "S1"),
      segment(3, {word(6, 7, "Cafe"), word(7, 8, "time.")}, "S2"),
      segment(4, {word(9, 10, "Another"), word(10, 11, "cafe.")}, "S2"),
      segment(5, {word(12, 13, "Bye.")}, "S3"),
  });
}

struct Scrolled {
  std::chrono::milliseconds at;
  int line;
  bool isAnimated;
  bool operator==(const Scrolled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scrolled& scrolled) {
  return out << "line " << scrolled.line << " at " << scrolled.at.count() << " ms"
             << (scrolled.isAnimated ? " animated" : "");
}

class TranscriptPaneStateTest : public ::testing::Test {
 protected:
  ManualMainExecutor ui;
  ManualMainExecutor background;  // the loading work runs when the test says so
  std::vector<Scrolled> scrolls;
  PaneCalls calls;
  std::unique_ptr<Pane> pane;

  // The state stops its tasks when it goes; they run out before the executors do.
  void TearDown() override {
    pane.reset();
    finishLoading();
  }

  Pane::Inputs inputs() { return recordingInputs(calls, {3, 8}, 20); }

  void make(std::optional<Transcript> transcript, Pane::Inputs in) {
    pane = std::make_unique<Pane>(std::move(transcript), std::move(in), ui, background);
    pane->setScroller([this](const Pane::ScrollCommand& command) {
      scrolls.push_back({now(), command.lineIndex, command.isAnimated});
    });
  }

  std::chrono::milliseconds now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ui.now().time_since_epoch());
  }

  void finishLoading() {
    ui.runUntilIdle();
    background.runUntilIdle();
    ui.runUntilIdle();
  }

  // Loaded, every settle of the first scroll over, the log empty.
  void makeLoaded(Pane::Inputs in) {
    make(fiveLineTranscript(), std::move(in));
    pane->appear();
    finishLoading();
    ASSERT_TRUE(pane->sentencesReady());
    ui.advance(1s);
    scrolls.clear();
  }

  DezuzaTranscriptRowPart part(int lineIndex, int ordinal) {
    return DezuzaTranscriptRowPart::parts(pane->sentences().at(lineIndex), pane->inputs().inclusion).at(ordinal);
  }
};

TEST_F(TranscriptPaneStateTest, ACancelledLoadIsDroppedAndTheNextAppearanceLoads) {
  make(fiveLineTranscript(), inputs());
  pane->appear();
  ui.runUntilIdle();
  pane->disappear();
  finishLoading();
  EXPECT_FALSE(pane->sentencesReady());
  EXPECT_TRUE(pane->sentences().empty());
  EXPECT_EQ(pane->emptyMessage(), std::nullopt);

  // Shown again while the dropped work still runs: a new load starts at once.
  pane->appear();
  ui.runUntilIdle();
  pane->disappear();
  pane->appear();
  finishLoading();
  EXPECT_TRUE(pane->sentencesReady());
  EXPECT_EQ(pane->sentences().size(), 5u);
  EXPECT_EQ(pane->displayRows().size(), 5u);

  // A pane destroyed while its work runs takes nothing either.
  make(fiveLineTranscript(), inputs());
  pane->appear();
  ui.runUntilIdle();
  pane.reset();
  finishLoading();
}

// Lines that cannot be made end the loading with the error's text in place
// of the list, never a spinner for ever; the next appearance tries again.
TEST_F(TranscriptPaneStateTest, AFailedLoadEndsTheLoadingWithItsTextAndTheNextAppearanceTriesAgain) {
  int attempts = 0;
  pane = std::make_unique<Pane>(fiveLineTranscript(), inputs(), ui, background,
                                [&](const std::shared_ptr<const Transcript>& transcript) {
                                  if (++attempts == 1) throw std::runtime_error("The words overlap");
                                  return DezuzaTranscriptAnchor::sentences(transcript);
                                });
  ::testing::internal::CaptureStderr();
  pane->appear();
  finishLoading();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pane->sentencesReady());
  EXPECT_TRUE(pane->displayRows().empty());
  EXPECT_EQ(pane->emptyMessage(),
            "The transcript couldn't be shown: The words overlap. Open the clip again to try again.");
  EXPECT_NE(log.find("Transcript pane: the lines could not be made: The words overlap"), std::string::npos) << log;

  pane->disappear();
  pane->appear();
  EXPECT_FALSE(pane->sentencesReady());
  finishLoading();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(pane->sentences().size(), 5u);
  EXPECT_EQ(pane->emptyMessage(), std::nullopt);
}

TEST_F(TranscriptPaneStateTest, EmptyMessagesAndEvidenceOnly) {
  make(std::nullopt, inputs());
  pane->appear();
  EXPECT_TRUE(pane->sentencesReady()) << "no transcript: ready at once";
  EXPECT_EQ(background.runUntilIdle(), 0u) << "and without background work";
  EXPECT_EQ(pane->emptyMessage(), "No transcript for this recording.");

  make(transcriptOf({}), inputs());
  pane->appear();
  finishLoading();
  EXPECT_EQ(pane->emptyMessage(), "No speech was found in this recording.");
  EXPECT_TRUE(scrolls.empty()) << "no lines, no scroll request";

  TranscriptCoverage coverage =
      TranscriptCoverage::make(60, {}, {}, std::vector<TranscriptUnreadRange>{{4, 9, "model.repetition", 2, 0.3f}},
                               TranscriptDetectedSpeech::make("vad", "", 60, {{20, 30}}));
  make(transcriptOf({}, coverage), inputs());
  pane->appear();
  finishLoading();
  ASSERT_EQ(pane->displayRows().size(), 2u);
  EXPECT_EQ(pane->displayRows()[0].id(), "r0");
  EXPECT_EQ(pane->displayRows()[1].id(), "d0");
  EXPECT_EQ(pane->emptyMessage(), std::nullopt);
}

TEST_F(TranscriptPaneStateTest, FirstPositionAfterLoading) {
  // A query typed while loading scrolls to its first match.
  make(fiveLineTranscript(), inputs());
  pane->appear();
  pane->setQuery("CAFE");
  finishLoading();
  EXPECT_EQ(pane->scrollTarget(), (Pane::ScrollRequest{1, 1}));
  EXPECT_EQ(pane->matchCounterText(), "1 of 3");

  // A reveal set while loading wins over the clip's start; a later reveal of
  // the same time with a higher generation scrolls again.
  auto in = inputs();
  in.reveal = DezuzaTranscriptReveal{9.5, 1};
  make(fiveLineTranscript(), in);
  pane->appear();
  finishLoading();
  EXPECT_EQ(pane->scrollTarget(), (Pane::ScrollRequest{3, 1}));
  in.reveal = DezuzaTranscriptReveal{9.5, 2};
  pane->setInputs(in);
  EXPECT_EQ(pane->scrollTarget(), (Pane::ScrollRequest{3, 2}));

  // Otherwise the line at the clip's start.
  make(fiveLineTranscript(), inputs());
  pane->appear();
  finishLoading();
  EXPECT_EQ(pane->scrollTarget(), (Pane::ScrollRequest{1, 1}));
  EXPECT_EQ(scrolls.front(), (Scrolled{0ms, 1, false}));
}

TEST_F(TranscriptPaneStateTest, StepsBetweenMatchesWrapAround) {
  makeLoaded(inputs());
  pane->setQuery("cafe");
  std::vector<std::string> counters{pane->matchCounterText()};
  std::vector<int> targets{pane->scrollTarget()->index};
  for (int delta : {1, 1, 1, -1}) {
    pane->step(delta);
    counters.push_back(pane->matchCounterText());
    targets.push_back(pane->scrollTarget()->index);
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"1 of 3", "2 of 3", "3 of 3", "1 of 3", "3 of 3"}));
  EXPECT_EQ(targets, (std::vector<int>{1, 2, 3, 1, 3}));
  EXPECT_EQ(pane->currentMatch(), 3);

  // Two nexts on one match: two requests, two generations.
  pane->setQuery("hello");
  const auto first = *pane->scrollTarget();
  pane->step(1);
  pane->step(1);
  EXPECT_EQ(pane->scrollTarget(), (Pane::ScrollRequest{0, first.generation + 2}));

  pane->setQuery("nothing like it");
  EXPECT_EQ(pane->matchCounterText(), "No matches");
  pane->setQuery("   ");
  EXPECT_FALSE(pane->isSearchActive());
  EXPECT_TRUE(pane->matchIndices().empty());
}

TEST_F(TranscriptPaneStateTest, SelectionAndTheTwoActions) {
  auto in = inputs();
  in.inclusion = {4.2, 8};
  makeLoaded(in);
  EXPECT_TRUE(pane->actionsDisabled());
  EXPECT_EQ(pane->startHelpText(), "Make the selected line the beginning of your clip.");

  // The in-clip piece of line 1 (from the clip start 4.2) selects its words
  // (4.0–5.0) and cues the piece's own start.
  pane->selectPart(part(1, 1));
  ASSERT_TRUE(pane->selectedLine());
  EXPECT_EQ(pane->selectedLine()->text, "the café.");
  EXPECT_DOUBLE_EQ(pane->selectedLine()->start, 4.0);
  EXPECT_DOUBLE_EQ(pane->selectedLine()->end, 5.0);
  EXPECT_EQ(calls.seeks, std::vector<double>{4.2});
  EXPECT_EQ(pane->selectionText(), "0:04 \u00B7 the café.");
  EXPECT_EQ(pane->selectionAccessibleLabel(), "Selected at 0:04: the café.");
  EXPECT_FALSE(pane->actionsDisabled());

  pane->startClipHere();
  ASSERT_EQ(calls.trims.size(), 1u);
  EXPECT_EQ(calls.trims[0], (DezuzaTranscriptAnchor::Range{4.0, 8}));
  EXPECT_DOUBLE_EQ(calls.seeks.back(), 4.0);

  // "End clip here" cues two seconds before the new end, never before the new start.
  pane->selectPart(part(4, 0));  // "Bye." 12–13, padded to 13.5
  pane->endClipHere();
  EXPECT_EQ(calls.trims.back(), (DezuzaTranscriptAnchor::Range{4.2, 13.5}));
  EXPECT_DOUBLE_EQ(calls.seeks.back(), 11.5);
  in.inclusion = {12.5, 13};
  pane->setInputs(in);
  pane->endClipHere();
  EXPECT_EQ(calls.trims.back(), (DezuzaTranscriptAnchor::Range{12, 13.5}));
  EXPECT_DOUBLE_EQ(calls.seeks.back(), 12);

  // A query change clears the selection.
  pane->setQuery("bye");
  EXPECT_EQ(pane->selectedLine(), std::nullopt);
  EXPECT_TRUE(pane->actionsDisabled());

  // So does another open clip; a clip editor that isn't ready disables the actions.
  pane->selectPart(part(4, 0));
  in.anchoring.canEdit = false;
  pane->setInputs(in);
  EXPECT_TRUE(pane->selectedLine());
  EXPECT_TRUE(pane->actionsDisabled());
  in.regionMarks = {regionMark(1, 3, 8, true)};
  pane->setInputs(in);
  EXPECT_EQ(pane->selectedLine(), std::nullopt);
}

TEST_F(TranscriptPaneStateTest, SpeakerMenuAndRenameDialog) {
  makeLoaded(inputs());
  EXPECT_EQ(pane->speakerMenu("S9"), std::nullopt);
  const auto menu = pane->speakerMenu("S2");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->renameTitle, "Rename Ben\u2026");
  EXPECT_EQ(menu->mergeTitle, "Merge Ben Into");
  ASSERT_EQ(menu->mergeTargets.size(), 1u);
  EXPECT_EQ(menu->mergeTargets[0].id, "S1");
  EXPECT_EQ(menu->separateTitle, "Separate This Voice from Ben");
  EXPECT_EQ(pane->speakerMenu("S1")->separateTitle, std::nullopt);
  pane->mergeVoice("S2", "S1");
  EXPECT_EQ(calls.merges, (std::vector<std::pair<std::string, std::string>>{{"S2", "S1"}}));

  EXPECT_EQ(pane->renameTitle(), "Rename Speaker");
  pane->beginRename(menu->voice);
  EXPECT_EQ(pane->renameTitle(), "Rename Ben");
  EXPECT_EQ(pane->renameText(), "Ben");
  pane->cancelRename();
  EXPECT_EQ(pane->renaming(), std::nullopt);
  EXPECT_TRUE(calls.renames.empty());

  // Rename passes the text as typed: blanks, empty or unchanged.
  for (std::string typed : {" Benny ", "", "Ben"}) {
    pane->beginRename(menu->voice);
    pane->setRenameText(typed);
    pane->confirmRename();
    EXPECT_EQ(pane->renaming(), std::nullopt);
  }
  EXPECT_EQ(calls.renames,
            (std::vector<std::pair<std::string, std::string>>{{"S2", " Benny "}, {"S2", ""}, {"S2", "Ben"}}));

  auto without = inputs();
  without.speakerEditing.reset();
  pane->setInputs(without);
  EXPECT_EQ(pane->speakerMenu("S1"), std::nullopt);
}

TEST_F(TranscriptPaneStateTest, ARequestSettlesAt0_80_160_240AndANewOneStopsTheOlder) {
  makeLoaded(inputs());
  const auto t0 = now();
  pane->setQuery("cafe");  // line 1
  ui.advance(100ms);
  pane->step(1);  // line 2
  ui.advance(1s);
  EXPECT_EQ(scrolls, (std::vector<Scrolled>{{t0, 1, false},
                                            {t0 + 80ms, 1, false},
                                            {t0 + 100ms, 2, false},
                                            {t0 + 180ms, 2, false},
                                            {t0 + 260ms, 2, false},
                                            {t0 + 340ms, 2, false}}));
}

TEST_F(TranscriptPaneStateTest, OneSettle150msAfterTheLastResize) {
  makeLoaded(inputs());
  const auto t0 = now();
  pane->viewportResized(300, 200);
  ui.advance(50ms);
  pane->viewportResized(300, 250);
  ui.advance(100ms);
  pane->viewportResized(320, 250);
  pane->viewportResized(320, 250);  // the same size again changes nothing
  ui.advance(149ms);
  EXPECT_TRUE(scrolls.empty());
  ui.advance(1s);
  const auto settled = t0 + 300ms;
  EXPECT_EQ(
      scrolls,
      (std::vector<Scrolled>{
          {settled, 1, false}, {settled + 80ms, 1, false}, {settled + 160ms, 1, false}, {settled + 240ms, 1, false}}));
}

// The wait runs out, and before the waiting task resumes in the same loop
// turn, a further resize comes (or the pane goes): the stopped task settles
// nothing, and only the last size settles, 150 ms after it.
TEST_F(TranscriptPaneStateTest, AResizeAsTheEarlierWaitRunsOutStopsThatWait) {
  makeLoaded(inputs());
  const auto t0 = now();
  pane->viewportResized(300, 200);
  ui.runUntilIdle();  // the wait has begun: its timer comes first
  ui.postAfter(150ms, [this] { pane->viewportResized(320, 250); });
  ui.advance(299ms);
  EXPECT_TRUE(scrolls.empty());
  ui.advance(1ms);
  ASSERT_FALSE(scrolls.empty());
  EXPECT_EQ(scrolls.front(), (Scrolled{t0 + 300ms, 1, false}));
}

TEST_F(TranscriptPaneStateTest, AResizeWaitThatRunsOutAsThePaneGoesTouchesNothing) {
  makeLoaded(inputs());
  pane->viewportResized(300, 200);
  ui.runUntilIdle();
  ui.postAfter(150ms, [this] { pane.reset(); });
  scrolls.clear();
  ui.advance(1s);
  EXPECT_TRUE(scrolls.empty());
}

TEST_F(TranscriptPaneStateTest, FollowsThePlayingLineOnlyWhilePlayingWithAnEmptyQuery) {
  makeLoaded(inputs());
  pane->setPlayback(3.5, true);
  pane->setPlayback(3.9, true);  // the same line
  pane->setPlayback(6.5, true);
  pane->setPlayback(5.5, true);  // between lines: nothing to follow
  EXPECT_EQ(scrolls, (std::vector<Scrolled>{{now(), 1, true}, {now(), 2, true}}));
  scrolls.clear();

  pane->setQuery("bye");  // scrolls to its match, then stays
  pane->setPlayback(9.5, true);
  EXPECT_EQ(scrolls, (std::vector<Scrolled>{{now(), 4, false}}));
  scrolls.clear();
  pane->setQuery("");  // back to the playing line
  EXPECT_EQ(scrolls, (std::vector<Scrolled>{{now(), 3, true}}));
  scrolls.clear();

  pane->setPlayback(12.5, false);
  pane->setPlayback(0.5, false);
  EXPECT_TRUE(scrolls.empty()) << "paused: nothing follows";
  EXPECT_EQ(pane->playheadSentenceIndex(), 0);
  pane->setPlayback(2, false);
  EXPECT_EQ(pane->playheadSentenceIndex(), std::nullopt) << "a line's end is not in it";
}

TEST_F(TranscriptPaneStateTest, DerivedMapsAreReusedForANewPositionAndRemadeForANewName) {
  makeLoaded(inputs());
  pane->maps();
  const auto computed = pane->mapsCache().computations();
  pane->setPlayback(4, true);
  pane->maps();
  pane->setQuery("cafe");
  pane->maps();
  EXPECT_EQ(pane->mapsCache().computations(), computed);
  auto renamed = inputs();
  renamed.speakerNames["S2"] = "Bea";
  pane->setInputs(renamed);
  EXPECT_EQ(pane->maps().speakerLabelRows, (std::set<int>{0, 2, 4}));
  EXPECT_EQ(pane->mapsCache().computations(), computed + 1);
}

TEST_F(TranscriptPaneStateTest, RegionHeadersSeekOrOpen) {
  makeLoaded(inputs());
  const auto open = regionMark(1, 3, 8, true);
  const auto other = regionMark(2, 3, 8, false);
  pane->activateRegion(open);
  pane->activateRegion(other);
  EXPECT_EQ(calls.seeks, std::vector<double>{3});
  EXPECT_EQ(calls.openedRegions, std::vector<Uuid>{other.id});
}

}  // namespace
}  // namespace dedava::dezuza
