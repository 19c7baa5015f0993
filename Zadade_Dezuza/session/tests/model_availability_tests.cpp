// The session model's tracking of its recordings on the virtual clock: the
// periodic recheck, the checks before an operation, a retry, a preview or a
// reveal, and relinking a recording found elsewhere.
#include "session/tests/availability_rig.h"

#include "library/dezuza_trash.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Availability = DezuzaRecordingAvailability;
using testing::AvailabilityRig;

// Takes one recording through its possible states. The status map holds recordings with a problem,
// so a recording found in its place has no entry, and an empty map means that nothing is wrong.
TEST(SessionAvailabilityTest, TheRecheckFollowsARecordingDeletedReplacedTrashedAndPutBack) {
  AvailabilityRig rig;
  const fs::path file = rig.recordings() / "talk.wav";
  const std::string bytes = "the recording this session analysed";
  // Written before the recording is added, so that there is a file to know it by. The later steps
  // depend on that to tell this file from another one of the same name.
  rig.writeFile(file, bytes);
  const SourceAsset recording = rig.addRecording(file);
  rig.model->startRecordingRecheck(rig.flow);

  rig.recheck(2s);
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());

  // Moved to another folder, not just renamed. A recording renamed within its own folder would
  // still be found and get no status.
  const fs::path aside = rig.s.folder.path() / "aside.wav";
  fs::rename(file, aside);
  // 1999 ms and then 1 ms make up the 2 s interval, which pins the check to its exact moment.
  rig.s.main.advance(1999ms);
  rig.s.main.runUntilIdle();
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty()) << "not yet an interval";
  rig.recheck(1ms);
  EXPECT_EQ(rig.statusOf(recording.id), Availability::missing());
  EXPECT_EQ(rig.flow->recordingStatuses.get().at(recording.id),
            (DezuzaRecordingStatus{"talk.wav", file, Availability::missing()}));

  // The path exists again but holds other content. A check for the path alone would wrongly clear
  // the status here.
  rig.writeFile(file, "another recording of the same name");
  rig.recheck(2s);
  EXPECT_EQ(rig.statusOf(recording.id), Availability::differentFile(file));

  fs::remove(file);
  // Brings back the original file itself, not a copy with the same text, and the status is dropped
  // at the next recheck.
  fs::rename(aside, file);
  rig.recheck(2s);
  EXPECT_EQ(rig.statusOf(recording.id), std::nullopt) << "put back: the status goes";

  // The returned path is kept because it is needed below to put the file back.
  const fs::path trashed = DezuzaTrash::move(file);
  rig.recheck(2s);
  EXPECT_EQ(rig.statusOf(recording.id), Availability::inTrash());
  EXPECT_EQ(*rig.flow->recordingProblem(recording.id), "talk.wav is in the Trash. Put it back from the Trash.");

  fs::rename(trashed, file);
  rig.recheck(2s);
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());
  EXPECT_EQ(rig.current(recording.id)->url, file);
}

// An interval of 0 is raised to 50 ms, so the loop still sleeps between checks and can't spin
// without the clock moving.
TEST(SessionAvailabilityTest, ARecheckIntervalOfZeroChecksEveryFiftyMilliseconds) {
  AvailabilityRig rig(0);
  const SourceAsset recording = rig.addRecording(rig.recordings() / "gone.wav");
  rig.model->startRecordingRecheck(rig.flow);
  // Lets the loop reach its sleep before the clock moves, so that the 49 ms and 1 ms below are
  // counted from a known start. The file is absent all along, yet no status appears at first: the
  // first check comes after one interval.
  rig.s.main.runUntilIdle();  // asleep from now on
  rig.s.main.advance(49ms);
  rig.s.main.runUntilIdle();
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());
  rig.recheck(1ms);
  EXPECT_EQ(rig.statusOf(recording.id), Availability::missing());

  // The recording was added while no file was there, and the file written now is accepted in its
  // place.
  rig.writeFile(recording.url, "back");
  rig.recheck(50ms);
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());
}

