/*
 * Asks the kernel about a process id without disturbing the process.
 */
#include "foundation/process_liveness.h"

#include <signal.h>

#include <cerrno>

namespace dedava {

bool processIsAlive(std::int32_t pid) {
  // kill takes 0 and negative ids as process groups, not as one process.
  if (pid < 1) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace dedava
