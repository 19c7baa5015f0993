// What the window says about the session's recordings: each unavailable
// recording's sentence with the next step, the failed-recording lines and
// the outdated-reading lines with their button titles, and a recording's
// one-line state.
#include "session/flow.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Availability = DezuzaRecordingAvailability;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;
using State = DezuzaSourceReport::State;

// Session::recording puts its files here, and missing() spells the same path out in its literal
// sentence, so the two must change together.
const std::filesystem::path folder = "/media/card";

// A session whose state the tests build up through small helpers. The flow's observable fields are
// replaced as a whole, so each helper that adds something reads a copy, changes it and sets it
// back.
struct Session {
  DezuzaFlow flow{{}, std::nullopt, std::nullopt};

  // The report is always appended, so report order is call order. A status is stored only when an
  // availability is given: std::nullopt makes a recording that is reported but has no status. With
  // the defaults the recording is missing and still waiting for clipping.
  Uuid recording(const std::string& name, std::optional<Availability> availability = Availability::missing(),
                 State state = State::clipPending()) {
    const Uuid id = Uuid::random();
    if (availability) {
      auto statuses = flow.recordingStatuses.get();
      statuses[id] = DezuzaRecordingStatus{name, folder / name, *availability};
      flow.recordingStatuses.set(std::move(statuses));
    }
    auto reports = flow.sourceReports.get();
    DezuzaSourceReport report;
    report.id = id;
    report.displayName = name;
    report.state = std::move(state);
    reports.push_back(report);
    flow.sourceReports.set(std::move(reports));
    return id;
  }
  // Replaces the whole list of failed recordings, so a test passes all of them in one call.
  void failAnalysis(const std::vector<Uuid>& ids) { flow.analysisFailedSourceIDs.set(ids); }
  // Adds one clip to the recording with this ID. The clip's file name differs from the names the
  // tests give their recordings, so only the ID ties them together.
  void clipOf(const Uuid& id) {
    auto clips = flow.moments.get();
    clips.emplace_back(id, "clip.wav", 60, ClipCandidate::llm(Uuid::random(), 1, 2, std::nullopt, "", "", "A"));
    flow.moments.set(std::move(clips));
  }
  // Sets the phase and the failure together, as the tests here need both: the phase says that the
  // run stopped, and the stage decides which next step a sentence offers.
  void fail(Stage stage) {
    flow.setPhase(Phase::failed);
    flow.failure.set(DezuzaFailure(stage, "It stopped."));
  }
};

// Leaves off the closing full stop, because the callers add either "." or ", then <step>." after
// it.
std::string missing(const std::string& name) {
  return name +
         " is no longer at /media/card, and its new place can't be found. Put it back there, reconnect its "
         "drive, or choose File \u203A Locate Missing Recordings\u2026";
}

