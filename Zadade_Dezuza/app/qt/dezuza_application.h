// The window program: the Qt application, the main executor on its loop, the
// application and session models, and the main window, until the program quits.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dedava {

// Runs the program's window until it quits; returns its exit status.
// `recordings` open as a new session once the window shows.
int runApplication(int& argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::filesystem::path>& recordings);

}  // namespace dedava
