// Conversations of recorded human voices on one telephone line, put together
// at test time so that the reference turns are exact. Unlike the prompt
// dialogues of recorded_dialogues.h, the speakers take turns the way people
// do: turns of 0.5 to 6 s, short backchannels ("yes", "mm") cut from the
// prompts while the other one talks, about an eighth of the speech
// overlapped and pauses of up to a second. Every phrase is brought to the
// same loudness and the mix then passes one chain (band-limited to 300-3400
// Hz, 8 kHz, G.711 mu-law, one noise floor), so nothing but the voice tells
// the speakers apart. The audio is kept as a 16-bit WAV of the decoded
// mu-law samples, with its reference RTTM beside it.
//
// A voice is a folder of the recorded voices ("carlo-8k") or one long
// recording in such a folder ("codec2-8k/vk5qi.wav"); each file is split at
// its pauses into phrases. No gtest here, so the diarization benchmark uses
// the same conversations; failures throw std::runtime_error.
#pragma once

#include "foundation/process.h"
#include "speakers/rttm.h"
#include "testsupport/recorded_voices.h"
#include "testsupport/scratch_folder.h"
#include "transcription/speaker_turn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::testing {

struct ConversationPlan {
  std::string name;                 // file stem of the dialogue
  std::vector<std::string> voices;  // two or three voices
  double seconds = 120;             // the dialogue's exact length
  std::uint64_t seed = 1;
  // When given, the voices take exactly these turns in order (voice 0, 1,
  // ... and round again), 0.4 s apart, with no backchannel and no overlap:
  // {6, 6, 8} is one speaker, then the other, then the first coming back.
  std::vector<double> turnSeconds = {};
};

inline void PrintTo(const ConversationPlan& plan, std::ostream* out) { *out << plan.name; }

struct ConversationTurn {
  enum class Kind { turn, backchannel };
  Kind kind = Kind::turn;
  std::string speaker;
  double start = 0;
  double end = 0;
};

struct NaturalDialogue {
  std::filesystem::path audio;              // 8 kHz mono 16-bit WAV
  std::filesystem::path referenceRttm;      // beside the audio, file ID = plan name
  std::vector<SpeakerTurn> reference;       // one entry per phrase, speaker = voice label
  std::vector<ConversationTurn> turns;      // the turns and backchannels as planned
  double seconds = 0;
  double speechSeconds = 0;                 // where at least one voice speaks
  double overlappedSeconds = 0;             // where two or more speak
};

namespace natural_detail {

constexpr int kRate = 8000;
constexpr int kFrame = kRate / 50;          // 20 ms
constexpr double kPhraseLoudness = 0.08;    // RMS of a phrase's voiced frames
constexpr double kNoiseLevel = 0.002;       // RMS of the line's noise floor
constexpr double kOverlapTarget = 0.125;    // share of speech spoken by two

// The reference label of a voice: its folder, or the stem of its one file.
inline std::string voiceLabel(const std::string& voice) {
  return voice.find('/') == std::string::npos ? voice : std::filesystem::path(voice).stem().string();
}

inline std::vector<std::filesystem::path> voiceFiles(const std::string& voice) {
  const auto file = recorded_voices::voicesRoot() / voice;
  if (std::filesystem::is_regular_file(file)) return {file};
  return recorded_voices::promptFiles(voice);
}

// The file's speech split where it pauses for 0.2 s or more, each phrase of
// at least 0.3 s scaled to the common loudness.
inline std::vector<std::vector<float>> phrasesOf(const std::vector<float>& samples) {
  const std::size_t frames = samples.size() / kFrame;
  std::vector<double> level(frames);
  double loudest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int i = 0; i < kFrame; ++i) sum += samples[f * kFrame + i] * samples[f * kFrame + i];
    level[f] = std::sqrt(sum / kFrame);
    loudest = std::max(loudest, level[f]);
  }
  const double quiet = loudest * 0.05;
  std::vector<std::vector<float>> phrases;
  auto keep = [&](std::size_t from, std::size_t to) {  // frames [from, to)
    if ((to - from) * kFrame < static_cast<std::size_t>(0.3 * kRate)) return;
    double sum = 0;
    std::size_t voiced = 0;
    for (std::size_t f = from; f < to; ++f) {
      if (level[f] < quiet) continue;
      sum += level[f] * level[f];
      ++voiced;
    }
    if (voiced == 0) return;
    const double gain = kPhraseLoudness / std::sqrt(sum / static_cast<double>(voiced));
    std::vector<float> phrase(samples.begin() + static_cast<std::ptrdiff_t>(from * kFrame),
                              samples.begin() + static_cast<std::ptrdiff_t>(to * kFrame));
    for (float& s : phrase) s = static_cast<float>(s * gain);
    phrases.push_back(std::move(phrase));
  };
  std::size_t start = 0, quietRun = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    quietRun = level[f] < quiet ? quietRun + 1 : 0;
    if (quietRun == 10) keep(start, f - 9);
    if (quietRun >= 10) start = f + 1;
  }
  keep(start, frames);
  return phrases;
}

