// The local diarizer on recorded human voices: dialogues of two or three
// speakers put together at test time from Debian's recorded prompts, scored
// against their exact reference turns with a 0.25 s collar on each side of
// every reference boundary, and the same RTTM files scored by NIST's md-eval
// (Debian's sctk) to check the scorer itself.
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"

#include "foundation/format.h"
#include "foundation/process.h"
#include "testsupport/recorded_dialogues.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace dedava {
namespace {

namespace fs = std::filesystem;

constexpr const char* mdEval = "/usr/lib/sctk/bin/md-eval.pl";

std::set<std::string> speakersOf(const std::vector<SpeakerTurn>& turns) {
  std::set<std::string> speakers;
  for (const auto& turn : turns) speakers.insert(turn.speakerId);
  return speakers;
}

// md-eval's overall DER in percent over the whole recording (a UEM from 0 to
// its end), collar 0.25 s on each side, overlapped speech scored.
double mdEvalPercent(const testing::ScratchFolder& folder, const std::string& name, double seconds,
                     const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis) {
  const auto ref = folder.write(name + "-ref.rttm", RTTM::render(reference, name));
  const auto hyp = folder.write(name + "-hyp.rttm", RTTM::render(hypothesis, name));
  const auto uem = folder.write(name + ".uem", name + " 1 0.000 " + formatFixed(seconds, 3) + "\n");
  ProcessSpec score;
  score.executable = "perl";
  score.arguments = {mdEval, "-c", "0.25", "-r", ref.string(), "-s", hyp.string(), "-u", uem.string()};
  auto run = runProcess(score);
  EXPECT_TRUE(run.exit.succeeded()) << "md-eval.pl of Debian's sctk is needed (apt-get install sctk): "
                                    << run.standardErrorTail;
  std::smatch match;
  static const std::regex overall(R"(OVERALL SPEAKER DIARIZATION ERROR = ([0-9.]+) percent)");
  if (!std::regex_search(run.standardOutput, match, overall)) {
    ADD_FAILURE() << "md-eval printed no overall error:\n" << run.standardOutput;
    return -1;
  }
  return std::stod(match[1].str());
}

TEST(RecordedDialogues, SpeakersToldApart) {
  ASSERT_TRUE(fs::exists(mdEval)) << "md-eval.pl of Debian's sctk is needed (apt-get install sctk)";
  const std::vector<testing::DialoguePlan> plans = {
      {"telephone-woman-man", {"allison-8k", "carlo-8k"}, 8000, 150, 5, 0.8, 11},
      {"telephone-two-women", {"june-8k", "ivrvoice-ru-8k"}, 8000, 150, 6, 0.8, 12},
      {"telephone-three", {"allison-8k", "june-8k", "carlo-8k"}, 8000, 180, 7, 0.8, 13},
      {"wideband-two-women", {"allison-16k", "june-16k"}, 16000, 150, 6, 0.8, 14},
      {"wideband-two-men", {"carlo-16k", "librivox-16k"}, 16000, 120, 0, 0.8, 15},
  };
  testing::ScratchFolder folder{"recorded-dialogues"};
  LocalDiarizer diarizer(
      DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
      folder.path());
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.name);
    auto dialogue = testing::recordedDialogue(folder, plan);
    ASSERT_GE(dialogue.seconds, 120.0);
    auto result = diarizer.diarize(dialogue.audio, std::nullopt);
    auto report = DiarizationScorer(0.5).score(dialogue.reference, result.turns);
    const double md = mdEvalPercent(folder, plan.name, dialogue.seconds, dialogue.reference, result.turns);
    std::printf("%-22s %5.1f s  speakers %zu/%zu  der-score %s  md-eval %.2f%%\n", plan.name.c_str(),
                dialogue.seconds, speakersOf(result.turns).size(), plan.voices.size(), report.summary().c_str(), md);
    EXPECT_EQ(speakersOf(result.turns).size(), plan.voices.size());
    EXPECT_LE(report.der(), 0.12) << report.summary();
    EXPECT_NEAR(report.der() * 100, md, 0.5);
  }
}

}  // namespace
}  // namespace dedava
