// A program run with a bound on its address space, for the runs that read an
// input that never ends (/dev/zero): a read without its own bound fails
// there with bad_alloc quickly instead of taking the machine's memory.
#pragma once

#include "foundation/process.h"

#include <cstdint>
#include <string>

namespace dedava::testing {

// The same run under `ulimit -v` of that many bytes (through bash). Under
// AddressSanitizer the program cannot start within any such bound (its shadow
// memory alone reserves terabytes of address space), so there it runs
// unbounded and the run's own refusal is what the test still checks.
inline ProcessSpec withAddressSpaceLimit(ProcessSpec spec, std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
#else
  spec.arguments.insert(
      spec.arguments.begin(),
      {"-c", "ulimit -v " + std::to_string(bytes / 1024) + " && exec \"$0\" \"$@\"", spec.executable});
  spec.executable = "bash";
#endif
  return spec;
}

// Enough for each program to start and do its bounded reads (1.5 GiB).
inline constexpr std::uint64_t boundedAddressSpace = std::uint64_t(3) << 29;

}  // namespace dedava::testing