// The phrases of one file, split once per test process. Conversations may be
// put together on several threads at once: a file is split outside the lock,
// and the first split kept is the one every thread reads (each is the same).
inline const std::vector<std::vector<float>>& cachedPhrases(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::vector<std::vector<float>>> cache;
  {
    const std::lock_guard lock(mutex);
    if (const auto found = cache.find(file); found != cache.end()) return found->second;
  }
  auto phrases = phrasesOf(recorded_voices::promptSamples(file, kRate));
  const std::lock_guard lock(mutex);
  return cache.emplace(file, std::move(phrases)).first->second;
}

// One voice's phrases in a seeded order of its files, endlessly repeated.
class PhraseSource {
 public:
  PhraseSource(std::vector<std::filesystem::path> files, recorded_voices::Sequence& sequence)
      : files_(std::move(files)) {
    for (std::size_t i = files_.size(); i > 1; --i) std::swap(files_[i - 1], files_[sequence.below(i)]);
  }

  bool empty() const { return files_.empty(); }

  std::vector<float> next() {
    for (std::size_t tries = 0; tries <= files_.size() * 2; ++tries) {
      const auto& phrases = cachedPhrases(files_[file_ % files_.size()]);
      if (phrase_ < phrases.size()) return phrases[phrase_++];
      ++file_;
      phrase_ = 0;
    }
    return {};
  }

 private:
  std::vector<std::filesystem::path> files_;
  std::size_t file_ = 0;
  std::size_t phrase_ = 0;
};

// Cut to at most `length` samples with 10 ms ramps at both ends, so a cut
// word does not click.
inline void cutWithRamps(std::vector<float>& samples, std::size_t length) {
  samples.resize(std::min(samples.size(), length));
  const std::size_t ramp = std::min<std::size_t>(kRate / 100, samples.size() / 2);
  for (std::size_t i = 0; i < ramp; ++i) {
    const float gain = static_cast<float>(i) / static_cast<float>(ramp);
    samples[i] *= gain;
    samples[samples.size() - 1 - i] *= gain;
  }
}

inline void runFfmpeg(const std::vector<std::string>& arguments, const std::string& what) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-v", "error", "-y"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  auto run = runProcess(spec);
  if (!run.exit.succeeded()) {
    throw std::runtime_error("ffmpeg could not " + what + " (install Debian's ffmpeg): " + run.standardErrorTail);
  }
}

// Speakers per 10 ms over the dialogue, to follow the share of overlap.
class Coverage {
 public:
  explicit Coverage(double seconds) : count_(static_cast<std::size_t>(seconds * 100) + 1, 0) {}
  void add(double start, double end) {
    for (auto i = index(start); i < index(end); ++i) ++count_[i];
  }
  double speechSeconds() const { return countWhere(1) / 100.0; }
  double overlappedSeconds() const { return countWhere(2) / 100.0; }
  double overlapShare() const {
    const double speech = speechSeconds();
    return speech > 0 ? overlappedSeconds() / speech : 0;
  }

