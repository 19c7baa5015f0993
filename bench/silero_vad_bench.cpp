// How fast the Silero voice-activity detector runs on one thread: a 10-minute
// espeak-ng recording (16 kHz mono float, made once and kept in the build
// tree) goes through SileroVoiceActivityDetector::process chunk by chunk, as
// speech detection does, and the program prints audio seconds per second of
// detection against the target.
//
//   silero_vad_bench [runs]   best of `runs` passes (default 3)
//
// The model comes from the product's own lookup: $DEDAVA_SILERO_VAD_MODEL, or
// the weights installed for this user by scripts/setup.sh.

#include "foundation/process.h"
#include "foundation/uuid.h"
#include "speechkit/silero_voice_activity.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dedava;

namespace {

constexpr double kTargetRatio = 1000;
constexpr int kRecordingSeconds = 600;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "silero_vad_bench: " << message << "\n";
  std::exit(1);
}

// Paragraphs of ordinary sentences with pauses of one to three seconds
// between them, so the detector sees both speech and silence.
std::string recordingText() {
  static const char* const sentences[] = {
      "The meeting started a little late because the projector would not turn on.",
      "Everyone agreed that the second draft reads much better than the first one.",
      "Please send the updated figures to the finance team before Thursday afternoon.",
      "We walked along the river until the rain finally forced us back inside.",
      "The new library opens at nine in the morning and closes at eight at night.",
      "She explained the plan slowly, twice, so that nobody could misunderstand it.",
      "A small boat drifted past the harbour wall while the gulls circled overhead.",
      "If the tests pass tonight, the release can go out early tomorrow.",
      "He forgot his umbrella on the train and had to buy another one at the station.",
      "Numbers like four hundred and twelve are read aloud quite naturally.",
      "The recipe needs two eggs, a cup of flour and a pinch of salt.",
      "Nobody expected the old clock in the hall to start working again.",
  };
  constexpr std::size_t count = sizeof(sentences) / sizeof(sentences[0]);
  std::string text = "<speak>";
  // About fifteen words a sentence at espeak-ng's default rate of 175 words a
  // minute, plus the pauses: 300 sentences run well past ten minutes.
  for (std::size_t i = 0; i < 300; ++i) {
    text += sentences[(i * 7) % count];
    text += ' ';
    if (i % 4 == 3) text += "<break time=\"" + std::to_string(1000 + 500 * (i % 5)) + "ms\"/> ";
  }
  text += "</speak>";
  return text;
}

void run(const std::string& executable, const std::vector<std::string>& arguments, const std::string& what) {
  ProcessSpec command;
  command.executable = executable;
  command.arguments = arguments;
  command.standardOutput.mode = OutputMode::discard;
  ProcessResult result;
  try {
    result = runProcess(command);
  } catch (const std::exception& error) {
    fail(what + " failed (" + error.what() + "); install " + executable + " (apt-get install " + executable + ")");
  }
  if (!result.exit.succeeded()) {
    fail(what + " failed: " + result.standardErrorTail + " (is " + executable + " installed? apt-get install " +
         executable + ")");
  }
}

// The recording as raw 32-bit floats, made on first use.
fs::path recording() {
  fs::path folder = ZAREVE_BENCH_MEDIA_DIR;
  fs::create_directories(folder);
  fs::path file = folder / "speech-10min-16k-mono.f32";
  if (fs::exists(file)) return file;
  std::cerr << "silero_vad_bench: generating the 10-minute recording (once)...\n";
  std::string stem = Uuid::random().text();
  fs::path text = folder / (stem + ".ssml");
  fs::path wav = folder / (stem + ".wav");
  fs::path partial = folder / (stem + ".f32");
  std::ofstream(text) << recordingText();
  run("espeak-ng", {"-m", "-f", text.string(), "-w", wav.string()}, "espeak-ng");
  // Resampled to 16 kHz, padded with silence if short, cut to exactly ten minutes.
  run("sox",
      {wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", partial.string(),
       "pad", "0", std::to_string(kRecordingSeconds), "trim", "0", std::to_string(kRecordingSeconds)},
      "sox");
  fs::remove(text);
  fs::remove(wav);
  fs::rename(partial, file);
  return file;
}

std::vector<float> readSamples(const fs::path& file) {
  const auto bytes = fs::file_size(file);
  if (bytes != static_cast<std::uintmax_t>(kRecordingSeconds) * VoiceActivityDetector::sampleRate * sizeof(float)) {
    fail(file.string() + " does not hold ten minutes of 16 kHz samples; delete it to have it made again");
  }
  std::vector<float> samples(bytes / sizeof(float));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes))) {
    fail("could not read " + file.string());
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto model = SileroVoiceActivityDetector::installedModel();
  if (!model || !fs::is_regular_file(*model)) {
    fail(std::string("no Silero VAD model") + (model ? " at " + model->string() : "") +
         ". Run `bash scripts/setup.sh --silero` to install the weights, then set DEDAVA_SILERO_VAD_MODEL to the path "
         "that `bash scripts/setup.sh --silero-model` prints.");
  }
  SileroVoiceActivityDetector detector(*model);
  std::vector<float> samples = readSamples(recording());
  const std::span<const float> audio(samples);
  const std::size_t chunk = VoiceActivityDetector::chunkSamples;

  double best = 1e300;
  std::size_t speechChunks = 0, chunks = 0;
  for (int pass = 0; pass < runs; ++pass) {
    VoiceActivityState state = detector.initialState();
    speechChunks = chunks = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t lower = 0; lower < audio.size(); lower += chunk) {
      auto result = detector.process(audio.subspan(lower, std::min(chunk, audio.size() - lower)), state);
      state = std::move(result.state);
      speechChunks += result.probability >= detector.activationThreshold();
      ++chunks;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  double ratio = kRecordingSeconds / best;
  std::printf("silero-vad: 10-minute recording, 1 thread: %.0fx real time (target %.0fx): %.2f of target\n", ratio,
              kTargetRatio, ratio / kTargetRatio);
  std::fprintf(stderr, "(best of %d passes: %.3f s for %zu chunks, %zu of them speech)\n", runs, best, chunks,
               speechChunks);
  return 0;
}
