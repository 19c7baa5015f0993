// The guard of every write into a project package folder: the error of a save
// into a package that was moved or deleted, the presence test, and folder
// creation inside a package that stays inside it and never brings a deleted
// package back. The guarded save and the package's JSON encoding are members
// of DedavaProjectPackage (project/).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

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

// Whether a folder (or a link to one) is there.
bool packageFolderIsPresent(const std::filesystem::path& folder) noexcept;

// Absolute, with "." and ".." resolved lexically and no trailing separator.
std::filesystem::path standardizedPackagePath(const std::filesystem::path& path);

// Creates `folder` and the missing folders between the package and it. The
// two are compared by whole standardized path components; a folder outside
// the package throws PackageFolderError ("<folder> is not inside <package>.").
// The package folder itself is never created: when it is missing (or
// disappears meanwhile) this throws DedavaPackageMissingError. Other failures
// throw std::filesystem::filesystem_error.
void createDirectoryInsidePackage(const std::filesystem::path& folder, const std::filesystem::path& packageURL);

}  // namespace dedava
