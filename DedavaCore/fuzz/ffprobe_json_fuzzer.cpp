// ffprobe's JSON answer: a probe result or an error naming what is wrong.
#include "fuzz/fuzz_input.h"
#include "media/media_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  try {
    auto result = FFmpegTool::probeResult(fuzzing::text(data, size), "clip.mov");
    (void)result.audioRouting();
  } catch (const std::exception&) {
  }
  return 0;
}
