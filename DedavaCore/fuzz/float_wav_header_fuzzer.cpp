// A float WAV file: the chunk walk stays inside the bytes, and the mapped
// reader either refuses the file or lends exactly the samples it holds.
#include "fuzz/fuzz_input.h"
#include "media/mapped_float_wav.h"

#include <filesystem>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  (void)walkWaveChunks(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  fuzzing::InputFile file(data, size);
  if (!file.isOpen()) return 0;
  try {
    MappedFloatWAV wav(file.path());
    volatile float sum = 0;
    wav.withSamples([&](std::span<const float> samples) {
      for (float sample : samples) sum = sum + sample;
    });
    if (wav.count() > 1) {
      wav.withSamples(1, wav.count(), [&](std::span<const float> samples) { sum = sum + samples.front(); });
    }
  } catch (const MappedFloatWAV::Unreadable&) {
  } catch (const std::filesystem::filesystem_error&) {
  }
  return 0;
}
