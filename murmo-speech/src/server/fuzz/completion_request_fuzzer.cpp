// libFuzzer target for the speech helper's request reader: any body either
// reads into a request or is refused with a RequestError.
#include "server/completion_request.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)murmo_speech::server::read_completion_request(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const murmo_speech::server::RequestError&) {
  }
  return 0;
}
