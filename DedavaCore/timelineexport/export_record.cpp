#include "timelineexport/export_record.h"

namespace dedava {

namespace {

std::string recoveryText(const DezuzaExportRecord& record, const std::string& underlying) {
  return "The " + std::string(enumName(record.kind)) + " files are saved in " +
         std::filesystem::path(record.mediaPath).parent_path().string() +
         ", but recording this export in the Library failed: " + underlying +
         "\n\nRetry Library Recording saves the existing export record without exporting the files again.";
}

}  // namespace

DezuzaExportLedgerRecordError::DezuzaExportLedgerRecordError(DezuzaExportRecord record,
                                                             std::filesystem::path containerURL,
                                                             std::string underlying)
    : std::runtime_error(recoveryText(record, underlying)),
      record_(std::move(record)),
      containerURL_(std::move(containerURL)),
      underlying_(std::move(underlying)) {}

}  // namespace dedava
