// The recovery sheet of an export whose files were written but whose record
// could not be added to the session's export history: the files, why the
// history update failed, and Retry Library Recording, which adds the same
// record again without exporting anything again. Closing it leaves the files
// where they are. Shown by the export sheet in place of its content, and by
// the main window after a timeline export.
//
// Main thread only; one model per presentation.
#pragma once

#include "timelineexport/export_record.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaExportRecordingRecoveryModel {
 public:
  // Adds the failure's record to its session's history; throws when it can't
  // (the session model's retryExportRecording).
  using Retry = std::function<void(const DezuzaExportLedgerRecordError&)>;

  DezuzaExportRecordingRecoveryModel(DezuzaExportLedgerRecordError failure, Retry retry);

  static constexpr std::string_view title = "Files exported";
  static constexpr std::string_view recordedText = "Recorded in the Library";
  static constexpr std::string_view failedText = "Library update failed";
  static constexpr std::string_view closeNote =
      "If you close this now, the files remain saved but this export will be missing from the Library history.";
  static constexpr std::string_view retryTitle = "Retry Library Recording";

  // Told after every change.
  std::function<void()> onChange;

  const DezuzaExportLedgerRecordError& failure() const { return failure_; }
  bool recorded() const { return recorded_; }
  const std::optional<std::string>& retryError() const { return retryError_; }

  const std::string& momentTitle() const { return failure_.record().momentTitle; }
  // The names of the record's files, one a line, the media file first.
  std::string fileList() const;
  // The last failed retry's text, else the failure's own.
  std::string failureText() const;
  std::vector<std::filesystem::path> revealURLs() const { return failure_.record().outputURLs(); }
  // The file a clip's share button offers; none for a timeline record.
  std::optional<std::filesystem::path> shareURL() const;
  bool showsRetry() const { return !recorded_; }

  // Retry Library Recording: recorded, or the new failure text.
  void retry();

 private:
  DezuzaExportLedgerRecordError failure_;
  Retry retry_;
  bool recorded_ = false;
  std::optional<std::string> retryError_;
};

}  // namespace dedava::dezuza
