// A transcript sidecar: the quick schema probe gives a verdict for any bytes,
// and the full decode gives a transcript or an error; a decoded transcript
// encodes again.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "transcript/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  const auto bytes = fuzzing::text(data, size);
  (void)Transcript::schemaVerdict(bytes);
  std::optional<Transcript> transcript;
  try {
    transcript = Transcript::decode(bytes, JsonPath("transcript.json"));
  } catch (const std::exception&) {
    return 0;
  }
  (void)dumpJsonPretty(transcript->toJson());
  return 0;
}
