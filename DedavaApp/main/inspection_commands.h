// Developer commands that show what the runtime sees: the machine conditions
// behind the concurrency governor, and the summary of a session package as the
// session library reads it.
#pragma once

#include <string>

namespace dedava {

// Thermal zones, memory-pressure readings and the governor's live level.
std::string governorProbeReport();

// The metadata-only read of a package: recordings with their states and
// failures, then the speakers. Throws what the read throws.
std::string packageInspectReport(const std::string& packagePath);

}  // namespace dedava
