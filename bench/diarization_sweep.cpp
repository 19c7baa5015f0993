// How the classical diarizer's constants do on voices they were not fitted
// to. Every conversation of testsupport/diarization_voice_split.h, those of
// the tuning voices (among them those that replay one prompt of each voice
// for minutes) and those of the held-out voices, is made once and
// diarized with the production constants; the program prints each one's
// speakers found, DER and the DER of calling its speech one speaker (collar
// 0.25 s on each side), then per set the mean DER, how many have the right
// speaker count and how many are worse than one speaker.
//
//   diarization_sweep [--threads N] [--only PART-OF-NAME] [--at-most SECONDS]
//                     [--plans FILE] [--sweep] [--constant NAME]... [--wide]
//                     [--replays-together] [--relevance FRAMES]
//
// --sweep then moves each main constant of the speaker count by -20 % and
// +20 % (--wide: from half to twice) and prints a table row per value with
// each set's mean DER, right speaker counts and conversations worse than one
// speaker; --constant sweeps only the constants named (and does not diarize
// with the production values first). --plans diarizes the conversations of
// a file instead, one a line: name, seconds, seed, "tuning" or "held-out",
// then its voices. --at-most leaves out the conversations longer than that.
// --replays-together measures the voices' gains with every copy of a
// replayed stretch kept in one half, and --relevance with that relevance
// of the voices' models (SpanSpeakerSettings::gainMixture), for the
// production values and for every value swept.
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
#include "testsupport/scratch_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace dedava;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "diarization_sweep: " << message << "\n";
  std::exit(1);
}

struct Conversation {
  testing::ConversationPlan plan;
  bool isHeldOut = false;
  testing::NaturalDialogue dialogue;
};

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
  std::set<std::string> chosenConstants;  // none: all
  std::vector<double> factors = {0.8, 1.0, 1.2};
  SpanSpeakerSettings production;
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
    } else if (argument == "--sweep") {
      isSweep = true;
    } else if (argument == "--wide") {
      factors = {0.5, 0.8, 1.0, 1.2, 1.5, 2.0};
    } else if (argument == "--replays-together") {
      production.gainMixture.replays = VoiceMixture::Replays::keptTogether;
    } else if (argument == "--relevance" && i + 1 < argc) {
      production.gainMixture.relevanceFrames = std::atof(argv[++i]);
    } else {
      fail("usage: diarization_sweep [--threads N] [--only PART-OF-NAME] [--at-most SECONDS] [--plans FILE] "
           "[--sweep] [--constant NAME]... [--wide] [--replays-together] [--relevance FRAMES]");
    }
  }
  if (!testing::recorded_voices::findCachedVoices()) {
    fail("the recorded voices are missing; run scripts/setup.sh --real-voices");
  }
  testing::ScratchFolder folder{"diarization-sweep"};
  std::vector<Conversation> conversations;
  auto add = [&](const std::vector<testing::ConversationPlan>& plans, bool isHeldOut) {
    for (const auto& plan : plans) {
      if (plan.seconds > mostSeconds) continue;
      if (only.empty() || plan.name.find(only) != std::string::npos) conversations.push_back({plan, isHeldOut, {}});
    }
  };
  if (plansFile.empty()) {
    add(testing::heldOutConversations(), true);
    add(testing::tuningConversations(), false);
    add(testing::oneVoiceTuningConversations(), false);
    add(testing::replayingTuningConversations(), false);
  } else {
    // One conversation a line: name, seconds, seed, "tuning" or "held-out", its voices.
    std::ifstream lines(plansFile);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      testing::ConversationPlan plan;
      std::string set, voice;
      if (!(fields >> plan.name >> plan.seconds >> plan.seed >> set)) continue;
      while (fields >> voice) plan.voices.push_back(voice);
      add({plan}, set == "held-out");
    }
  }

  // The conversations are made once, as each is first diarized.
  auto summarize = [&](const SpanSpeakerSettings& settings, bool isPrinted) {
    LocalDiarizer diarizer(
        DiarizationTuning::production(),
        [settings](const std::stop_token&) {
          return LocalDiarizer::Models{makeClassicalSpeakerActivity(makeDefaultVoiceActivityDetector(), settings),
                                       std::make_shared<const SpeakerEmbedder>()};
        },
        folder.path());
    diarizer.setThreadBudget(threads);
    std::map<bool, SetSummary> summaries;
    for (auto& conversation : conversations) {
      if (conversation.dialogue.audio.empty()) {
        try {
          conversation.dialogue = testing::naturalDialogue(folder, conversation.plan);
        } catch (const std::exception& error) {
          fail(error.what());
        }
      }
      const auto start = std::chrono::steady_clock::now();
      const auto result = diarizer.diarize(conversation.dialogue.audio, std::nullopt);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto score = testing::scoreConversation(conversation.plan, conversation.dialogue, result.turns);
      auto& summary = summaries[conversation.isHeldOut];
      summary.derSum += score.derPercent;
      ++summary.count;
      summary.rightCount += score.hasRightCount() ? 1 : 0;
      summary.worseThanOne += score.isWorseThanOneSpeaker() ? 1 : 0;
      if (score.isWorseThanOneSpeaker()) summary.worse += " " + conversation.plan.name;
      if (!isPrinted) continue;
      std::printf("%-8s %-36s %4s s  speakers %zu of %zu  DER %6.2f%%  one speaker %6.2f%%%s  (%.1f s)\n",
                  conversation.isHeldOut ? "held-out" : "tuning", conversation.plan.name.c_str(),
                  formatFixed(conversation.plan.seconds, 0).c_str(), score.speakers, score.expected, score.derPercent,
                  score.oneSpeakerPercent, score.isWorseThanOneSpeaker() ? "  WORSE" : "", seconds);
      std::fflush(stdout);
    }
    return summaries;
  };

  std::map<bool, SetSummary> summaries;
  if (chosenConstants.empty()) {
    summaries = summarize(production, true);
    std::printf("tuning:   %s\nheld-out: %s\n", summaries[false].text().c_str(), summaries[true].text().c_str());
  }
  if (!isSweep) return 0;

  // Each main constant moved alone, the others at their production values.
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
  std::printf("\n| constant | value | tuning: mean DER, right count, worse than one | held-out: mean DER, right count, "
              "worse than one |\n|---|---|---|---|\n");
  for (const auto& [name, field] : constants) {
    if (!chosenConstants.empty() && !chosenConstants.contains(name)) continue;
    for (double factor : factors) {
      if (factor == 1.0 && summaries.empty()) continue;
      Settings settings = production;
      settings.*field = production.*field * factor;
      auto moved = factor == 1.0 ? summaries : summarize(settings, false);
      std::printf("| %s | %s (x%s) | %s | %s |\n", name.c_str(), formatFixed(settings.*field, 2).c_str(),
                  formatShortest(factor).c_str(), moved[false].text().c_str(), moved[true].text().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
