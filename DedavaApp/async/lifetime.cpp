/*
 * Prints which use ran on the wrong thread, adds a stack trace under AddressSanitizer, flushes and
 * aborts; OwnerThread::require calls it when the current thread is not the owner.
 */
#include "async/lifetime.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace dedava::detail {

void ownerThreadMisused(const char* use) {
  std::fprintf(stderr,
               "ERROR: %s ran on a thread that does not own the object; a callback from another thread posts to "
               "the owner's thread first and looks at the object there.\n",
               use);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#endif
  std::fflush(stderr);
  std::abort();
}

}  // namespace dedava::detail
