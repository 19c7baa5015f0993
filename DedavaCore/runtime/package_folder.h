// The guard of every write into a project package folder, and into the
// session folder around it: the error of a save into a package that was
// moved or deleted, the presence test, and the one way to write there, which
// reaches each folder below from its parent without following a link, so
// that nothing lands outside, and never brings a deleted package back; and
// the guard of every read of what a package stores, which reads only plain
// files that lie inside it. The guarded save and the package's JSON encoding
// are members of DedavaProjectPackage (project/).
#pragma once

#include "foundation/held_folder.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

// The package folder was moved or deleted.
class DedavaPackageMissingError : public std::runtime_error {
 public:
  explicit DedavaPackageMissingError(std::filesystem::path folderURL);
  const std::filesystem::path& folderURL() const { return folderURL_; }

 private:
  std::filesystem::path folderURL_;
};

// A folder placed inside a package it does not lie in.
class PackageFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file of a package that this program cannot have stored there: a link, a
// FIFO, a device or a socket, or more bytes than such a file holds. Nothing
// of it was read. "The session file <path> was not read: <reason>. " and what
// to do.
class PackageRecordRefusedError : public std::runtime_error {
 public:
  PackageRecordRefusedError(std::filesystem::path file, const std::string& reason);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// A folder of a session where this program keeps a folder of its own holds a
// link or something else that is no folder, so nothing was written there.
// "The session folder <path> was not written into: <reason>. " and what to do.
class PackageWriteRefusedError : public std::runtime_error {
 public:
  PackageWriteRefusedError(std::filesystem::path folder, const std::string& reason);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The largest files a package stores, by kind.
inline constexpr std::size_t largestProjectRecordBytes = std::size_t{64} << 20;
inline constexpr std::size_t largestTranscriptBytes = std::size_t{128} << 20;
inline constexpr std::size_t largestReadingRecordBytes = std::size_t{64} << 20;
inline constexpr std::size_t largestJournalRecordBytes = std::size_t{32} << 20;
inline constexpr std::size_t largestDrawLedgerBytes = std::size_t{16} << 20;

// The whole file at `relative` inside the package, read by DurableFile::read
// inside the package folder: the folder is opened as its path leads
// (the user may keep it behind a link), everything in it without following
// a link or waiting. A refusal throws PackageRecordRefusedError; a failure
// throws DurableFileError as the read gave it ("open" with ENOENT for an
// absent file).
std::string readPackageRecord(const std::filesystem::path& packageURL, const std::filesystem::path& relative,
                              std::size_t limit);

// Throws PackageRecordRefusedError for the first entry of the package, at any
// depth, that is a link, a FIFO, a device or a socket: this program stores
// only folders and plain files there, so such an entry means the package was
// changed outside it.
void refuseForeignPackageEntries(const std::filesystem::path& packageURL);

// Whether a folder (or a link to one) is there.
bool packageFolderIsPresent(const std::filesystem::path& folder) noexcept;

// Absolute, with "." and ".." resolved lexically and no trailing separator.
std::filesystem::path standardizedPackagePath(const std::filesystem::path& path);

// Creates `folder` and the missing folders between the package and it, and
// holds it open for the writes into it. `packageURL` is the package, or the
// session folder around it: it is opened as its path leads (a person may
// keep it behind a link), and each folder below it from its parent's
// descriptor without following a link. The two are compared by whole
// standardized path components; a folder outside the package throws
// PackageFolderError ("<folder> is not inside <package>."). A link where a
// folder should be throws PackageWriteRefusedError. The package folder
// itself is never created: when it is missing (or disappears meanwhile) this
// throws DedavaPackageMissingError. Other failures (a file in a folder's
// place) throw std::filesystem::filesystem_error.
HeldFolder createDirectoryInsidePackage(const std::filesystem::path& folder, const std::filesystem::path& packageURL);

// Writes `bytes` crash-safe (DurableFile::write) as `file` inside the package
// (or the session folder around it), into the folder that
// createDirectoryInsidePackage holds for it, and throws what it throws; a
// failed write throws DurableFileError.
void writeInsidePackage(const std::filesystem::path& file, std::string_view bytes,
                        const std::filesystem::path& packageURL,
                        DurableFile::Access access = DurableFile::Access::privateToUser);
// The same only while nothing of that name is there (DurableFile::writeNew):
// false, and the existing file left alone, when something is.
bool writeNewInsidePackage(const std::filesystem::path& file, std::string_view bytes,
                           const std::filesystem::path& packageURL);

}  // namespace dedava
