#include "runtime/openmp_thread_limit.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dedava {

void OpenMPThreadLimit::ensure(char** argv) {
  const std::string name(variable);
  if (std::getenv(name.c_str()) != nullptr) return;
  if (::setenv(name.c_str(), std::string(value).c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Still here: the restart failed. The limit is set for the children this
  // program starts, not for itself.
}

}  // namespace dedava
