// The settings file: any content gives a stored text, none, or a
// SettingsStoreError.
#include "fuzz/fuzz_input.h"
#include "runtime/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  fuzzing::InputFile file(data, size);
  if (!file.isOpen()) return 0;
  SettingsStore store(file.path());
  for (const char* key : {"dezuza.sourceLanguage", "Dedava.llmBackend", ""}) {
    try {
      (void)store.string(key);
    } catch (const SettingsStoreError&) {
    }
  }
  return 0;
}
