// Dialogues of recorded human voices, put together at test time so that the
// reference turns are exact. The voices are prompts that scripts/setup.sh
// takes from Debian packages into one folder per speaker ("allison-8k",
// "carlo-16k", ...); the folder named by ZAREVE_REAL_VOICES_DIR holds them.
// A dialogue has one sample rate, the voices' own (8 kHz telephone band or
// 16 kHz), and is written as a 16-bit WAV at that rate, as a recorder would.
#pragma once

#include "foundation/process.h"
#include "testsupport/recorded_voices.h"
#include "testsupport/scratch_folder.h"
#include "transcription/speaker_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace dedava::testing {

struct DialoguePlan {
  std::string name;                 // file stem of the dialogue
  std::vector<std::string> voices;  // voice folders, all of one sample rate
  int sampleRate = 8000;
  double leastSeconds = 120;        // turns are added until the dialogue is this long
  int overlapEvery = 0;             // every n-th turn starts before the last one ends (0: never)
  double overlapSeconds = 0.8;
  std::uint64_t seed = 1;
};

// Test names and failure messages show a plan by its name.
inline void PrintTo(const DialoguePlan& plan, std::ostream* out) { *out << plan.name; }

// The recorded dialogues the diarizer is tested on, all of tuning voices
// (testsupport/diarization_voice_split.h), two minutes or more: a woman and
// a man, two women and three speakers on the telephone band, two women and
// two men at 16 kHz; the tests diarize them whole, told the count and in
// 40 s windows.
inline const std::vector<DialoguePlan>& recordedTuningDialogues() {
  static const std::vector<DialoguePlan> plans = {
      {"telephone_woman_man", {"allison-8k", "carlo-8k"}, 8000, 150, 5, 0.8, 11},
      {"telephone_two_women", {"june-8k", "ivrvoice-ru-8k"}, 8000, 150, 6, 0.8, 12},
      {"telephone_three", {"allison-8k", "june-8k", "carlo-8k"}, 8000, 180, 7, 0.8, 13},
      {"wideband_two_women", {"allison-16k", "june-16k"}, 16000, 150, 6, 0.8, 14},
      {"wideband_two_men", {"carlo-16k", "librivox-16k"}, 16000, 120, 0, 0.8, 15},
  };
  return plans;
}

// A dialogue of three 60 s windows, diarized in 60 s windows: each voice
// keeps its speaker across the window edges.
inline const DialoguePlan& recordedWindowsDialogue() {
  static const DialoguePlan plan = {"windows_60s", {"allison-8k", "carlo-8k"}, 8000, 150, 5, 0.8, 21};
  return plan;
}

struct RecordedDialogue {
  std::filesystem::path audio;
  std::vector<SpeakerTurn> reference;  // one entry per prompt, speaker = voice folder
  double seconds = 0;
};

namespace recorded_detail = recorded_voices;

// Turns of one to three prompts (0.25 s apart) by the plan's voices, the
// next speaker chosen at random among the others, 0.4 to 1.2 s of pause
// between turns unless the turn overlaps the last one.
inline RecordedDialogue recordedDialogue(const ScratchFolder& folder, const DialoguePlan& plan) {
  using namespace recorded_detail;
  RecordedDialogue dialogue;
  if (voicesRoot().empty()) {
    ADD_FAILURE() << "ZAREVE_REAL_VOICES_DIR is not set; run scripts/setup.sh --real-voices and configure again";
    return dialogue;
  }
  Sequence sequence(plan.seed);
  std::vector<std::vector<std::filesystem::path>> prompts;
  for (const auto& voice : plan.voices) {
    auto files = promptFiles(voice);
    if (files.empty()) {
      ADD_FAILURE() << "the recorded voice " << voice << " is missing in " << voicesRoot()
                    << "; run scripts/setup.sh --real-voices";
      return dialogue;
    }
    for (std::size_t i = files.size(); i > 1; --i) std::swap(files[i - 1], files[sequence.below(i)]);
    prompts.push_back(std::move(files));
  }
  const auto rate = static_cast<double>(plan.sampleRate);
  std::vector<std::size_t> used(plan.voices.size(), 0);
  // The next prompt of a voice that lasts at least a second, in its shuffled order.
  auto nextPrompt = [&](std::size_t v) {
    for (std::size_t tries = 0; tries < prompts[v].size(); ++tries) {
      const auto& file = prompts[v][used[v]++ % prompts[v].size()];
      auto samples = promptSamples(file, plan.sampleRate);
      if (samples.size() >= static_cast<std::size_t>(rate)) return samples;
    }
    return std::vector<float>{};
  };

  std::vector<float> all(static_cast<std::size_t>(rate), 0.0f);
  std::size_t speaker = sequence.below(plan.voices.size());
  for (int turn = 0; static_cast<double>(all.size()) / rate < plan.leastSeconds; ++turn) {
    if (turn > 0) {
      std::size_t other = sequence.below(plan.voices.size() - 1);
      speaker = other >= speaker ? other + 1 : other;
    }
    std::size_t cursor = all.size();
    const bool overlaps = turn > 0 && plan.overlapEvery > 0 && turn % plan.overlapEvery == 0;
    if (overlaps) {
      cursor -= std::min(all.size(), static_cast<std::size_t>(plan.overlapSeconds * rate));
    } else if (turn > 0) {
      cursor += static_cast<std::size_t>(sequence.between(0.4, 1.2) * rate);
    }
    const std::size_t promptCount = 1 + sequence.below(3);
    for (std::size_t p = 0; p < promptCount; ++p) {
      auto speech = nextPrompt(speaker);
      if (speech.empty()) break;
      if (all.size() < cursor + speech.size()) all.resize(cursor + speech.size(), 0.0f);
      for (std::size_t i = 0; i < speech.size(); ++i) all[cursor + i] += speech[i];
      dialogue.reference.push_back({plan.voices[speaker], static_cast<double>(cursor) / rate,
                                    static_cast<double>(cursor + speech.size()) / rate});
      cursor += speech.size() + static_cast<std::size_t>(0.25 * rate);
    }
  }
  all.resize(all.size() + static_cast<std::size_t>(rate), 0.0f);
  for (float& s : all) s = std::clamp(s, -1.0f, 1.0f);
  std::sort(dialogue.reference.begin(), dialogue.reference.end(),
            [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });

  const auto raw = folder.path() / (plan.name + ".f32");
  {
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size() * sizeof(float)));
  }
  dialogue.audio = folder.path() / (plan.name + ".wav");
  ProcessSpec encode;
  encode.executable = "ffmpeg";
  encode.arguments = {"-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", std::to_string(plan.sampleRate),
                      "-ac", "1", "-i", raw.string(), "-c:a", "pcm_s16le", dialogue.audio.string()};
  auto run = runProcess(encode);
  EXPECT_TRUE(run.exit.succeeded()) << "ffmpeg could not write the dialogue: " << run.standardErrorTail;
  std::filesystem::remove(raw);
  dialogue.seconds = static_cast<double>(all.size()) / rate;
  return dialogue;
}

}  // namespace dedava::testing
