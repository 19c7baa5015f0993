// How the classical diarizer's constants do on voices they were not fitted
// to. Every conversation of testsupport/diarization_voice_split.h, those of
// the tuning voices and those of the held-out voices, is made once and
// diarized with the production constants; the program prints each one's
// speakers found, DER and the DER of calling its speech one speaker (collar
// 0.25 s on each side), then per set the mean DER, how many have the right
// speaker count and how many are worse than one speaker.
//
//   diarization_sweep [--threads N] [--only NAME]
//
// Voice activity uses the product's own lookup ($DEDAVA_SILERO_VAD_MODEL, or
// the weights scripts/setup.sh installs); the recorded voices are those of
// scripts/setup.sh --real-voices ($ZAREVE_REAL_VOICES_DIR, or where that
// script keeps them for this user).

#include "foundation/format.h"
#include "speakers/local_diarizer.h"
#include "testsupport/diarization_voice_split.h"
#include "testsupport/natural_dialogues.h"
#include "testsupport/scratch_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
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
  std::string text() const {
    return "mean DER " + formatFixed(count ? derSum / count : 0, 2) + "%, right count " + std::to_string(rightCount) +
           " of " + std::to_string(count) + ", worse than one speaker " + std::to_string(worseThanOne);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      fail("usage: diarization_sweep [--threads N] [--only NAME]");
    }
  }
  if (!testing::recorded_voices::findCachedVoices()) {
    fail("the recorded voices are missing; run scripts/setup.sh --real-voices");
  }
  testing::ScratchFolder folder{"diarization-sweep"};
  std::vector<Conversation> conversations;
  auto add = [&](const std::vector<testing::ConversationPlan>& plans, bool isHeldOut) {
    for (const auto& plan : plans) {
      if (only.empty() || plan.name.find(only) != std::string::npos) conversations.push_back({plan, isHeldOut, {}});
    }
  };
  add(testing::heldOutConversations(), true);
  add(testing::tuningConversations(), false);
  add(testing::oneVoiceTuningConversations(), false);

  LocalDiarizer diarizer(
      DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
      folder.path());
  diarizer.setThreadBudget(threads);
  std::map<bool, SetSummary> summaries;
  for (auto& conversation : conversations) {
    try {
      conversation.dialogue = testing::naturalDialogue(folder, conversation.plan);
    } catch (const std::exception& error) {
      fail(error.what());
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
    std::printf("%-8s %-36s %4s s  speakers %zu of %zu  DER %6.2f%%  one speaker %6.2f%%%s  (%.1f s)\n",
                conversation.isHeldOut ? "held-out" : "tuning", conversation.plan.name.c_str(),
                formatFixed(conversation.plan.seconds, 0).c_str(), score.speakers, score.expected, score.derPercent,
                score.oneSpeakerPercent, score.isWorseThanOneSpeaker() ? "  WORSE" : "", seconds);
    std::fflush(stdout);
  }
  std::printf("tuning:   %s\nheld-out: %s\n", summaries[false].text().c_str(), summaries[true].text().c_str());
  return 0;
}
