// The local server's completion answer: a raw completion or a classified
// error. The first byte picks the HTTP status the answer came with.
#include "fuzz/fuzz_input.h"
#include "llmserving/llama_server_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  if (size == 0) return 0;
  constexpr std::int64_t statuses[] = {200, 200, 200, 200, 400, 500, 503, -1};
  const std::int64_t status = statuses[data[0] % 8];
  try {
    (void)LlamaServerClient::parseCompletion(fuzzing::text(data + 1, size - 1), status, (data[0] & 8) != 0);
  } catch (const std::exception&) {
  }
  return 0;
}
