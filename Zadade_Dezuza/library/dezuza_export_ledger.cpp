/*
 * Keeps a session's export history as a JSON array that is read whole, extended by one record and
 * written back whole. An append goes through a pair of replaceable file functions, and whatever it
 * throws is turned into an UpdateFailure with a kind and a text for the user. Loading uses the
 * package reader directly and lets errors through unchanged; loadFailureReason puts those into
 * words.
 */
#include "library/dezuza_export_ledger.h"

#include "appmodel/error_description.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "project/package_locks.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

#include <cerrno>
#include <system_error>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// False only when nothing is there; a path that cannot be examined is read
// and fails there.
bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::vector<DezuzaExportRecord> decodeHistory(std::string_view bytes) {
  const JsonPath where(std::string(DezuzaExportLedger::filename));
  return decodeJson<std::vector<DezuzaExportRecord>>(parseJson(bytes, where), where);
}

// The errno of a failed file operation, or 0 for any other error.
int errorNumberOf(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type of an error held in an exception_ptr. The handlers
  // that return nothing fall through to the 0 at the end.
  try {
    std::rethrow_exception(error);
  } catch (const DurableFileError& failure) {
    return failure.errorNumber();
  } catch (const std::system_error& failure) {  // std::filesystem::filesystem_error too
    const auto& category = failure.code().category();
    // Only codes of these two categories are taken as errno values. Another category numbers its
    // errors in its own way, so its 13 need not mean EACCES.
    if (category == std::generic_category() || category == std::system_category()) return failure.code().value();
  } catch (...) {
  }
  return 0;
}

}  // namespace

DezuzaExportLedger::UpdateFailure::UpdateFailure(const std::exception_ptr& error) : UpdateFailure(from(error)) {}

DezuzaExportLedger::UpdateFailure DezuzaExportLedger::UpdateFailure::from(const std::exception_ptr& error) {
  // The number is looked at first, so a full disk gets its own text whichever exception type
  // carried it. An error without a number gives 0, matches no case and is told apart by type
  // below.
  switch (errorNumberOf(error)) {
    case EACCES:
    case EPERM:
    case EROFS:
      return {Kind::noPermission,
              "Zareve Veduri doesn't have permission to update this session's export history in your Library."};
    case ENOSPC:
    case EDQUOT:
      return {Kind::outOfSpace,
              "There isn't enough disk space to update this session's export history in your Library."};
    default: break;
  }
  try {
    std::rethrow_exception(error);
  } catch (const JsonDecodeError&) {
    return {Kind::damaged, "This session's export history in your Library is damaged, so it can't be added to."};
  } catch (const DedavaPackageMissingError&) {
    return {Kind::folderMissing,
            "This session's folder was moved or deleted outside Zareve Veduri, so the export can't be added to its "
            "export history."};
  } catch (...) {
    // The one text that includes the underlying description, because nothing more specific is
    // known about the error.
    return {Kind::other,
            "Couldn't update this session's export history in your Library: " + dedava::errorDescription(error)};
  }
}

DezuzaExportLedger::Files DezuzaExportLedger::Files::system() {
  return {[](const fs::path& file) { return readPackageRecord(file.parent_path(), file.filename(), largestFileBytes); },
          [](std::string_view bytes, const fs::path& file) { writeInsidePackage(file, bytes, file.parent_path()); }};
}

fs::path DezuzaExportLedger::url(const fs::path& containerURL) { return containerURL / filename; }

std::vector<DezuzaExportRecord> DezuzaExportLedger::load(const fs::path& containerURL) {
  const fs::path file = url(containerURL);
  // A session without exports yet has no file; that is an empty history and not a failure.
  if (!itemExists(file)) return {};
  return decodeHistory(readPackageRecord(containerURL, filename, largestFileBytes));
}

std::string DezuzaExportLedger::loadFailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const JsonDecodeError&) {
    return "The file is damaged.";
  } catch (...) {
    return errorDescription(error);
  }
}

void DezuzaExportLedger::append(const DezuzaExportRecord& record, const fs::path& containerURL) {
  append(record, containerURL, Files::system());
}

void DezuzaExportLedger::append(const DezuzaExportRecord& record, const fs::path& containerURL, const Files& files) {
  const fs::path file = url(containerURL);
  try {
    std::vector<DezuzaExportRecord> records;
    // Reading and decoding come before any write, so a damaged history throws here and its file
    // stays as it was. With the session folder gone nothing is found at the path, the list stays
    // empty, and savingInto reports the missing folder.
    if (itemExists(file)) records = decodeHistory(files.read(file));
    for (const auto& existing : records) {
      // Makes a repeated append harmless: the record already on file stays, even if the new one
      // differs in other fields.
      if (existing.id == record.id) return;
    }
    records.push_back(record);
    DedavaProjectPackage::savingInto(containerURL, [&] {
      const auto writeLock = SharedPackageWriteLock::joinAround(containerURL);
      // The full array is written, old records first, which keeps the file in append order.
      files.write(dumpJsonSpacedPretty(encodeJson(records)), file);
    });
  } catch (...) {
    // Covers the read, the decoding, the lock and the write alike, so callers have a single type
    // to catch.
    throw UpdateFailure(std::current_exception());
  }
}

}  // namespace dedava::dezuza
