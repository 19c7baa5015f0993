// The local server's identity answers ("/props" and "/v1/models"): a
// snapshot, a model name, none, or an error. The first byte picks the answer.
#include "fuzz/fuzz_input.h"
#include "llmserving/llama_server_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  if (size == 0) return 0;
  const auto body = fuzzing::text(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      (void)LlamaServerClient::parseModelsList(body);
    } else {
      (void)LlamaServerClient::parseProps(body);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
