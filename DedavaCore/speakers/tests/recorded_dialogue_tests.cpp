// The local diarizer on recorded human voices: dialogues of two or three
// speakers put together at test time from Debian's recorded prompts, scored
// against their exact reference turns with a 0.25 s collar on each side of
// every reference boundary, and the same RTTM files scored by NIST's md-eval
// (Debian's sctk) to check the scorer itself.
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"
#include "speakers/speaker_model_bootstrap.h"

#include "foundation/format.h"
#include "speakers/tests/md_eval.h"
#include "testsupport/recorded_dialogues.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <iostream>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

std::set<std::string> speakersOf(const std::vector<SpeakerTurn>& turns) {
  std::set<std::string> speakers;
  for (const auto& turn : turns) speakers.insert(turn.speakerId);
  return speakers;
}

// md-eval's DER over the whole recording (a UEM from 0 to its end).
double mdEvalPercent(const testing::ScratchFolder& folder, const std::string& name, double seconds,
                     const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis) {
  const auto ref = folder.write(name + "-ref.rttm", RTTM::render(reference, name));
  const auto hyp = folder.write(name + "-hyp.rttm", RTTM::render(hypothesis, name));
  const auto uem = folder.write(name + ".uem", name + " 1 0.000 " + formatFixed(seconds, 3) + "\n");
  return testing::mdEvalPercent(ref, hyp, uem);
}

class RecordedDialogue : public ::testing::TestWithParam<testing::DialoguePlan> {};

