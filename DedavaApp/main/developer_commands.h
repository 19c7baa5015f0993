// The program's developer commands, tried before anything else at start-up:
//
//   zareve-veduri --version                   the build stamp
//   zareve-veduri detect-speech <recording>   speech ranges, as analysis finds them
//   zareve-veduri governor-probe              thermal zones, memory pressure and the concurrency level
//   zareve-veduri package-inspect <package>   a session package as the session library reads it
//   zareve-veduri reference-naming <transcript.json> <reference.txt>
//                                             speakers named from a reference transcript
#pragma once

#include "foundation/command_line.h"

#include <vector>

namespace dedava {

// Each command's declaration, named after the program ("zareve-veduri
// detect-speech"), for the program's command line.
std::vector<CommandLine> developerCommandLines();

// Runs the developer command the arguments were read for
// (`arguments.command()` names one of them) and returns the program's exit
// status. Reports go to standard output; failures are thrown.
int runDeveloperCommand(const CommandLineArguments& arguments);

}  // namespace dedava
