// Filled in by the build (cmake/WriteBuildStamp.cmake) into a small library of
// its own, so a new commit relinks programs without recompiling the core.
#pragma once

#include <string>

namespace dedava::buildstamp {

std::string marketingVersion();
std::string buildNumber();
std::string gitCommit();  // empty when the tree had no commit
bool gitDirty();
std::string buildDate();  // ISO-8601, UTC, whole seconds

}  // namespace dedava::buildstamp
