// How the classical diarizer's constants do on voices they were not fitted
// to, every way the diarizer is asked. Every conversation of
// testsupport/diarization_voice_split.h, those of the tuning voices (among
// them those that replay one prompt of each voice for minutes) and those of
// the held-out voices, is made once and diarized with the production
// constants; so are the tuning conversations of two minutes or more in 40 s
// windows, and the recorded dialogues of tuning voices
// (testsupport/recorded_dialogues.h) whole and in 40 s windows, as their
// tests ask. The program prints each one's speakers found, DER and the DER of
// calling its speech one speaker (collar 0.25 s on each side), then per set
// the mean DER, how many have the right speaker count and how many are worse
// than one speaker.
//
//   diarization_sweep [--threads N] [--only PART-OF-NAME] [--at-most SECONDS]
//                     [--plans FILE] [--sweep] [--constant NAME]... [--wide] [--factors F,F...]
//                     [--set NAME=VALUE]...
//                     [--replays-apart] [--relevance FRAMES] [--whole-only]
//
// --whole-only leaves out the 40 s windows and the recorded dialogues.
// --sweep then moves each main constant of the speaker count by -20 % and
// +20 % (--wide: from half to twice; --factors: by the factors listed) and
// prints a table row per value with each set's mean DER, right speaker
// counts and conversations worse than one speaker; --constant sweeps only the constants named (and does not diarize
// with the production values first). --plans diarizes the conversations of
// a file instead, one a line: name, seconds, seed, "tuning" or "held-out",
// then its voices. --at-most leaves out the conversations longer than that.
// --replays-apart measures the voices' gains with the copies of a replayed
// stretch split between the halves like any other sound, and --relevance
// with that relevance of the voices' models (SpanSpeakerSettings::gainMixture),
// for the production values and for every value swept. --set NAME=VALUE
// starts from that value of a main constant instead of the production one.
//
// Voice activity uses the product's own lookup ($DEDAVA_SILERO_VAD_MODEL, or
// the weights scripts/setup.sh installs); the recorded voices are those of
// scripts/setup.sh --real-voices ($ZAREVE_REAL_VOICES_DIR, or where that
// script keeps them for this user).

#include "foundation/format.h"
#include "speakers/local_diarizer.h"
#include "speakers/speaker_embedder.h"
#include "speechkit/classical_speaker_activity.h"
#include "speechkit/span_speaker_settings.h"
#include "speechkit/voice_activity.h"
#include "testsupport/diarization_voice_split.h"
#include "testsupport/natural_dialogues.h"
#include "testsupport/recorded_dialogues.h"
#include "testsupport/scratch_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace dedava;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "diarization_sweep: " << message << "\n";
  std::exit(1);
}

// The sets a conversation is counted in, in the order they are printed.
enum class Set { tuning, tuningInWindows, recorded, recordedInWindows, heldOut };
constexpr const char* setNames[] = {"tuning", "tuning, 40 s windows", "recorded", "recorded, 40 s windows", "held-out"};

struct Conversation {
  Conversation(dedava::testing::ConversationPlan plan, Set set, double windowSeconds = 0,
               std::optional<dedava::testing::DialoguePlan> recorded = std::nullopt)
      : plan(std::move(plan)), set(set), windowSeconds(windowSeconds), recorded(std::move(recorded)) {}
  dedava::testing::ConversationPlan plan;
  Set set = Set::tuning;
  double windowSeconds = 0;  // 0: the production windows
  std::optional<dedava::testing::DialoguePlan> recorded;  // a recorded dialogue rather than a natural conversation
  dedava::testing::NaturalDialogue dialogue;
};

// The windows a conversation is asked in, beside its set.
constexpr double askedWindowSeconds = 40;

