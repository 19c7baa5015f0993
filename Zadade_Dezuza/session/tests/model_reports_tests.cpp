// Where each recording stands: the reports rebuilt from the project, the
// run's processing summaries and what the pipeline has in flight.
#include "model_test_support.h"

#include "appmodel/tests/app_model_test_support.h"
#include "counting_listener.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::CountingListener;
using testing::SessionFixture;
using State = DezuzaSourceReport::State;
using Analysis = SourceAsset::AnalysisState;
using Speakers = SourceAsset::SpeakerIdentificationState;
using PipelinePhase = DedavaMiningPipeline::Phase;

// A processing summary decides the state when there is one. Without it the state comes from the
// analysis, refined by what is in flight.
TEST(SessionReports, EachRecordingByItsSummaryElseItsAnalysisAndWhatIsInFlight) {
  // The fields up to clips are the inputs for one recording, and the last two are what is expected
  // of it. An unset summary means that the run has nothing on the recording yet.
  struct Row {
    const char* name;
    Analysis analysis;
    Speakers speakers;
    std::optional<std::string> failureMessage;
    std::optional<PipelinePhase> inFlight;
    std::optional<DezuzaEnrichmentState> summary;
    int clips;
    State state;
    bool analysisFailed;
  };
  using E = DezuzaEnrichmentState;
  // In the row pending.wav the summary says transcribed while speaker work is in flight, and the
  // result is clip pending: the summary wins. Without a summary, a transcribing phase at 0.45
  // reads "transcribing 45%", and an imported recording with nothing in flight reads "queued". A
  // failed recording with no message of its own gets "Analysis failed."
  const std::vector<Row> rows{
      {"queued.wav", Analysis::imported, Speakers::notStarted, {}, {}, {}, 0, State::analyzing("queued"), false},
      {"inspected.wav",
       Analysis::inspected,
       Speakers::notStarted,
       {},
       PipelinePhase::transcribing(0.45),
       {},
       0,
       State::analyzing("transcribing 45%"),
       false},
      {"transcribed.wav", Analysis::transcribed, Speakers::identified, {}, {}, {}, 0, State::clipPending(), false},
      {"identifying.wav",
       Analysis::transcribed,
       Speakers::identifying,
       {},
       PipelinePhase::diarizing(0.5),
       {},
       0,
       State::analyzing("identifying speakers 50%"),
       false},
      {"all removed.wav",
       Analysis::transcribed,
       Speakers::identified,
       {},
       {},
       E::complete(),
       0,
       State::clipped(0),
       false},
      {"clipped.wav", Analysis::transcribed, Speakers::identified, {}, {}, E::complete(), 2, State::clipped(2), false},
      {"reader failed.wav",
       Analysis::transcribed,
       Speakers::identified,
       {},
       {},
       E::failed("The answer was cut."),
       0,
       State::failed("Clipping failed: The answer was cut."),
       false},
      {"failed.wav", Analysis::failed, Speakers::notStarted, {}, {}, {}, 0, State::failed("Analysis failed."), true},
      {"unreadable.wav",
       Analysis::unreadable,
       Speakers::notStarted,
       "Couldn't read it.",
       {},
       {},
       0,
       State::failed("Couldn't read it."),
       true},
      {"speakers failed.wav", Analysis::transcribed, Speakers::failed, {}, {}, {}, 0, State::clipPending(), true},
      {"silent.wav", Analysis::noSpeech, Speakers::skipped, {}, {}, {}, 0, State::noSpeech(), false},
      {"refused.wav",
       Analysis::transcribed,
       Speakers::identified,
       {},
       {},
       E::refused("Too short."),
       0,
       State::refused("Too short."),
       false},
      {"outdated.wav",
       Analysis::transcribed,
       Speakers::identified,
       {},
       {},
       E::outdated("Read by another model."),
       1,
       State::outdated(1, "Read by another model."),
       false},
      {"pending.wav",
       Analysis::transcribed,
       Speakers::identified,
       {},
       PipelinePhase::diarizing(0),
       E::transcribed(),
       0,
       State::clipPending(),
       false},
      {"reading.wav",
       Analysis::transcribed,
       Speakers::noSpeakersDetected,
       {},
       {},
       E::clipping(),
       0,
       State::clipping(),
       false},
  };
  SessionFixture s;
  const auto flow = s.attachSession();
  std::vector<SourceAsset> recordings;
  std::vector<AppModel::InFlight> inFlight;
  std::map<Uuid, DezuzaSourceEnrichment> enrichment;
  std::vector<DezuzaMoment> moments;
  TranscriptReader::ReadingSummary reading;
  // Set to something other than the default, so a report that did not copy the reading would be
  // noticed.
  reading.sections = 3;
  for (const Row& row : rows) {
    SourceAsset recording = dedava::testing::recording(row.name);
    recording.analysisState = row.analysis;
    recording.speakerIdentificationState = row.speakers;
    recording.failureMessage = row.failureMessage;
    // An in-flight entry has the recording's URL and name but not its id, so those are what tie it
    // to its report.
    if (row.inFlight) inFlight.push_back({recording.url, row.name, *row.inFlight});
    if (row.summary) enrichment[recording.id] = {*row.summary, reading, {"proposal"}, {"repeat"}};
    // Clips are counted from the moments that carry the recording's id. Two moments give
    // clipped(2), while a complete summary with none gives clipped(0) and not clip pending.
    for (int i = 0; i < row.clips; ++i) {
      moments.emplace_back(recording.id, row.name, 60,
                           ClipCandidate::llm(Uuid::random(), 1, 2, std::nullopt, "", "", ""));
    }
    recordings.push_back(recording);
  }
  s.setRecordings(recordings);
  s.appModel->inFlight.set(inFlight);
  flow->enrichment.set(enrichment);
  flow->moments.set(moments);

  // Everything the reports are rebuilt from has to be in place before this call: the project's
  // recordings, the in-flight list, the enrichment and the moments.
  s.model->refreshSourceReports(*flow);
  const auto& reports = flow->sourceReports.get();
  // Fatal, because the loop below uses the row index on the reports.
  ASSERT_EQ(reports.size(), rows.size());
  std::vector<Uuid> failed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(reports[i].id, recordings[i].id);
    EXPECT_EQ(reports[i].displayName, rows[i].name);
    EXPECT_EQ(reports[i].state, rows[i].state);
    // The reading and the details come with the summary. A recording without one reports no
    // reading and an empty list, not a zeroed reading.
    EXPECT_EQ(reports[i].reading, rows[i].summary ? std::optional(reading) : std::nullopt);
    const std::vector<std::string> details =
        rows[i].summary ? std::vector<std::string>{"proposal", "repeat"} : std::vector<std::string>{};
    EXPECT_EQ(reports[i].proposalDetails, details);
    EXPECT_EQ(reports[i].noSpeakersDetected, rows[i].speakers == Speakers::noSpeakersDetected);
    // Collected in project order, which the list must keep. The row speakers failed.wav belongs
    // here although its state is clip pending, while reader failed.wav does not, since its
    // analysis succeeded.
    if (rows[i].analysisFailed) failed.push_back(recordings[i].id);
  }
  EXPECT_EQ(flow->analysisFailedSourceIDs.get(), failed);
  EXPECT_TRUE(flow->audioNotes.get().empty());

  // The listeners are attached after the first refresh, so they count only what the second one
  // announces. With the same inputs it must announce nothing, which keeps observers from redrawing
  // for no change.
  CountingListener reportChanges(testing::observing(flow->sourceReports));
  CountingListener failedChanges(testing::observing(flow->analysisFailedSourceIDs));
  CountingListener noteChanges(testing::observing(flow->audioNotes));
  s.model->refreshSourceReports(*flow);
  EXPECT_EQ(reportChanges.count() + failedChanges.count() + noteChanges.count(), 0);

  // Without a current project the reports stay as they were.
  s.appModel->projects.set({});
  s.model->refreshSourceReports(*flow);
  EXPECT_EQ(flow->sourceReports.get().size(), rows.size());
}

}  // namespace
}  // namespace dedava::dezuza