// The periodic recheck never relinks; a check before an operation that
// needs the recording does, renaming its clips' source and its report.
TEST(SessionAvailabilityTest, ARecordingRenamedInItsFolderIsRelinkedOnlyWhenAnOperationNeedsIt) {
  enum class Operation { require, reveal, retryPreview };
  // Each operation gets a rig of its own, because the first relink would leave nothing for the
  // next one to do.
  for (const Operation operation : {Operation::require, Operation::reveal, Operation::retryPreview}) {
    SCOPED_TRACE(static_cast<int>(operation));
    AvailabilityRig rig;
    const fs::path file = rig.recordings() / "talk.wav";
    const fs::path renamed = rig.recordings() / "talk (final).wav";
    rig.writeFile(file, "the recording this session analysed");
    const SourceAsset recording = rig.addRecording(file);
    rig.addClipAndReport(recording);
    const auto bookmark = recording.referenceBookmark;
    fs::rename(file, renamed);

    rig.model->startRecordingRecheck(rig.flow);
    rig.recheck(2s);
    // Found under its new name in the same folder, so it is no problem to report, although the
    // saved path is out of date.
    EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());
    EXPECT_EQ(rig.current(recording.id)->url, file) << "the recheck changes nothing";
    EXPECT_EQ(rig.flow->moments.get().front().sourceName, "talk.wav");

    switch (operation) {
      case Operation::require: rig.run(rig.model->requireRecording(recording.id, rig.flow)); break;
      case Operation::reveal:
        // Gives nothing back to wait on, so the test pumps until the rig has noted a reveal.
        rig.model->revealRecording(recording.id);
        ASSERT_TRUE(rig.s.main.pumpUntil([&] { return !rig.reveals.empty(); }, 1min));
        EXPECT_EQ(rig.reveals, (std::vector<AvailabilityRig::Reveal>{{{renamed}, std::nullopt}}));
        break;
      case Operation::retryPreview:
        rig.s.finish(rig.model->retryPreview(recording));
        EXPECT_EQ(rig.previewCalls, std::vector<std::string>{"prepare " + renamed.string()})
            << "relinked meanwhile: the new place is prepared";
        break;
    }
    const SourceAsset relinked = *rig.current(recording.id);
    EXPECT_EQ(relinked.url, renamed);
    EXPECT_EQ(relinked.displayName, "talk (final).wav");
    EXPECT_EQ(relinked.referenceBookmark, bookmark) << "relinked without a bookmark keeps the old one";
    // The clip's source name and the report follow the new file name; the clip's own title must
    // stay as it is.
    EXPECT_EQ(rig.flow->moments.get().front().sourceName, "talk (final).wav");
    EXPECT_EQ(rig.flow->moments.get().front().displayTitle, "A moment");
    EXPECT_EQ(rig.flow->sourceReports.get().front().displayName, "talk (final).wav");
  }
}

TEST(SessionAvailabilityTest, ARecordingThatCannotBeUsedStopsTheOperationWithItsSentence) {
  AvailabilityRig rig;
  // No file is ever written here, so there is nothing to find and nothing to relink to.
  const SourceAsset recording = rig.addRecording(rig.recordings() / "talk.wav");
  rig.addClipAndReport(recording);
  const std::string sentence = "talk.wav is no longer at " + rig.recordings().string() +
                               ", and its new place can't be found. Put it back there, reconnect its drive, or choose "
                               "File \u203A Locate Missing Recordings\u2026.";
  try {
    rig.run(rig.model->requireRecording(recording.id, rig.flow));
    // Reached when the call doesn't throw; without it the test would pass with no error at all.
    ADD_FAILURE() << "no error";
  } catch (const DezuzaRecordingUnavailableError& error) {
    EXPECT_EQ(std::string(error.what()), sentence);
    EXPECT_EQ(error.status().availability, Availability::missing());
  }
  EXPECT_EQ(rig.statusOf(recording.id), Availability::missing());
  // The flow's text is the error's sentence with its full stop cut off and the way to try again
  // added.
  EXPECT_EQ(*rig.flow->recordingProblem(recording.id),
            sentence.substr(0, sentence.size() - 1) + ", then select one of its clips and click Try Again.");
  rig.run(rig.model->requireRecording(Uuid::random(), rig.flow));  // no longer in the session: passes

  rig.model->revealRecording(recording.id);
  ASSERT_TRUE(rig.s.main.pumpUntil([&] { return !rig.reveals.empty(); }, 1min));
  // A reveal still goes ahead for a missing recording: it gets the saved path together with the
  // message to show in case the file isn't there.
  EXPECT_EQ(rig.reveals.front().files, std::vector<fs::path>{recording.url}) << "the saved place";
  EXPECT_EQ(rig.reveals.front().missingMessage, rig.flow->recordingProblem(recording.id));

  rig.s.finish(rig.model->retryPreview(recording));
  EXPECT_EQ(rig.previewCalls, std::vector<std::string>{"unavailable " + recording.url.string() + " missing"});
}

