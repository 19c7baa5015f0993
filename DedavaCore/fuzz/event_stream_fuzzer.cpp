// The remote service's event stream: any body, cut into pieces of any size,
// gives an accumulator, a checked answer or a service error, never a crash,
// and what the reader keeps stays under its caps. The first byte picks the
// size of the pieces.
#include "fuzz/fuzz_input.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view body = fuzzing::text(data + 1, size - 1);
  OpenRouterStreamReader reader;
  try {
    bool open = true;
    for (std::size_t at = 0; open && at < body.size(); at += piece) open = reader.feed(body.substr(at, piece));
    if (open) reader.finish();
    const StreamAccumulator read = reader.accumulator().scrubbed("sk-or-v1-fuzz");
    (void)read.partial();
    (void)OpenRouterStreamReader::verify(read, 100, "sk-or-v1-fuzz", AuditedRemoteModel::openRouterQwen38_27B());
  } catch (const OpenRouterError&) {
  }
  return 0;
}
