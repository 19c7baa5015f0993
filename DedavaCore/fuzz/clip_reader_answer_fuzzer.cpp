// The clip reader's strict answer decoders: any bytes give clips, check
// answers and resolutions, or a malformed-answer error, never a crash. The
// first byte picks the decoder.
#include "clipreader/answer_decoding.h"
#include "clipreader/reader_failures.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava::TranscriptReader;
  if (size == 0) return 0;
  const std::string_view answer = dedava::fuzzing::text(data + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: (void)decodeAnswer(answer); break;
      case 1: (void)decodeCorrection(answer); break;
      case 2: (void)decodeCheck(answer, Edge::opening); break;
      default: (void)decodeCheck(answer, Edge::ending); break;
    }
  } catch (const ReaderError&) {
  }
  return 0;
}