 private:
  std::size_t index(double seconds) const {
    return std::min(count_.size(), static_cast<std::size_t>(std::max(0.0, std::round(seconds * 100))));
  }
  double countWhere(int least) const {
    return static_cast<double>(std::count_if(count_.begin(), count_.end(), [&](int c) { return c >= least; }));
  }
  std::vector<int> count_;
};

}  // namespace natural_detail

// The dialogue of the plan in the folder: "<name>.wav" and "<name>.rttm".
inline NaturalDialogue naturalDialogue(const ScratchFolder& folder, const ConversationPlan& plan) {
  using namespace natural_detail;
  NaturalDialogue dialogue;
  if (recorded_voices::voicesRoot().empty()) {
    throw std::runtime_error(
        "ZAREVE_REAL_VOICES_DIR is not set; run scripts/setup.sh --real-voices and configure again");
  }
  recorded_voices::Sequence sequence(plan.seed);
  std::vector<PhraseSource> sources;
  std::vector<std::string> labels;
  for (const auto& voice : plan.voices) {
    sources.emplace_back(voiceFiles(voice), sequence);
    labels.push_back(voiceLabel(voice));
    if (sources.back().empty()) {
      throw std::runtime_error("the recorded voice " + voice + " is missing in " +
                               recorded_voices::voicesRoot().string() + "; run scripts/setup.sh --real-voices");
    }
  }
  const auto total = static_cast<std::size_t>(plan.seconds * kRate);
  std::vector<float> mix(total, 0.0f);
  Coverage coverage(plan.seconds);
  auto seconds = [](std::size_t samples) { return static_cast<double>(samples) / kRate; };
  std::vector<std::size_t> busyUntil(plan.voices.size(), 0);  // nobody talks over themselves
  auto place = [&](std::size_t voice, std::size_t at, const std::vector<float>& speech) {
    busyUntil[voice] = at + speech.size();
    for (std::size_t i = 0; i < speech.size() && at + i < total; ++i) mix[at + i] += speech[i];
    const double start = seconds(at), end = seconds(std::min(total, at + speech.size()));
    dialogue.reference.push_back({labels[voice], start, end});
    coverage.add(start, end);
  };
  auto other = [&](std::size_t speaker) {
    const std::size_t pick = sequence.below(plan.voices.size() - 1);
    return pick >= speaker ? pick + 1 : pick;
  };
  const std::size_t tail = kRate / 2;  // quiet line at the end
  std::size_t cursor = tail;
  // A turn: phrases 0.05 to 0.25 s apart until its planned length.
  auto speakTurn = [&](std::size_t speaker, std::size_t planned) {
    const std::size_t turnStart = cursor;
    while (cursor < turnStart + planned) {
      auto phrase = sources[speaker].next();
      if (phrase.empty()) break;
      cutWithRamps(phrase, turnStart + planned - cursor);
      place(speaker, cursor, phrase);
      cursor += phrase.size();
      if (cursor < turnStart + planned) cursor += static_cast<std::size_t>(sequence.between(0.05, 0.25) * kRate);
    }
    cursor = std::min(cursor, turnStart + planned);
    dialogue.turns.push_back({ConversationTurn::Kind::turn, labels[speaker], seconds(turnStart), seconds(cursor)});
    return turnStart;
  };
  for (std::size_t turn = 0; turn < plan.turnSeconds.size() && cursor + kRate < total - tail; ++turn) {
    speakTurn(turn % plan.voices.size(),
              std::min(static_cast<std::size_t>(plan.turnSeconds[turn] * kRate), total - tail - cursor));
    cursor += static_cast<std::size_t>(0.4 * kRate);
  }
  std::size_t speaker = sequence.below(plan.voices.size());
  while (plan.turnSeconds.empty()) {
    cursor = std::max(cursor, busyUntil[speaker]);
    if (cursor + kRate >= total - tail) break;
    const std::size_t turnStart = speakTurn(
        speaker, std::min(static_cast<std::size_t>(sequence.between(0.5, 6.0) * kRate), total - tail - cursor));
    // A backchannel by another voice in the middle of a long turn.
    if (seconds(cursor - turnStart) > 2.5 && sequence.below(10) < 6) {
      const std::size_t listener = other(speaker);
      auto answer = sources[listener].next();
      cutWithRamps(answer, static_cast<std::size_t>(sequence.between(0.2, 0.8) * kRate));
      if (answer.size() >= static_cast<std::size_t>(0.2 * kRate)) {
        const double offset = sequence.between(0.8, seconds(cursor - turnStart) - 1.0);
        const auto at = std::max(busyUntil[listener], turnStart + static_cast<std::size_t>(offset * kRate));
        place(listener, at, answer);
        dialogue.turns.push_back(
            {ConversationTurn::Kind::backchannel, labels[listener], seconds(at), seconds(at + answer.size())});
      }
    }
    // The next speaker cuts in while too little of the speech so far is
    // overlapped, and otherwise waits up to a second.
    const std::size_t last = cursor - turnStart;
    if (coverage.overlapShare() < kOverlapTarget && last > static_cast<std::size_t>(1.2 * kRate)) {
      cursor -= static_cast<std::size_t>(sequence.between(0.2, std::min(0.8, seconds(last) - 1.0)) * kRate);
    } else {
      cursor += static_cast<std::size_t>(sequence.between(0.0, 1.0) * kRate);
    }
    speaker = other(speaker);
  }
  std::sort(dialogue.reference.begin(), dialogue.reference.end(),
            [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });

  // The line's noise floor (seeded, Gaussian), then the mix kept below full scale.
  double peak = 0;
  for (std::size_t i = 0; i + 1 < total; i += 2) {
    const double u = (static_cast<double>(sequence.below(1u << 30)) + 1) / (1u << 30);
    const double v = static_cast<double>(sequence.below(1u << 30)) / (1u << 30);
    const double radius = kNoiseLevel * std::sqrt(-2 * std::log(u));
    mix[i] += static_cast<float>(radius * std::cos(2 * std::numbers::pi * v));
    mix[i + 1] += static_cast<float>(radius * std::sin(2 * std::numbers::pi * v));
  }
  for (float s : mix) peak = std::max(peak, static_cast<double>(std::abs(s)));
  if (peak > 0.9) {
    for (float& s : mix) s = static_cast<float>(s * 0.9 / peak);
  }

  const auto raw = folder.path() / (plan.name + ".f32");
  const auto line = folder.path() / (plan.name + "-ulaw.wav");
  {
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mix.data()), static_cast<std::streamsize>(mix.size() * sizeof(float)));
  }
  const auto rate = std::to_string(kRate);
  runFfmpeg({"-f", "f32le", "-ar", rate, "-ac", "1", "-i", raw.string(), "-af",
             "highpass=f=300:poles=2,lowpass=f=3400:poles=2", "-ar", rate, "-c:a", "pcm_mulaw", line.string()},
            "put the dialogue on the telephone line");
  dialogue.audio = folder.path() / (plan.name + ".wav");
  runFfmpeg({"-i", line.string(), "-c:a", "pcm_s16le", dialogue.audio.string()}, "decode the telephone line");
  std::filesystem::remove(raw);
  std::filesystem::remove(line);
  dialogue.referenceRttm = folder.write(plan.name + ".rttm", RTTM::render(dialogue.reference, plan.name));
  dialogue.seconds = plan.seconds;
  dialogue.speechSeconds = coverage.speechSeconds();
  dialogue.overlappedSeconds = coverage.overlappedSeconds();
  return dialogue;
}

}  // namespace dedava::testing
