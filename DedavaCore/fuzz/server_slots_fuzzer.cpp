// The local server's slot table ("/slots"): a table or an error; the
// watchdog's questions about a table always have an answer.
#include "fuzz/fuzz_input.h"
#include "llmserving/llama_slot_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  try {
    auto table = LlamaSlotProgress::fromSlotsJSON(fuzzing::text(data, size));
    (void)table.description();
    for (std::int64_t promptTokens : {std::int64_t{0}, std::int64_t{40}, INT64_MAX}) {
      (void)table.ownSlots(promptTokens);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