TEST_P(RecordedDialogue, SpeakersToldApart) {
  ASSERT_TRUE(fs::exists(testing::mdEvalScript)) << "md-eval.pl of Debian's sctk is needed (apt-get install sctk)";
  const auto& plan = GetParam();
  testing::ScratchFolder folder{"recorded-dialogue"};
  auto inWindows = DiarizationTuning::production();
  inWindows.windowSeconds = 40;
  auto dialogue = testing::recordedDialogue(folder, plan);
  ASSERT_GE(dialogue.seconds, 120.0);
  // Deciding the count, and told it; and deciding it in 40 s windows: the
  // three ways as many at once as the test has cores.
  const std::optional<int> voices = static_cast<int>(plan.voices.size());
  const std::vector ways = {std::pair{DiarizationTuning::production(), std::optional<int>()},
                            std::pair{DiarizationTuning::production(), voices},
                            std::pair{inWindows, std::optional<int>()}};
  std::vector<LocalDiarizer::Result> results(ways.size());
  testing::onTheTestCores(ways.size(), [&](std::size_t i, int threads) {
    LocalDiarizer diarizer(ways[i].first, [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
                           folder.path());
    diarizer.setThreadBudget(threads);
    results[i] = diarizer.diarize(dialogue.audio, ways[i].second);
  });
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const auto& [tuning, told] = ways[i];
    const auto& result = results[i];
    auto report = DiarizationScorer(0.5).score(dialogue.reference, result.turns);
    const double md = mdEvalPercent(folder, plan.name, dialogue.seconds, dialogue.reference, result.turns);
    SCOPED_TRACE(::testing::Message() << tuning.windowSeconds << " s windows");
    std::cout << plan.name << (told ? " (count told)" : "") << " in " << formatFixed(tuning.windowSeconds, 0)
              << " s windows: " << formatFixed(dialogue.seconds, 1)
              << " s, speakers " << speakersOf(result.turns).size() << " of " << plan.voices.size() << ", "
              << report.summary() << ", md-eval " << formatFixed(md, 2) << "%" << std::endl;
    EXPECT_EQ(speakersOf(result.turns).size(), plan.voices.size()) << told.has_value();
    EXPECT_LE(report.der(), 0.12) << report.summary();
    EXPECT_NEAR(report.der() * 100, md, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, RecordedDialogue, ::testing::ValuesIn(testing::recordedTuningDialogues()),
                         [](const ::testing::TestParamInfo<testing::DialoguePlan>& info) { return info.param.name; });

// The hypothesis speaker that covers most of the reference speaker's speech
// within [from, to).
std::string dominantLabel(const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis,
                          const std::string& speaker, double from, double to) {
  std::map<std::string, double> shared;
  for (const auto& ref : reference) {
    if (ref.speakerId != speaker) continue;
    for (const auto& hyp : hypothesis) {
      const double overlap = std::min({ref.end, hyp.end, to}) - std::max({ref.start, hyp.start, from});
      if (overlap > 0) shared[hyp.speakerId] += overlap;
    }
  }
  auto best = std::max_element(shared.begin(), shared.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return best == shared.end() ? std::string() : best->first;
}

// A dialogue of three 60 s windows: each voice keeps its speaker across the
// window edges.
TEST(RecordedDialogues, SpeakersKeepTheirLabelAcrossWindows) {
  testing::ScratchFolder folder{"recorded-windows"};
  auto dialogue = testing::recordedDialogue(folder, testing::recordedWindowsDialogue());
  auto tuning = DiarizationTuning::production();
  tuning.windowSeconds = 60;
  LocalDiarizer diarizer(tuning, [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
                         folder.path());
  diarizer.setThreadBudget(testing::testCores());
  auto result = diarizer.diarize(dialogue.audio, std::nullopt);
  EXPECT_EQ(speakersOf(result.turns).size(), 2u);
  EXPECT_LE(DiarizationScorer(0.5).score(dialogue.reference, result.turns).der(), 0.12);
  const int windows = static_cast<int>(std::ceil(dialogue.seconds / tuning.windowSeconds));
  ASSERT_GE(windows, 3);
  for (const std::string speaker : {"allison-8k", "carlo-8k"}) {
    const auto first = dominantLabel(dialogue.reference, result.turns, speaker, 0, tuning.windowSeconds);
    EXPECT_FALSE(first.empty()) << speaker;
    for (int w = 1; w < windows; ++w) {
      EXPECT_EQ(dominantLabel(dialogue.reference, result.turns, speaker, w * tuning.windowSeconds,
                              (w + 1) * tuning.windowSeconds),
                first)
          << speaker << " in window " << w;
    }
  }
}

// The diarizer as the program builds it, on a machine set up by
// scripts/setup.sh: the voice-activity weights lie where set-up installs them
// for the user, and nothing else is configured. The first run and the
// diarizer ask the same installer, which finds them in place.
TEST(ProductDiarizer, DiarizesARecordedDialogueWithTheWeightsWhereSetUpPutsThem) {
  const char* cached = std::getenv("DEDAVA_SILERO_VAD_MODEL");
  ASSERT_TRUE(cached && fs::is_regular_file(cached))
      << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  testing::ScratchFolder folder{"product-diarizer"};
  const fs::path data = folder.path() / "data";
  const testing::ScopedEnvironmentValue userData("XDG_DATA_HOME", data.string());
  const testing::ScopedEnvironmentValue noDeveloperWeights("DEDAVA_SILERO_VAD_MODEL", "");
  // As set-up's install_silero_vad does.
  const fs::path installed = data / "zareve-veduri" / "silero-vad" / "silero_vad_16k_op15.onnx";
  fs::create_directories(installed.parent_path());
  fs::copy_file(cached, installed);

  auto& installer = SpeakerModelBootstrap::shared();
  ASSERT_EQ(installer.rootDirectory().string().rfind(data.string(), 0), 0u)
      << "the process's speaker-model installer was made under another data folder; run this suite alone";
  EXPECT_TRUE(installer.isInstalled());
  EXPECT_EQ(installer.remainingBytes(), 0);

  const testing::DialoguePlan plan{"product_woman_man", {"allison-8k", "carlo-8k"}, 8000, 40, 0, 0.8, 31};
  auto dialogue = testing::recordedDialogue(folder, plan);
  LocalDiarizer diarizer(DiarizationTuning::production());
  diarizer.setThreadBudget(testing::testCores());
  const auto result = diarizer.diarize(dialogue.audio, std::nullopt);
  EXPECT_EQ(speakersOf(result.turns).size(), 2u);
  EXPECT_LE(DiarizationScorer(0.5).score(dialogue.reference, result.turns).der(), 0.12);
}

}  // namespace
}  // namespace dedava
