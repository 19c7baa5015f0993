// zareve-veduri: developer commands first (unchanged), then the window.
// The command line is read before anything else (the program's one reader
// of command lines: --help prints the usage, a refused argument the usage
// and exit status 2), and a failure that reaches main is a message and exit
// status 1, never std::terminate.
//
// The window: launch settings from this process's environment, arguments and
// the user's settings; the application configuration; the session model over
// the application model; the main window "main". Recordings named on the
// command line open as a new session. The scripted quit
// (DEDAVA_QUIT_AFTER_SECONDS) and closing the window end the program.
//
// Every thread started while the program runs is owned and ended by the time
// the program exits, whatever its name (ours, a QThread, a worker that names
// itself, a library's): the census is taken once main has returned and the
// statics made since it began are gone (Qt's D-Bus thread ends with its
// own), and one still running then is logged by name and id. GLib's worker
// threads ("gmain", "gdbus"; the keyring's library runs on GLib) are kept by
// GLib for the life of the process and cannot be ended: those two names alone
// are not counted.
//
// The census's own test starts the program with
// DEDAVA_TEST_THREAD_LEFT_RUNNING set to a thread name: a thread of that name
// is started as main begins and never ended, so the census must name it.
//
// A picture detector that did not end within the wait of the process's
// services is named in the log and still runs inside OpenCV and TBB: the
// program then ends at once with its status, without the static objects of
// those libraries (nor the census) being torn down under it; the services
// decide which end it is (DezuzaProcessServices::endProcess).
//
// The test of that end starts the program with
// DEDAVA_TEST_DETECTOR_LEFT_IN_ITS_LOOP set to a detector's name: a detector
// of that name is left behind as main begins, inside one of OpenCV's
// parallel loops until the process ends, so the wait cannot see it end.
#include "app/dezuza_process_services.h"
#include "app/dezuza_program_arguments.h"
#include "app/qt/dezuza_application.h"
#include "appmodel/app_launch_config.h"
#include "async/thread_census.h"
#include "developer_commands.h"
#include "reframing/frame_detectors.h"
#include "runtime/openmp_thread_limit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace {

int run(int argc, char** argv) {
  const dedava::CommandLine commandLine = dedava::dezuza::DezuzaProgramArguments::commandLine();
  return dedava::runCommandLineProgram(commandLine, argc, argv, [&](const dedava::CommandLineArguments& read) {
    if (!read.command().empty()) return dedava::runDeveloperCommand(read);
    if (auto missing =
            dedava::dezuza::DezuzaProgramArguments::missingDisplay(dedava::AppLaunchConfig::processEnvironment())) {
      throw std::runtime_error(*missing);
    }
    return dedava::dezuza::runApplication(argc, argv, std::vector<std::string>(argv, argv + argc),
                                          dedava::dezuza::DezuzaProgramArguments::of(read).recordings);
  });
}

// The threads as main began; made before main, so it outlives the exit census.
std::optional<dedava::ThreadCensus> atStart;

// Run at exit, after the statics made since main began have ended: straight
// to standard error, as the log's own statics may be gone.
void takeTheExitCensus() {
  const auto left = dedava::ThreadCensus::stillRunningSince(
      *atStart, std::chrono::seconds(2),
      [](const dedava::ThreadCensus::Thread& thread) { return thread.name != "gmain" && thread.name != "gdbus"; });
  if (left.empty()) return;
  const std::string line =
      "ERROR: These threads of the program were still running when it ended: " + dedava::ThreadCensus::describe(left) +
      "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// For the census's own test only: a thread that runs until the process
// ends, under the name the test gave (at most 15 bytes of it). It takes no
// signal, so the program's handlers run where they always do.
void leaveAThreadRunningIfTestAsks() {
  const char* name = std::getenv("DEDAVA_TEST_THREAD_LEFT_RUNNING");
  if (name == nullptr || *name == '\0') return;
  std::thread([name = std::string(name).substr(0, 15)] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }).detach();
}

// For the test of the program's end under a detector that outlasts the
// wait only: a detector left in its loop for the rest of the process.
void leaveADetectorRunningIfTestAsks() {
  const char* name = std::getenv("DEDAVA_TEST_DETECTOR_LEFT_IN_ITS_LOOP");
  if (name == nullptr || *name == '\0') return;
  dedava::ReframeAnalyzer::leaveADetectorInItsLoop(name);
}

}  // namespace

int main(int argc, char** argv) {
  dedava::OpenMPThreadLimit::ensure(argv);
  atStart = dedava::ThreadCensus::take();
  std::atexit(takeTheExitCensus);
  leaveAThreadRunningIfTestAsks();
  leaveADetectorRunningIfTestAsks();
  dedava::dezuza::DezuzaProcessServices::endProcess(run(argc, argv));
}
