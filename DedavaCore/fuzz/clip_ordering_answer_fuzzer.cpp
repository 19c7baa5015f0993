// The clip ordering's strict answer decoder: any bytes give an order (a
// permutation of the clips, or an interleaving of the two groups of a merge)
// or an invalid-answer error, never a crash. The first byte picks the number
// of clips and the split.
#include "fuzz/fuzz_input.h"
#include "ordering/clip_ordering_prompts.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  if (size == 0) return 0;
  const std::size_t count = 1 + data[0] % 12;
  std::optional<std::size_t> split;
  if (data[0] & 0x80) split = 1 + (data[0] >> 4) % count;
  std::vector<std::size_t> order;
  try {
    order = ClipOrdering::decode(fuzzing::text(data + 1, size - 1), count, split);
  } catch (const ClipOrdering::OrderingError&) {
    return 0;
  }
  std::vector<std::size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted.size() != count || sorted[i] != i) std::abort();  // every clip exactly once
  }
  return 0;
}
