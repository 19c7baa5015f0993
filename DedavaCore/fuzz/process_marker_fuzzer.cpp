// Process id files written by earlier runs: the server pidfile and the
// scratch folders' owner marker give a record, or none.
#include "fuzz/fuzz_input.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/child_process_reaper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  const auto bytes = fuzzing::text(data, size);
  (void)ChildProcessReaper::parsePidfile(bytes);
  (void)EphemeralStoreHygiene::parseOwnerMarker(bytes);
  return 0;
}
