// ffmpeg's printed loudness statistics: a measurement, or none.
#include "fuzz/fuzz_input.h"
#include "rendering/loudness_adjustment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)dedava::LoudnessAdjustment::parseMeasurement(dedava::fuzzing::text(data, size));
  return 0;
}
