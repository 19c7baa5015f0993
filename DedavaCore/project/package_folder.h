// Folder creation inside a project package that stays inside the package and
// never brings a deleted package back.
#pragma once

#include "project/project_package.h"  // DedavaPackageMissingError

#include <filesystem>
#include <stdexcept>
#include <string>

namespace dedava {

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
