// The program's developer commands, tried before anything else at start-up:
//
//   zareve-veduri --version                   the build stamp
//   zareve-veduri detect-speech <recording>   speech ranges, as analysis finds them
//   zareve-veduri governor-probe              thermal zones, memory pressure and the concurrency level
//   zareve-veduri package-inspect <package>   a session package as the session library reads it
//   zareve-veduri reference-naming <transcript.json> <reference.txt>
//                                             speakers named from a reference transcript
#pragma once

#include <optional>
#include <string_view>

namespace dedava {

// Runs the command the arguments name and returns the program's exit status;
// none when they name no developer command. Reports go to standard output,
// failures to standard error.
std::optional<int> runDeveloperCommand(int argc, char** argv);

// The lines of the usage text about the developer commands, each starting
// with "       zareve-veduri ".
extern const std::string_view developerCommandUsage;

}  // namespace dedava
