// A stored reframe analysis: any bytes give an analysis or an error naming
// the field, never a crash. An analysis that decodes encodes and reads back
// equal, and its derived copies can be made.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "reframing/reframe_analysis.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  std::optional<ReframeAnalysis> analysis;
  try {
    JsonPath path("analysis.json");
    analysis = ReframeAnalysis::fromJson(parseJson(fuzzing::text(data, size), path), path);
  } catch (const JsonDecodeError&) {
    return 0;
  }
  JsonPath again("again.json");
  if (!(ReframeAnalysis::fromJson(parseJson(dumpJsonCompact(analysis->toJson()), again), again) == *analysis)) {
    std::abort();
  }
  (void)analysis->samples();
  (void)analysis->onCutClock();
  return 0;
}
