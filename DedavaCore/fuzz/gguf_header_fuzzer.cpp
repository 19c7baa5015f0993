// The GGUF readers: any bytes give the wanted values or a GGUFReadError,
// never a crash, a hang or undefined behaviour. The identity walk of the
// model server, and the whole-header reader with every tensor's floats.
#include "fuzz/fuzz_input.h"
#include "llmserving/gguf_metadata.h"

#include <set>
#include <string>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dedava::fuzzing::InputFile file(data, size);
  if (!file.isOpen()) return 0;
  // The last byte picks the walk: the identity keys (stops early) or none
  // (every entry is skipped).
  const bool walkEverything = size > 0 && (data[size - 1] & 1) != 0;
  const std::set<std::string> keys = walkEverything ? std::set<std::string>{}
                                                    : std::set<std::string>{"general.architecture", "general.name"};
  try {
    (void)dedava::GGUFMetadata::stringValues(file.fd(), keys);
  } catch (const dedava::GGUFReadError&) {
  } catch (const std::system_error&) {
  }
  try {
    const auto whole = dedava::GGUFFile::open(file.path());
    for (const auto& tensor : whole.tensors()) {
      try {
        (void)whole.floats(tensor.name);
      } catch (const dedava::GGUFReadError&) {
      }
    }
  } catch (const dedava::GGUFReadError&) {
  } catch (const std::system_error&) {
  }
  return 0;
}
