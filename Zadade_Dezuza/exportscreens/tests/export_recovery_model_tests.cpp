// The recovery sheet's view-model: the file list, the share file of a clip
// and none of a timeline, retries that fail (only the latest text shows),
// that succeed, and one after the session was left.
#include "exportscreens/dezuza_export_recording_recovery_model.h"

#include "rendering/export_result.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

// Leaves srtPath unset, so the record names two files, the media file and its provenance file.
// Tests that need a third file set the path themselves.
DezuzaExportRecord twoFileRecord(DezuzaExportRecord::Kind kind) {
  DezuzaExportRecord record;
  record.kind = kind;
  record.mediaPath = "/exports/Clips/talk.mp4";
  record.provenancePath = "/exports/Clips/talk.provenance.json";
  record.momentTitle = "The best part";
  return record;
}

TEST(ExportRecoveryModel, ListsTheFilesAndSharesOnlyAClip) {
  DezuzaExportRecordingRecoveryModel clip(
      DezuzaExportLedgerRecordError(twoFileRecord(DezuzaExportRecord::Kind::clip), "/exports", "disk full"), {});
  // The names come without their folder, one to a line, the media file first.
  EXPECT_EQ(clip.fileList(), "talk.mp4\ntalk.provenance.json");
  EXPECT_EQ(clip.shareURL(), std::filesystem::path("/exports/Clips/talk.mp4"));
  // Until a retry has failed, the text shown is the ledger error's own message, unchanged.
  EXPECT_EQ(clip.failureText(), clip.failure().what());
  EXPECT_TRUE(clip.failureText().starts_with("The clip files are saved in /exports/Clips, but"));

  auto timelineRecord = twoFileRecord(DezuzaExportRecord::Kind::timeline);
  // The third path makes revealURLs() three long below, while the kind alone takes the share file
  // away: mediaPath is the same as the clip's.
  timelineRecord.srtPath = "/exports/Clips/talk.srt";
  DezuzaExportRecordingRecoveryModel timeline(DezuzaExportLedgerRecordError(timelineRecord, "/exports", "disk full"),
                                              {});
  EXPECT_EQ(timeline.shareURL(), std::nullopt);
  EXPECT_EQ(timeline.revealURLs().size(), 3u);
}

TEST(ExportRecoveryModel, TwoFailedRetriesShowOnlyTheSecondAndASuccessEndsTheRetries) {
  int attempts = 0;
  DezuzaExportRecordingRecoveryModel model(
      DezuzaExportLedgerRecordError(twoFileRecord(DezuzaExportRecord::Kind::clip), "/exports", "disk full"),
      [&](const DezuzaExportLedgerRecordError&) {
        ++attempts;
        // Calls one and two throw and the third returns. The number in the message tells which
        // failure the model is showing.
        if (attempts <= 2) throw std::runtime_error("attempt " + std::to_string(attempts) + " failed");
      });
  model.retry();
  model.retry();
  EXPECT_EQ(model.failureText(),
            "The files are still saved. Recording them in the Library failed again: attempt 2 failed");
  EXPECT_TRUE(model.showsRetry());
  model.retry();
  EXPECT_TRUE(model.recorded());
  EXPECT_FALSE(model.showsRetry());
  EXPECT_EQ(model.retryError(), std::nullopt);
  // The model has to drop this call itself: the callback would accept it and raise attempts to 4.
  model.retry();
  EXPECT_EQ(attempts, 3) << "nothing is retried once recorded";
}

TEST(ExportRecoveryModel, ARetryAfterLeavingTheSessionSaysExportNeedsClips) {
  // The callback throws a different error type from the runtime_error above. retry() must catch
  // this one too and put its message at the end of the failure text.
  DezuzaExportRecordingRecoveryModel model(
      DezuzaExportLedgerRecordError(twoFileRecord(DezuzaExportRecord::Kind::clip), "/exports", "disk full"),
      [](const DezuzaExportLedgerRecordError&) { throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady); });
  model.retry();
  EXPECT_TRUE(model.failureText().ends_with("Export is available once there are clips.")) << model.failureText();
  EXPECT_FALSE(model.recorded());
}

}  // namespace
}  // namespace dedava::dezuza
