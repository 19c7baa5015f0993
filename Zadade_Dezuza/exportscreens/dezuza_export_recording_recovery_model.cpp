/*
 * Holds a failed history update and lets it be tried again, keeping the latest error text until an
 * attempt succeeds. The view reads the state back after each notification.
 */
#include "exportscreens/dezuza_export_recording_recovery_model.h"

#include "rendering/export_result.h"

namespace dedava::dezuza {

DezuzaExportRecordingRecoveryModel::DezuzaExportRecordingRecoveryModel(DezuzaExportLedgerRecordError failure,
                                                                       Retry retry)
    : failure_(std::move(failure)), retry_(std::move(retry)) {}

std::string DezuzaExportRecordingRecoveryModel::fileList() const {
  std::string list;
  for (const auto& url : failure_.record().outputURLs()) {
    if (!list.empty()) list += "\n";
    list += url.filename().string();
  }
  return list;
}

std::string DezuzaExportRecordingRecoveryModel::failureText() const {
  // The newest attempt wins, and the original failure shows until a retry has failed.
  return retryError_ ? *retryError_ : std::string(failure_.what());
}

std::optional<std::filesystem::path> DezuzaExportRecordingRecoveryModel::shareURL() const {
  if (failure_.record().kind != DezuzaExportRecord::Kind::clip) return std::nullopt;
  return std::filesystem::path(failure_.record().mediaPath);
}

void DezuzaExportRecordingRecoveryModel::retry() {
  // Once recorded, a second press must not add the record twice.
  if (recorded_) return;
  try {
    // Without a session model to retry through, the session is as good as left.
    if (!retry_) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
    retry_(failure_);
    // Reached only if the call above did not throw, so a failed attempt leaves Retry on offer.
    recorded_ = true;
    retryError_.reset();
  } catch (const std::exception& error) {
    retryError_ = std::string("The files are still saved. Recording them in the Library failed again: ") + error.what();
  }
  // Both outcomes change the shown text, so both notify.
  if (onChange) onChange();
}

}  // namespace dedava::dezuza
