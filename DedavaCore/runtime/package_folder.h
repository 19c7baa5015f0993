// The guard of every write into a project package folder: folders are made
// only inside the package, and a package that was moved or deleted is reported
// as gone, never brought back.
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

// Absolute, with "." and ".." resolved lexically and no trailing separator.
std::filesystem::path standardizedPackagePath(const std::filesystem::path& path);

// Creates `folder` and the missing folders between the package and it. The
// two are compared by standardized path components; a folder outside the
// package throws PackageFolderError. The package folder itself is never
// created: when it is missing (or disappears meanwhile) this throws
// DedavaPackageMissingError. Other failures throw std::filesystem::filesystem_error.
void createDirectoryInsidePackage(const std::filesystem::path& folder, const std::filesystem::path& packageURL);

}  // namespace dedava
