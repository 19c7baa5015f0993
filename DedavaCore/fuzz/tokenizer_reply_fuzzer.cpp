// A reply line of the prompt-token counter's tokenizer child: any bytes give
// a count of at least 1 or the counter-unavailable error, never a crash.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/reader_token_counter.h"
#include "remotellm/reader_tokenizer_child.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  try {
    const Json reply = ReaderTokenizerChild::parseReply(fuzzing::text(data, size));
    if (NodeReaderTokenCounter::countInReply(reply) < 1) std::abort();
  } catch (const OpenRouterError&) {
  }
  return 0;
}