// Checks recoveryAction alone and then the sentence that recordingProblem builds around the same
// step. The rows cover a retry of failed recordings, a retry of the whole run, a new try from one
// clip, and no step at all.
TEST(RecordingProblemLinesTest, EachSentenceEndsWithTheNextStepThatApplies) {
  struct Case {
    const char* name;
    std::function<void(Session&, const Uuid&)> arrange;
    // Without a step the sentence closes right after the advice on finding the file.
    std::optional<std::string> step;
  };
  // Neighbouring rows differ in little, which shows what decides the step. The first two differ
  // only in generatedWorkIsAuthorized; the persistence and importing failures differ in whether
  // the recording has a clip to select.
  const std::vector<Case> cases{
      {"failed and retryable",
       [](Session& s, const Uuid& id) {
         s.flow.setPhase(Phase::complete);
         s.failAnalysis({id});
         s.clipOf(id);
       },
       "click Retry 1 failed recording"},
      {"failed, reopened under another AI setup",
       [](Session& s, const Uuid& id) {
         s.flow.setPhase(Phase::complete);
         s.failAnalysis({id});
         s.clipOf(id);
         // The recording is still in the failed list, but without authorization the step moves
         // from the shared Retry button to the recording's own clip.
         s.flow.generatedWorkIsAuthorized = false;
       },
       "select one of its clips and click Try Again"},
      {"the run failed in analysis",
       [](Session& s, const Uuid& id) {
         s.fail(Stage::analysis);
         s.clipOf(id);
       },
       "click Retry"},
      {"the run failed reopening", [](Session& s, const Uuid&) { s.fail(Stage::libraryOpen); }, "click Retry"},
      {"it has clips, the run failed otherwise",
       [](Session& s, const Uuid& id) {
         // A failure in this stage does not lead to "click Retry". Since the recording has a clip,
         // the step goes through that clip instead.
         s.fail(Stage::persistence);
         s.clipOf(id);
       },
       "select one of its clips and click Try Again"},
      {"no clips, no failure", [](Session& s, const Uuid&) { s.flow.setPhase(Phase::complete); }, std::nullopt},
      {"no clips, failed otherwise", [](Session& s, const Uuid&) { s.fail(Stage::importing); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh session for each row, so no phase, failure or clip carries over to the next.
    Session s;
    const Uuid id = s.recording("Talk.wav");
    c.arrange(s, id);
    EXPECT_EQ(s.flow.recoveryAction(id), c.step) << c.name;
    EXPECT_EQ(s.flow.recordingProblem(id), missing("Talk.wav") + (c.step ? ", then " + *c.step : "") + ".") << c.name;
  }
  Session s;
  // The sentence depends on the availability status: a recording that is only reported yields
  // none.
  EXPECT_EQ(s.flow.recordingProblem(s.recording("Here.wav", std::nullopt)), std::nullopt) << "no status";
}

// The recordings are added as 10, 2, 1 and listed with 2 before 10, so neither report order nor
// plain text order, which puts "Take 10" before "Take 2", would pass.
TEST(RecordingProblemLinesTest, ProblemLinesComeInTheFileManagersOrderAfterTheNotes) {
  Session s;
  s.flow.setPhase(Phase::complete);
  const Uuid ten = s.recording("Take 10.wav", Availability::inTrash());
  s.recording("Take 2.wav");
  const Uuid failed = s.recording("Take 1.wav");
  // While the run is complete, this moves Take 1 out of the problem messages and into the
  // failed-recording lines, so that it is not shown twice.
  s.failAnalysis({failed});
  s.flow.problemMessages.set({"A problem of the run."});
  s.flow.audioNotes.set({"An audio note."});
  EXPECT_EQ(s.flow.shownProblemMessages(),
            (std::vector<std::string>{"A problem of the run.", "An audio note.", missing("Take 2.wav") + ".",
                                      "Take 10.wav is in the Trash. Put it back from the Trash."}))
      << "the failed recording is among the failed-recording lines instead";
  // The same sentence as for a problem line, but with the step that names the button: one failed
  // recording gives "Retry 1 failed recording".
  EXPECT_EQ(s.flow.failedSourceLines(),
            std::vector<std::string>{missing("Take 1.wav") + ", then click Retry 1 failed recording."});

  // After a failure, recordings unreachable when the session reopened are not listed.
  s.fail(Stage::libraryOpen);
  // Take 10 loses its Trash sentence by being in this list. Take 1 is back among the problem lines
  // although it is still in the failed list, and both remaining sentences now end with the Retry
  // of the whole run.
  s.flow.unreachableRecordingIDs.set({ten});
  EXPECT_EQ(s.flow.shownProblemMessages(), (std::vector<std::string>{"A problem of the run.", "An audio note.",
                                                                     missing("Take 1.wav") + ", then click Retry.",
                                                                     missing("Take 2.wav") + ", then click Retry."}));
}

// At most three recordings are named, and one more line counts the rest: five failures give three
// names and "2 more", so four lines; four give three names and "1 more", also four lines; three
// give three lines and no count.
TEST(RecordingProblemLinesTest, FailedRecordingLinesStopAtThreeAndPointToDetails) {
  for (const auto& [count, lines, more] : std::vector<std::tuple<int, std::size_t, std::optional<std::string>>>{
           {5, 4, "2 more in Details (\u24D8 in the toolbar)."},
           {4, 4, "1 more in Details (\u24D8 in the toolbar)."},
           {3, 3, std::nullopt}}) {
    Session s;
    s.flow.setPhase(Phase::complete);
    std::vector<Uuid> failed;
    for (int i = 1; i <= count; ++i) failed.push_back(s.recording("Take " + std::to_string(i) + ".wav"));
    s.failAnalysis(failed);
    const auto shown = s.flow.failedSourceLines();
    // Fatal on a mismatch, because front() and back() below need a list that is not empty.
    ASSERT_EQ(shown.size(), lines) << count;
    EXPECT_EQ(shown.front(),
              missing("Take 1.wav") + ", then click Retry " + std::to_string(count) + " failed recordings.");
    // When no count line is expected both sides are nullopt, and the size check above covers that
    // row.
    EXPECT_EQ(more ? std::optional(shown.back()) : std::nullopt, more);
    // The title counts every failed recording, not just the three that are named.
    EXPECT_EQ(s.flow.failedSourceRetryTitle(), "Retry " + std::to_string(count) + " failed recordings");
  }

  // Without a status, a failed recording has a line only when the session has clips.
  Session s;
  s.flow.setPhase(Phase::complete);
  DezuzaSourceReport::State clipped = State::clipped(0);
  // A report in the failed state whose text becomes the recording's line once lines are shown.
  const Uuid quiet = s.recording("Quiet.wav", std::nullopt, State::failed("Transcription failed."));
  const Uuid loud = s.recording("Loud.wav", std::nullopt, clipped);
  auto reports = s.flow.sourceReports.get();
  // Reports are appended, so back() is Loud.wav, the recording added last.
  reports.back().noSpeakersDetected = true;
  s.flow.sourceReports.set(reports);
  s.failAnalysis({quiet, loud});
  // The lines are empty, yet the button title below still counts both recordings.
  EXPECT_TRUE(s.flow.failedSourceLines().empty());
  EXPECT_EQ(s.flow.failedSourceRetryTitle(), "Retry 2 failed recordings");
  // One clip anywhere in the session is enough: Loud.wav gets its line too, although it has no
  // clip of its own.
  s.clipOf(quiet);
  EXPECT_EQ(s.flow.failedSourceLines(),
            (std::vector<std::string>{"Quiet.wav: Transcription failed.",
                                      "Loud.wav: The AI found nothing to clip in this recording. No speakers "
                                      "detected, so its lines have no speaker labels."}));
}

// Walks from nothing outdated, over an outdated order alone, to outdated recordings, and checks
// the lines together with the title of the button.
TEST(RecordingProblemLinesTest, OutdatedReadingsAndOrder) {
  Session s;
  EXPECT_TRUE(s.flow.outdatedReadingLines().empty());
  // Stays set for the rest of the test. The later checks therefore show that outdated recordings
  // take the place of the order's line and title.
  s.flow.orderingIsOutdated.set(true);
  EXPECT_EQ(s.flow.outdatedRereadTitle(), "Redo strongest-first order");
  EXPECT_EQ(s.flow.outdatedReadingLines(),
            std::vector<std::string>{"The strongest-first order was made by an earlier version of Zareve Veduri. The "
                                     "clips keep it until you redo it."});

  const Uuid first = s.recording("A.wav", std::nullopt);
  const Uuid second = s.recording("B.wav", std::nullopt);
  // The IDs are random, so the expected order A, B cannot come from the keys of this map.
  s.flow.enrichment.set({{first, {DezuzaEnrichmentState::outdated("A was read by an earlier version."), {}, {}, {}}},
                         {second, {DezuzaEnrichmentState::outdated("B too."), {}, {}, {}}}});
  EXPECT_EQ(s.flow.outdatedReadingLines(), (std::vector<std::string>{"A was read by an earlier version.", "B too."}));
  EXPECT_EQ(s.flow.outdatedRereadTitle(), "Re-read 2 recordings");
  // Setting the map again drops B's entry, which leaves one recording and the singular title.
  s.flow.enrichment.set({{first, {DezuzaEnrichmentState::outdated("A was read by an earlier version."), {}, {}, {}}}});
  EXPECT_EQ(s.flow.outdatedRereadTitle(), "Re-read 1 recording");
}

// The text starts from the state; declined proposals follow after a semicolon and the sentence
// about speakers comes last. The numbers 0, 1, 2 and 3 cover the singular, the plural and the
// special wording for no clips.
TEST(SourceReportTextTest, StateAndStatusTexts) {
  TranscriptReader::ReadingSummary declinedOne;
  declinedOne.declined = 1;
  TranscriptReader::ReadingSummary declinedTwo;
  declinedTwo.declined = 2;
  struct Case {
    State state;
    std::optional<TranscriptReader::ReadingSummary> reading;
    bool noSpeakers;
    std::string status;
  };
  // The rows with noSpeakers set show where that sentence appears: after outdated and pending
  // states, but not while analyzing, after a failure, or where no speech was found.
  const std::vector<Case> cases{
      {State::clipped(1), std::nullopt, false, "1 clip"},
      {State::clipped(3), declinedOne, false, "3 clips; 1 proposal declined by the model"},
      {State::clipped(0), declinedTwo, false,
       "The AI found nothing to clip in this recording; 2 proposals declined by the model"},
      {State::outdated(1, "Read by an earlier version."), std::nullopt, false,
       "1 clip kept. Read by an earlier version."},
      {State::outdated(0, "Old."), std::nullopt, true,
       "0 clips kept. Old. No speakers detected, so its lines have no speaker labels."},
      {State::clipPending(), std::nullopt, true,
       "waiting for clipping. No speakers detected, so its lines have no speaker labels."},
      {State::clipping(), std::nullopt, false, "finding clips"},
      {State::analyzing("transcribing 45%"), std::nullopt, true, "transcribing 45%"},
      {State::failed("It failed."), std::nullopt, true, "It failed."},
      {State::noSpeech(), std::nullopt, true, "No speech was found in this recording."},
  };
  // The reports carry no name or ID, as the status text is made from these three fields.
  for (const auto& c : cases) {
    DezuzaSourceReport report;
    report.state = c.state;
    report.reading = c.reading;
    report.noSpeakersDetected = c.noSpeakers;
    EXPECT_EQ(report.statusText(), c.status);
  }
}

}  // namespace
}  // namespace dedava::dezuza
