// The OpenMP thread limit of a program that reads pictures. Tesseract runs
// its recognisers on OpenMP teams of several threads each; beside the frame
// detectors' own workers that slows the text reading of one slide from about
// half a second to tens of seconds. The OpenMP runtime reads
// OMP_THREAD_LIMIT once, when it is loaded (before main), so the limit must
// be in the environment the program starts with.
#pragma once

#include <string_view>

namespace dedava {

struct OpenMPThreadLimit {
  static constexpr std::string_view variable = "OMP_THREAD_LIMIT";
  static constexpr std::string_view value = "1";

  // First thing in main, before any thread is started: when the variable is
  // not set, sets it and starts the program again in place (the same
  // executable and arguments), so the limit holds from its start. It starts
  // again through the program's own path (where /proc/self/exe leads), so
  // that it keeps its name; through /proc/self/exe when that path no longer
  // leads to it (the file was deleted or replaced since). Returns when the
  // variable was set already, or when the restart failed (then the program
  // goes on without the limit).
  static void ensure(char** argv);
};

}  // namespace dedava
