// The look over a package's folders after an analysis, as one of this
// process's writes of the package.
#pragma once

#include "project/project.h"

#include <filesystem>

namespace dedava {

// Looks over the package's folders for those the project no longer lists
// (DedavaProjectPackage::prunePackageArtifacts) while holding the package's
// write lock, the one this process's saves share. While another writer or
// another process holds the package, its folders are that writer's business:
// they are left alone and the refusal is logged. Never throws; any thread.
void prunePackageUnderWriteLock(const Project& project, const std::filesystem::path& packageURL) noexcept;

}  // namespace dedava
