// How fast the local diarizer runs: a one-hour recording of two espeak-ng
// voices taking turns (made once and kept in the build tree) is diarized with
// the built-in classical models and production tuning, and the program prints
// diarization time ÷ audio length against its target, and the peak resident
// memory against the model bytes plus 1.5 GB. Then one natural ten-minute
// telephone conversation of two recorded voices (Italian, a woman and a man,
// testsupport/natural_dialogues.h) is diarized once, and its DER (collar
// 0.25 s on each side) is printed beside its real-time ratio.
//
//   diarization_bench
//
// Voice activity uses the product's own lookup: $DEDAVA_SILERO_VAD_MODEL, or
// the weights installed for this user by scripts/setup.sh. The recorded
// voices are those of scripts/setup.sh --real-voices: $ZAREVE_REAL_VOICES_DIR,
// or where that script keeps them for this user.

#include "foundation/format.h"
#include "foundation/locations.h"
#include "foundation/process.h"
#include "foundation/uuid.h"
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "testsupport/diarization_voice_split.h"
#include "testsupport/natural_dialogues.h"
#include "testsupport/scratch_folder.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dedava;

namespace {

constexpr double kTargetRatio = 0.02;
constexpr double kMemoryAllowance = 1.5e9;
constexpr std::size_t kRate = 16000;
constexpr std::size_t kRecordingSamples = 3600 * kRate;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "diarization_bench: " << message << "\n";
  std::exit(1);
}

void run(const std::string& executable, const std::vector<std::string>& arguments) {
  ProcessSpec command;
  command.executable = executable;
  command.arguments = arguments;
  command.standardOutput.mode = OutputMode::discard;
  ProcessResult result;
  try {
    result = runProcess(command);
  } catch (const std::exception& error) {
    fail(executable + " failed (" + error.what() + "); install it (apt-get install " + executable + ")");
  }
  if (!result.exit.succeeded()) fail(executable + " failed: " + result.standardErrorTail);
}

// A few minutes of one voice reading, as 16 kHz mono samples.
std::vector<float> reading(const fs::path& folder, const std::string& voice) {
  static const char* const text =
      "The meeting started a little late because the projector would not turn on. Everyone agreed that the second "
      "draft reads much better than the first one. Please send the updated figures to the finance team before "
      "Thursday afternoon. We walked along the river until the rain finally forced us back inside. The new library "
      "opens at nine in the morning and closes at eight at night. She explained the plan slowly, twice, so that "
      "nobody could misunderstand it. A small boat drifted past the harbour wall while the gulls circled overhead.";
  const fs::path wav = folder / (voice + ".wav"), raw = folder / (voice + ".f32");
  run("espeak-ng", {"-v", voice, "-w", wav.string(), std::string(text) + " " + text + " " + text});
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", wav.string(), "-ac", "1", "-ar", "16000", "-f", "f32le",
                 raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Turns of 4 to 12 s, the voices alternating, 0.5 to 1.5 s apart, for one hour.
fs::path recording() {
  const fs::path folder = ZAREVE_BENCH_MEDIA_DIR;
  const fs::path file = folder / "two-voices-hour.wav";
  if (fs::exists(file)) return file;
  fs::create_directories(folder);
  const std::vector<std::vector<float>> voices = {reading(folder, "en-us"), reading(folder, "en+f4")};
  const fs::path raw = folder / (Uuid::random().text() + ".f32");
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<std::size_t> position(2, 0);
    std::size_t written = 0;
    for (std::size_t turn = 0; written < kRecordingSamples; ++turn) {
      const auto& voice = voices[turn % 2];
      std::size_t length = std::min((4 + turn * 7 % 9) * kRate, kRecordingSamples - written);
      for (std::size_t i = 0; i < length; ++i) {
        float sample = voice[(position[turn % 2] + i) % voice.size()];
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
      position[turn % 2] += length;
      written += length;
      std::size_t gap = std::min(kRate / 2 + turn * 3 % 5 * kRate / 4, kRecordingSamples - written);
      std::vector<float> silence(gap, 0.0f);
      out.write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(gap * sizeof(float)));
      written += gap;
    }
  }
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "16000", "-ac", "1", "-i", raw.string(),
                 "-c:a", "pcm_f32le", "-rf64", "auto", file.string()});
  fs::remove(raw);
  return file;
}

// One natural conversation diarized once: its DER beside its real-time ratio.
void naturalConversation(LocalDiarizer& diarizer) {
  if (!testing::recorded_voices::findCachedVoices()) {
    fail("the recorded voices are missing; run scripts/setup.sh --real-voices");
  }
  const auto& plan = testing::tuningConversations().back();  // the ten-minute one
  testing::ScratchFolder folder{"diarization-bench"};
  testing::NaturalDialogue dialogue;
  try {
    dialogue = testing::naturalDialogue(folder, plan);
  } catch (const std::exception& error) {
    fail(error.what());
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result = diarizer.diarize(dialogue.audio, std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto report = DiarizationScorer(0.5).score(dialogue.reference, result.turns);
  const auto speakers = static_cast<std::int64_t>(plan.voices.size());
  std::printf("natural conversation %s (%s s): %s of %s speakers found, %s, diarized in %s of audio length\n",
              plan.name.c_str(), formatFixed(plan.seconds, 0).c_str(),
              formatInteger(report.hypothesisSpeakerCount).c_str(), formatInteger(speakers).c_str(),
              report.summary().c_str(), formatFixed(seconds / plan.seconds, 4).c_str());
}

}  // namespace

int main() {
  const fs::path audio = recording();
  LocalDiarizer diarizer(
      DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
      Locations::privateTemporary());
  diarizer.warmup();
  const auto start = std::chrono::steady_clock::now();
  const auto result = diarizer.diarize(audio, std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ratio = seconds / (static_cast<double>(kRecordingSamples) / kRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
  const double modelBytes = 0;  // the classical models have no file
  std::printf("diarized 3600 s in %s s (%s turns): %s of audio length (target %s, %s of target)\n",
              formatFixed(seconds, 1).c_str(), formatInteger(static_cast<std::int64_t>(result.turns.size())).c_str(),
              formatFixed(ratio, 4).c_str(), formatShortest(kTargetRatio).c_str(),
              formatFixed(ratio / kTargetRatio, 2).c_str());
  std::printf("peak resident memory %s of %s allowed (models %s + 1.5 GB)\n",
              formatFileSize(static_cast<std::int64_t>(peakBytes)).c_str(),
              formatFileSize(static_cast<std::int64_t>(modelBytes + kMemoryAllowance)).c_str(),
              formatFileSize(static_cast<std::int64_t>(modelBytes)).c_str());
  naturalConversation(diarizer);
  return 0;
}