TEST(SessionAvailabilityTest, FailedRecordingsAreCheckedBeforeARetryAndTheirPreviewsRetriedAfter) {
  AvailabilityRig rig;
  // Transcription failed, no clips: whatever readable file is there will do.
  const fs::path early = rig.recordings() / "early.wav";
  rig.writeFile(early, "the file that failed");
  SourceAsset failedEarly = rig.addRecording(early);
  // Changes the last asset of the project, so it has to run before the other two recordings are
  // added.
  rig.s.appModel->mutateProject(rig.s.project.id, [&](Project& project) {
    project.sourceAssets.back().analysisState = SourceAsset::AnalysisState::failed;
    project.sourceAssets.back().failedProcessingPhase = SourceProcessingPhase::transcribe;
    return true;
  });
  // Other content under the same name, which the recheck test reports as a different file. Here it
  // is accepted, since transcription failed and no clips depend on the old content.
  rig.writeFile(early, "a new file put in its place");
  const SourceAsset gone = rig.addRecording(rig.recordings() / "gone.wav");
  const SourceAsset unnamed = rig.addRecording(rig.recordings() / "unnamed.wav");

  // The result covers the recordings asked about, so the unnamed one is left out of it although
  // its status is recorded as well.
  const std::set<Uuid> stillUnavailable =
      rig.run(rig.model->recheckFailedRecordings({failedEarly.id, gone.id}, rig.flow));
  EXPECT_EQ(stillUnavailable, std::set<Uuid>{gone.id});
  EXPECT_EQ(rig.statusOf(failedEarly.id), std::nullopt);
  EXPECT_EQ(rig.statusOf(unnamed.id), Availability::missing()) << "recorded though not named";

  // Marks the missing recording as failed again. Its preview is then skipped, the unknown ID is
  // ignored, and one retry remains.
  rig.flow->analysisFailedSourceIDs.set({gone.id});
  rig.model->notePlayerReanalysed({failedEarly.id, gone.id, Uuid::random()}, *rig.flow);
  EXPECT_EQ(rig.previewCalls, std::vector<std::string>{"retry " + early.string()}) << "failed again: skipped";
}

TEST(SessionAvailabilityTest, ThePreviewStoresRechecksAndLateVerdictsReachOnlyTheCurrentSession) {
  AvailabilityRig rig;
  const fs::path file = rig.recordings() / "talk.wav";
  const SourceAsset recording = rig.addRecording(file);
  ASSERT_TRUE(rig.previewObserver) << "installed when the model is made";

  rig.previewObserver(rig.recordings() / "other.wav", Availability::missing());
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty()) << "no recording there";
  // The extra "." makes the path differ as text while naming the same file, so the match can't
  // rest on comparing the strings as given.
  rig.previewObserver(rig.recordings() / "." / "talk.wav", Availability::inTrash());
  EXPECT_EQ(rig.statusOf(recording.id), Availability::inTrash());
  // A report of the file at another place leaves the status as it is; a report of it at its saved
  // place, just below, clears it.
  rig.previewObserver(file, Availability::present(rig.recordings() / "elsewhere.wav"));
  EXPECT_EQ(rig.statusOf(recording.id), Availability::inTrash()) << "found elsewhere is not the store's to say";
  rig.previewObserver(file, Availability::present(file));
  EXPECT_EQ(rig.statusOf(recording.id), std::nullopt);

  // A check that ends after the session changed records nothing.
  auto checking = spawn(rig.s.main, rig.model->requireRecording(recording.id, rig.flow));
  const auto other = rig.model->makeFlow({});
  rig.model->flow.set(other);
  rig.s.finish(checking);
  EXPECT_THROW(checking.result(), DezuzaRecordingUnavailableError) << "refused all the same";
  EXPECT_TRUE(rig.flow->recordingStatuses.get().empty());
  rig.model->flow.set(rig.flow);
}

}  // namespace
}  // namespace dedava::dezuza
