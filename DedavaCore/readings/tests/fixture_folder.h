// The folder of stored records the reading tests copy from and compare with
// (the test program's environment names it).
#pragma once

#include <filesystem>

namespace dedava::TranscriptReader::fixtures {

inline const std::filesystem::path fixtureFolder = READINGS_FIXTURE_DIR;

}  // namespace dedava::TranscriptReader::fixtures
