/*
 * Turns failures of the held-folder and durable-file calls into errors that speak of a session.
 * Reads run through one wrapper that separates refusals from system failures. Both write functions
 * first go through createDirectoryInsidePackage, which checks by path that the target lies inside,
 * opens the package, then descends from that open folder, and they write through the folder it
 * returns.
 */
#include "runtime/package_folder.h"

#include "foundation/durable_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

// The base class is initialised before the member, so the message is built while folderURL still
// holds its path; only then is it moved.
DedavaPackageMissingError::DedavaPackageMissingError(fs::path folderURL)
    : std::runtime_error("The session folder " + folderURL.string() +
                         " was moved or deleted, so nothing can be saved into it."),
      folderURL_(std::move(folderURL)) {}

PackageWriteRefusedError::PackageWriteRefusedError(fs::path folder, const std::string& reason)
    : std::runtime_error("The session folder " + folder.string() + " was not written into: " + reason +
                         ". This program keeps only its own folders in a session, so the session was changed "
                         "elsewhere; put back an unchanged copy of it, or move it out of the library."),
      folder_(std::move(folder)) {}

PackageRecordRefusedError::PackageRecordRefusedError(fs::path file, const std::string& reason)
    : std::runtime_error("The session file " + file.string() + " was not read: " + reason + ". " +
                         std::string(packageChangedElsewhereAdvice)),
      file_(std::move(file)) {}

namespace {

// A refusal of the durable read, as the package's refusal; a failure passes.
template <typename Read>
auto refusingForeignFiles(Read&& read) {
  try {
    return read();
  } catch (const DurableFileError& error) {
    // An error number of 0 marks a refusal, with no system error behind it; any other number, such
    // as ENOENT for an absent record, passes through unchanged.
    if (error.errorNumber() != 0) throw;
    throw PackageRecordRefusedError(error.path(), error.reason());
  }
}

}  // namespace

std::string readPackageRecord(const fs::path& packageURL, const fs::path& relative, std::size_t limit) {
  // `relative` must not be absolute, since the join would then drop packageURL.
  return refusingForeignFiles(
      [&] { return DurableFile::read(packageURL / relative, {.limit = limit, .inside = packageURL}); });
}

void refuseForeignPackageEntries(const fs::path& packageURL) {
  refusingForeignFiles([&] { DurableFile::refuseAllButFilesBelow(packageURL); });
}

fs::path standardizedPackagePath(const fs::path& path) { return HeldFolder::standardized(path); }

HeldFolder createDirectoryInsidePackage(const fs::path& folder, const fs::path& packageURL) {
  fs::path package = standardizedPackagePath(packageURL);
  fs::path target = standardizedPackagePath(folder);
  auto packageEnd = std::distance(package.begin(), package.end());
  auto targetEnd = std::distance(target.begin(), target.end());
  // The length test comes first because std::equal reads as many components from target as package
  // has. With package /a/b, /a/bc fails on its third component though the text matches, while
  // /a/b/c/d passes and leaves c/d.
  if (targetEnd < packageEnd || !std::equal(package.begin(), package.end(), target.begin())) {
    throw PackageFolderError(target.string() + " is not inside " + package.string() + ".");
  }
  fs::path relative;
  for (auto component = std::next(target.begin(), packageEnd); component != target.end(); ++component) {
    relative /= *component;
  }

  // Declared outside the try so that opening and descending have separate handlers: the same error
  // number means something different in each.
  std::optional<HeldFolder> held;
  try {
    held.emplace(HeldFolder::open(package));
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR) throw DedavaPackageMissingError(package);
    throw fs::filesystem_error("cannot open folder", package,
                               std::error_code(error.errorNumber(), std::generic_category()));
  }
  try {
    return held->below(relative, HeldFolder::Missing::create);
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == 0) throw PackageWriteRefusedError(error.path(), error.reason());
    // ENOENT here can also come from a folder further down, so the package is looked up again
    // before it is reported missing.
    if (error.errorNumber() == ENOENT && !packageFolderIsPresent(package)) throw DedavaPackageMissingError(package);
    throw fs::filesystem_error("cannot create folder", error.path(),
                               std::error_code(error.errorNumber(), std::generic_category()));
  }
}

void writeInsidePackage(const fs::path& file, std::string_view bytes, const fs::path& packageURL,
                        DurableFile::Access access) {
  // The returned folder is a temporary that lives to the end of the statement, so it stays held
  // throughout the write.
  createDirectoryInsidePackage(file.parent_path(), packageURL).write(file.filename().string(), bytes, access);
}

bool writeNewInsidePackage(const fs::path& file, std::string_view bytes, const fs::path& packageURL) {
  // Missing parent folders are created even when the result is false.
  return createDirectoryInsidePackage(file.parent_path(), packageURL).writeNew(file.filename().string(), bytes);
}

bool packageFolderIsPresent(const fs::path& folder) noexcept {
  struct stat info {};
  // stat follows links, and any failure of it counts as absent.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace dedava
