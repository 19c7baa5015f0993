// The window program: the Qt application, the main executor on its loop, the
// first-run gate in the program's window and, once the gate is passed, the
// application and session models with the main window's content; the menus,
// the quit path (Quit, closing the window, SIGTERM and SIGINT, logout, the
// scripted quit, relaunch), one program per user with files handed over by a
// second launch, the Settings window and the updater.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::dezuza {

// Runs the program's window until it quits; returns its exit status.
// `recordings` open once the gate has been passed; when a program of this
// user already runs, they are handed to it instead and this one ends with 0.
int runApplication(int& argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::filesystem::path>& recordings);

}  // namespace dedava::dezuza