struct SetSummary {
  double derSum = 0;
  int count = 0;
  int rightCount = 0;
  int worseThanOne = 0;
  std::string worse;  // the conversations worse than one speaker
  std::string text() const {
    return formatFixed(count ? derSum / count : 0, 2) + "%, " + std::to_string(rightCount) + " of " +
           std::to_string(count) + ", " + std::to_string(worseThanOne) + (worse.empty() ? "" : " (" + worse.substr(1) + ")");
  }
};

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  std::string only;
  bool isSweep = false;
  std::string plansFile;
  double mostSeconds = 1e9;
  bool isWholeOnly = false;
  std::set<std::string> chosenConstants;  // none: all
  std::vector<double> factors = {0.8, 1.0, 1.2};
  SpanSpeakerSettings production;
  std::vector<std::pair<std::string, double>> setValues;  // --set, applied to the production values
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument == "--plans" && i + 1 < argc) {
      plansFile = argv[++i];
    } else if (argument == "--constant" && i + 1 < argc) {
      chosenConstants.insert(argv[++i]);
      isSweep = true;
    } else if (argument == "--at-most" && i + 1 < argc) {
      mostSeconds = std::atof(argv[++i]);
    } else if (argument == "--set" && i + 1 < argc) {
      const std::string assignment = argv[++i];
      const auto equals = assignment.find('=');
      if (equals == std::string::npos) fail("--set wants NAME=VALUE, not " + assignment);
      setValues.emplace_back(assignment.substr(0, equals), std::atof(assignment.c_str() + equals + 1));
    } else if (argument == "--whole-only") {
      isWholeOnly = true;
    } else if (argument == "--sweep") {
      isSweep = true;
    } else if (argument == "--wide") {
      factors = {0.5, 0.8, 1.0, 1.2, 1.5, 2.0};
    } else if (argument == "--factors" && i + 1 < argc) {
      factors.clear();
      std::istringstream list(argv[++i]);
      for (std::string factor; std::getline(list, factor, ',');) factors.push_back(std::atof(factor.c_str()));
    } else if (argument == "--replays-apart") {
      production.gainMixture.replays = VoiceMixture::Replays::likeAnySound;
    } else if (argument == "--relevance" && i + 1 < argc) {
      production.gainMixture.relevanceFrames = std::atof(argv[++i]);
    } else {
      fail("usage: diarization_sweep [--threads N] [--only PART-OF-NAME] [--at-most SECONDS] [--plans FILE] "
           "[--sweep] [--constant NAME]... [--wide] [--factors F,F...] [--set NAME=VALUE]... [--replays-apart] "
           "[--relevance FRAMES] [--whole-only]");
    }
  }
  // The main constants of the speaker count, which --set changes and --sweep moves.
  using Settings = SpanSpeakerSettings;
  const std::vector<std::pair<std::string, double Settings::*>> constants = {
      {"speakerGainPenalty", &Settings::speakerGainPenalty},
      {"furtherSpeakerGainFactor", &Settings::furtherSpeakerGainFactor},
      {"leastGainFrames", &Settings::leastGainFrames},
      {"speakerPenalty", &Settings::speakerPenalty},
      {"secondSpeakerPenalty", &Settings::secondSpeakerPenalty},
      {"shortSecondSpeakerPenalty", &Settings::shortSecondSpeakerPenalty},
      {"leastSpeakerShare", &Settings::leastSpeakerShare},
  };
  for (const auto& [name, value] : setValues) {
    const auto found = std::find_if(constants.begin(), constants.end(), [&](const auto& c) { return c.first == name; });
    if (found == constants.end()) fail("--set names no main constant: " + name);
    production.*(found->second) = value;
  }
  if (!dedava::testing::recorded_voices::findCachedVoices()) {
    fail("the recorded voices are missing; run scripts/setup.sh --real-voices");
  }
  dedava::testing::ScratchFolder folder{"diarization-sweep"};
  std::vector<Conversation> conversations;
  auto isChosen = [&](const std::string& name, double seconds) {
    return seconds <= mostSeconds && (only.empty() || name.find(only) != std::string::npos);
  };
  auto add = [&](const std::vector<dedava::testing::ConversationPlan>& plans, bool isHeldOut) {
    for (const auto& plan : plans) {
      if (isChosen(plan.name, plan.seconds)) conversations.emplace_back(plan, isHeldOut ? Set::heldOut : Set::tuning);
    }
  };
  if (plansFile.empty()) {
    add(dedava::testing::heldOutConversations(), true);
    add(dedava::testing::tuningConversations(), false);
    add(dedava::testing::oneVoiceTuningConversations(), false);
    add(dedava::testing::replayingTuningConversations(), false);
    if (!isWholeOnly) {
      // The natural suite asks its conversations in 40 s windows too (shorter ones are one window).
      for (const auto& plan : dedava::testing::tuningConversations()) {
        if (plan.seconds > askedWindowSeconds && isChosen(plan.name, plan.seconds)) {
          conversations.emplace_back(plan, Set::tuningInWindows, askedWindowSeconds);
        }
      }
      auto addRecorded = [&](const dedava::testing::DialoguePlan& recorded, Set set, double windowSeconds) {
        if (!isChosen(recorded.name, recorded.leastSeconds)) return;
        dedava::testing::ConversationPlan plan{recorded.name, recorded.voices, recorded.leastSeconds, recorded.seed};
        conversations.emplace_back(plan, set, windowSeconds, recorded);
      };
      for (const auto& recorded : dedava::testing::recordedTuningDialogues()) {
        addRecorded(recorded, Set::recorded, 0);
        addRecorded(recorded, Set::recordedInWindows, askedWindowSeconds);
      }
      addRecorded(dedava::testing::recordedWindowsDialogue(), Set::recordedInWindows, 60);
    }
  } else {
    // One conversation a line: name, seconds, seed, "tuning" or "held-out", its voices.
    std::ifstream lines(plansFile);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      dedava::testing::ConversationPlan plan;
      std::string set, voice;
      if (!(fields >> plan.name >> plan.seconds >> plan.seed >> set)) continue;
      while (fields >> voice) plan.voices.push_back(voice);
      add({plan}, set == "held-out");
    }
  }

  // The conversations are made once, as each is first diarized.
  auto summarize = [&](const SpanSpeakerSettings& settings, bool isPrinted) {
    auto diarizerFor = [&](double windowSeconds) {
      auto tuning = DiarizationTuning::production();
      if (windowSeconds > 0) tuning.windowSeconds = windowSeconds;
      auto diarizer = std::make_unique<LocalDiarizer>(
          tuning,
          [settings](const std::stop_token&) {
            return LocalDiarizer::Models{makeClassicalSpeakerActivity(makeDefaultVoiceActivityDetector(), settings),
                                         std::make_shared<const SpeakerEmbedder>(), ActivityAnalysis::classicalSpans};
          },
          folder.path());
      diarizer->setThreadBudget(threads);
      return diarizer;
    };
    std::map<double, std::unique_ptr<LocalDiarizer>> diarizers;  // by window length
    std::map<Set, SetSummary> summaries;
    for (auto& conversation : conversations) {
      if (conversation.dialogue.audio.empty()) {
        try {
          if (conversation.recorded) {
            const auto recorded = dedava::testing::recordedDialogue(folder, *conversation.recorded);
            if (recorded.audio.empty() || !std::filesystem::exists(recorded.audio)) {
              fail("the recorded dialogue " + conversation.plan.name + " could not be made");
            }
            conversation.dialogue.audio = recorded.audio;
            conversation.dialogue.reference = recorded.reference;
            conversation.dialogue.seconds = recorded.seconds;
          } else {
            conversation.dialogue = dedava::testing::naturalDialogue(folder, conversation.plan);
          }
        } catch (const std::exception& error) {
          fail(error.what());
        }
      }
      auto& diarizer = diarizers[conversation.windowSeconds];
      if (!diarizer) diarizer = diarizerFor(conversation.windowSeconds);
      const auto start = std::chrono::steady_clock::now();
      const auto result = diarizer->diarize(conversation.dialogue.audio, std::nullopt);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto score = dedava::testing::scoreConversation(conversation.plan, conversation.dialogue, result.turns);
      auto& summary = summaries[conversation.set];
      summary.derSum += score.derPercent;
      ++summary.count;
      summary.rightCount += score.hasRightCount() ? 1 : 0;
      summary.worseThanOne += score.isWorseThanOneSpeaker() ? 1 : 0;
      if (score.isWorseThanOneSpeaker()) summary.worse += " " + conversation.plan.name;
      if (!isPrinted) continue;
      std::printf("%-22s %-36s %4s s  speakers %zu of %zu  DER %6.2f%%  one speaker %6.2f%%%s  (%.1f s)\n",
                  setNames[static_cast<int>(conversation.set)], conversation.plan.name.c_str(),
                  formatFixed(conversation.plan.seconds, 0).c_str(), score.speakers, score.expected, score.derPercent,
                  score.oneSpeakerPercent, score.isWorseThanOneSpeaker() ? "  WORSE" : "", seconds);
      std::fflush(stdout);
    }
    return summaries;
  };

  std::map<Set, SetSummary> summaries;
  if (chosenConstants.empty()) {
    summaries = summarize(production, true);
    for (const auto& [set, summary] : summaries) {
      std::printf("%s: %s\n", setNames[static_cast<int>(set)], summary.text().c_str());
    }
  }
  if (!isSweep) return 0;

  // Each main constant moved alone, the others at their production values.
  // The sets the conversations fill, each a column: mean DER, right count, worse than one speaker.
  std::set<Set> sets;
  for (const auto& conversation : conversations) sets.insert(conversation.set);
  std::printf("\n| constant | value |");
  for (Set set : sets) std::printf(" %s |", setNames[static_cast<int>(set)]);
  std::printf("\n|---|---|");
  for (std::size_t i = 0; i < sets.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const auto& [name, field] : constants) {
    if (!chosenConstants.empty() && !chosenConstants.contains(name)) continue;
    for (double factor : factors) {
      if (factor == 1.0 && summaries.empty()) continue;
      Settings settings = production;
      settings.*field = production.*field * factor;
      auto moved = factor == 1.0 ? summaries : summarize(settings, false);
      std::printf("| %s | %s (x%s) |", name.c_str(), formatFixed(settings.*field, 2).c_str(),
                  formatShortest(factor).c_str());
      for (Set set : sets) std::printf(" %s |", moved[set].text().c_str());
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
