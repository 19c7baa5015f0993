// Sentences of the preview about a recording's file.
#pragma once

#include <filesystem>
#include <string>

namespace dedava {

// The recording availability's sentence for a file that is no longer at
// its place, named by its last path component, with no next step.
std::string missingRecordingText(const std::filesystem::path& url);

}  // namespace dedava
