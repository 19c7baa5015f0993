// pee-encode: runs the speaker-expert encoder over one recording on the CPU
// and prints what it made of it: the mel and encoder frame counts, the
// windows, and each speaker's active seconds.
//
//   pee-encode --model encoder.gguf [--ctc adapter.gguf] input.wav
//
// The WAV file holds 16-bit PCM or 32-bit float samples; several channels
// are averaged and the signal is resampled to the encoder's rate.
// Exit status: 0 encoded, 1 a file could not be read or encoded, 2 usage.

#include "asr/mel_spectrogram.h"
#include "asr/resample.h"
#include "foundation/command_line.h"
#include "runtime/ggml/backend.h"
#include "speechlm/pee_model.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Half an hour of 16 kHz sound as 32-bit floats; what the encoder is tried on
// is a few seconds.
constexpr std::size_t largestWavBytes = 128 * 1000 * 1000;

const dedava::CommandLine commandLine =
    dedava::CommandLine("pee-encode",
                        "Runs the speech library's speaker-expert encoder over a WAV recording on the CPU and prints "
                        "the mel and encoder frame counts, the windows and each speaker's active seconds.")
        .option("--model", "encoder.gguf", dedava::ArgumentValue::inputFile("the encoder's GGUF file"),
                dedava::CommandLine::Presence::required)
        .option("--ctc", "adapter.gguf", dedava::ArgumentValue::inputFile("a CTC adapter's GGUF file"))
        .positional("<input.wav>",
                    dedava::ArgumentValue::input("the recording (WAV of 16-bit PCM or 32-bit float samples)"));

struct Audio {
  std::vector<float> samples;  // mono
  int rate = 0;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The samples of a RIFF/WAVE file, channels averaged.
Audio read_wav(const dedava::CommandLineArguments& arguments) {
  const std::string path = arguments.path("<input.wav>")->string();
  const std::string bytes = dedava::readWholeInput(arguments, "<input.wav>", largestWavBytes);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(path + " is not a WAV file.");
  int format = 0, channels = 0, bits = 0;
  Audio audio;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = little_endian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (size > bytes.size() - body) throw std::runtime_error(path + " is cut short.");
    if (id == "fmt " && size >= 16) {
      format = static_cast<int>(little_endian(bytes, body, 2));
      channels = static_cast<int>(little_endian(bytes, body + 2, 2));
      audio.rate = static_cast<int>(little_endian(bytes, body + 4, 4));
      bits = static_cast<int>(little_endian(bytes, body + 14, 2));
      if (format == 0xFFFE && size >= 26) format = static_cast<int>(little_endian(bytes, body + 24, 2));
    } else if (id == "data") {
      const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
      if (channels < 1 || audio.rate < 1 || !(pcm16 || float32))
        throw std::runtime_error(path + " holds neither 16-bit PCM nor 32-bit float samples.");
      const std::size_t width = static_cast<std::size_t>(bits / 8) * static_cast<std::size_t>(channels);
      const std::size_t frames = size / width;
      audio.samples.resize(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
          const std::size_t from = body + f * width + static_cast<std::size_t>(c) * (bits / 8);
          if (float32) {
            float value = 0.0f;
            std::memcpy(&value, bytes.data() + from, sizeof value);
            sum += value;
          } else {
            sum += static_cast<float>(static_cast<std::int16_t>(little_endian(bytes, from, 2))) / 32768.0f;
          }
        }
        audio.samples[f] = sum / static_cast<float>(channels);
      }
      return audio;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error(path + " has no sound data.");
}

int encode_file(const dedava::CommandLineArguments& arguments) {
  // The recording first: one that is not a WAV file is refused before the model is loaded.
  Audio audio = read_wav(arguments);
  ggml_runtime::BackendManager manager(ggml_runtime::BackendConfig{});
  const auto ctc = arguments.path("--ctc");
  murmo_speech::speechlm::PeeModel model(manager, arguments.path("--model")->string(), false,
                                         ctc ? ctc->string() : std::string());
  const murmo_speech::speechlm::PeeConfig& c = model.config;
  if (audio.rate != c.sample_rate)
    audio.samples = murmo_speech::audio::resample_audio(audio.samples.data(), audio.samples.size(), audio.rate, c.sample_rate);

  // The front end as the speech-LM engine sets it up for this encoder.
  MelSpecConfig front;
  front.sample_rate = c.sample_rate;
  front.n_fft = c.n_fft;
  front.n_mels = c.features;
  front.window_size = c.window_size;
  front.window_stride = c.window_stride;
  MelSpectrogramExtractor mel_front_end(front, nullptr, murmo_speech::asr::BatchingConfig{});
  mel_front_end.set_mel_basis(model.mel_fb.data(), c.features, c.n_fft / 2 + 1);
  std::vector<float> mel;
  int frames = 0;
  mel_front_end.compute(audio.samples.data(), audio.samples.size(), mel, frames, true, false);

  const auto out = model.encode(mel.data(), frames);
  const auto windows = model.plan_windows(frames);
  std::printf("mel frames: %d\n", frames);
  std::printf("encoder frames: %d\n", out.frames);
  std::printf("windows: %zu\n", windows.size());
  int row = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    std::printf("window %zu: mel frames [%d, %d), encoder frames [%d, %d)\n", i, w.start, w.end, row, row + w.core_frames);
    row += w.core_frames;
  }
  const double frame_seconds = static_cast<double>(c.window_stride) * c.asr.subsampling_factor;
  for (int k = 0; k < c.num_speakers; ++k) {
    int active = 0;
    for (int f = 0; f < out.frames; ++f) active += out.active80[static_cast<std::size_t>(f) * c.num_speakers + k] > 0.5f ? 1 : 0;
    std::printf("speaker %d: %.2f s active\n", k, active * frame_seconds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, encode_file); }
