// A camera chapter manifest (it may sit on an external drive): any text
// gives a list of chapter paths.
#include "fuzz/fuzz_input.h"
#include "media/camera_chapters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  try {
    (void)SpannedRecording::chapters(fuzzing::text(data, size));
  } catch (const std::exception&) {
  }
  return 0;
}
