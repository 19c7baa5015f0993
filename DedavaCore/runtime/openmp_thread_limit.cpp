#include "runtime/openmp_thread_limit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace dedava {

namespace {

constexpr const char* runningFile = "/proc/self/exe";

// The path of the file this process runs, while that path still leads to it:
// none once the file has been deleted (the link then reads "… (deleted)") or
// another file has taken its place since the start.
std::optional<std::string> ownPath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(runningFile, path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  struct stat running {};
  struct stat named {};
  if (::stat(runningFile, &running) != 0 || ::stat(path.c_str(), &named) != 0) return std::nullopt;
  if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return std::nullopt;
  return path;
}

}  // namespace

void OpenMPThreadLimit::ensure(char** argv) {
  const std::string name(variable);
  if (std::getenv(name.c_str()) != nullptr) return;
  if (::setenv(name.c_str(), std::string(value).c_str(), 1) != 0) return;
  // The kernel names a process after the file it starts, and its threads
  // after it: through its own path the program keeps its name in ps, top and
  // pgrep, where the link would name it "exe".
  if (const auto path = ownPath()) ::execv(path->c_str(), argv);
  ::execv(runningFile, argv);
  // Still here: the restart failed. The limit is set for the children this
  // program starts, not for itself.
}

}  // namespace dedava
