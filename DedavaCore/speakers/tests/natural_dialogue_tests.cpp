// The local diarizer on natural conversations of recorded human voices: two
// speakers of one language (or three) on one telephone line, taking turns,
// answering "mm" and talking over each other (testsupport/natural_dialogues.h).
// Each hypothesis is scored by der-score and by NIST's md-eval (Debian's
// sctk) with a 0.25 s collar on each side of every reference boundary, and
// compared with calling all of its speech one speaker.
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"
#include "speechkit/silero_voice_activity.h"
#include "speechkit/voice_activity.h"

#include "foundation/format.h"
#include "foundation/process.h"
#include "speakers/tests/md_eval.h"
#include "foundation/json_codec.h"
#include "testsupport/kept_results.h"
#include "testsupport/diarization_voice_split.h"
#include "testsupport/natural_dialogues.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ConversationPlan;
using testing::ConversationTurn;

// Same-language pairs (French and Spanish of two women, English of two men,
// Italian and English of a woman and a man), one of three speakers, one of
// ten minutes: all of tuning voices (testsupport/diarization_voice_split.h).
const auto& conversations = testing::tuningConversations();

std::set<std::string> speakersOf(const std::vector<SpeakerTurn>& turns) {
  std::set<std::string> speakers;
  for (const auto& turn : turns) speakers.insert(turn.speakerId);
  return speakers;
}

// der-score's DER in percent, collar 0.25 s on each side (its collar is the whole width).
double derScorePercent(const fs::path& reference, const fs::path& hypothesis) {
  ProcessSpec score;
  score.executable = ZAREVE_DER_SCORE;
  score.arguments = {"--collar", "0.5", reference.string(), hypothesis.string()};
  auto run = runProcess(score);
  EXPECT_TRUE(run.exit.succeeded()) << "der-score failed: " << run.standardErrorTail;
  static const std::regex der(R"(DER ([0-9.]+)%)");
  return testing::printedPercent(run.standardOutput, der, "der-score");
}

std::vector<SpeakerTurn> turnsIn(const fs::path& file) {
  return JsonCodec<std::vector<SpeakerTurn>>::decode(parseJson(testing::fileContents(file)), JsonPath(file.string()));
}

void writeJson(const fs::path& file, const Json& json) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << dumpJsonPretty(json);
}

// Named numbers, kept as one JSON object.
using Figures = std::map<std::string, double>;

Figures figuresIn(const fs::path& file) {
  return JsonCodec<Figures>::decode(parseJson(testing::fileContents(file)), JsonPath(file.string()));
}

// What a conversation is made of besides the test program: its plan, the
// recorded voices' files and the ffmpeg that puts them on the line.
std::string inputsOf(const ConversationPlan& plan) {
  std::string inputs = plan.name + " " + formatFixed(plan.seconds, 3) + " seed " + std::to_string(plan.seed) + "\n" +
                       testing::recorded_voices::voicesRoot().string() + "\n" +
                       testing::recorded_voices::ffmpegVersion();
  // Exact turns, where the plan gives them, make another conversation.
  for (const double seconds : plan.turnSeconds) inputs += " turn " + formatFixed(seconds, 3);
  for (const auto& voice : plan.voices) {
    inputs += "\n" + voice;
    for (const auto& file : testing::natural_detail::voiceFiles(voice)) {
      std::error_code error;
      inputs += " " + file.filename().string() + ":" + std::to_string(fs::file_size(file, error)) + ":" +
                std::to_string(fs::last_write_time(file, error).time_since_epoch().count());
    }
  }
  return inputs;
}

// The conversation, put together by the first test program of the build that
// asks for it: its audio, reference RTTM and planned turns.
testing::NaturalDialogue keptDialogue(const ConversationPlan& plan) {
  const auto kept = testing::keptFolder("natural-dialogue-" + plan.name, inputsOf(plan), [&](const fs::path& into) {
    const testing::ScratchFolder folder{"natural-dialogue"};
    const auto made = testing::naturalDialogue(folder, plan);
    fs::copy_file(made.audio, into / made.audio.filename());
    fs::copy_file(made.referenceRttm, into / made.referenceRttm.filename());
    Json turns = Json::array();
    for (const auto& turn : made.turns) {
      turns.push_back(JsonObjectWriter()
                          .set("backchannel", turn.kind == ConversationTurn::Kind::backchannel)
                          .set("speaker", turn.speaker)
                          .set("start", turn.start)
                          .set("end", turn.end)
                          .take());
    }
    writeJson(into / "reference.json", JsonCodec<std::vector<SpeakerTurn>>::encode(made.reference));
    writeJson(into / "dialogue.json", JsonCodec<Figures>::encode({{"seconds", made.seconds},
                                                                  {"speechSeconds", made.speechSeconds},
                                                                  {"overlappedSeconds", made.overlappedSeconds}}));
    writeJson(into / "turns.json", turns);
  });
  testing::NaturalDialogue dialogue;
  dialogue.audio = kept / (plan.name + ".wav");
  dialogue.referenceRttm = kept / (plan.name + ".rttm");
  dialogue.reference = turnsIn(kept / "reference.json");
  const auto figures = figuresIn(kept / "dialogue.json");
  dialogue.seconds = figures.at("seconds");
  dialogue.speechSeconds = figures.at("speechSeconds");
  dialogue.overlappedSeconds = figures.at("overlappedSeconds");
  const auto turnsFile = kept / "turns.json";
  const auto turns = parseJson(testing::fileContents(turnsFile));
  for (std::size_t i = 0; i < turns.size(); ++i) {
    JsonObjectReader turn(turns.at(i), JsonPath(turnsFile.string()).index(i));
    dialogue.turns.push_back(
        {turn.required<bool>("backchannel") ? ConversationTurn::Kind::backchannel : ConversationTurn::Kind::turn,
         turn.required<std::string>("speaker"), turn.required<double>("start"), turn.required<double>("end")});
  }
  return dialogue;
}

struct Scored {
  testing::NaturalDialogue dialogue;
  std::vector<SpeakerTurn> hypothesis;
  double derPercent = 0;  // by der-score
  double mdEvalPercent = 0;
  double oneSpeakerPercent = 0;  // the hypothesis's speech as one speaker, by der-score
  double oneSpeakerMdEvalPercent = 0;
};

// What the diarizer's speech detection rests on: the detector a developer
// picks through DEDAVA_VOICE_ACTIVITY_DETECTOR, and the Silero weights that
// it loads otherwise.
std::string voiceActivityInputs() {
  const char* detector = std::getenv(voiceActivityDetectorVariable);
  const auto weights = SileroVoiceActivityDetector::installedModel();
  return std::string(voiceActivityDetectorVariable) + "=" + (detector ? detector : "") + "\nsilero-vad " +
         (weights ? testing::fileDigestOrAbsent(*weights) : "absent");
}

// What a conversation diarized one way and scored depends on besides the
// test program.
std::string diarizedInputs(const ConversationPlan& plan, const std::string& way) {
  const std::string scorers = "der-score " + testing::fileDigestOrAbsent(ZAREVE_DER_SCORE) + "\nmd-eval " +
                              testing::fileDigestOrAbsent(testing::mdEvalScript);
  return inputsOf(plan) + "\n" + way + "\n" + scorers + "\n" + voiceActivityInputs();
}

// A conversation diarized one way and scored, by the first test program of
// the build that asks for it.
Scored keptScore(const ConversationPlan& plan, bool isCountTold, std::optional<double> windowSeconds, int threads) {
  const std::string way =
      std::string(isCountTold ? "-told" : "") + (windowSeconds ? "-" + formatFixed(*windowSeconds, 0) + "s" : "");
  Scored result;
  result.dialogue = keptDialogue(plan);
  const auto kept =
      testing::keptFolder("natural-diarized-" + plan.name + way, diarizedInputs(plan, way), [&](const fs::path& into) {
        static const testing::ScratchFolder folder{"natural-diarization"};
        auto tuning = DiarizationTuning::production();
        if (windowSeconds) tuning.windowSeconds = *windowSeconds;
        LocalDiarizer diarizer(
            tuning, [](const std::stop_token&) { return LocalDiarizer::classicalModels(); }, folder.path());
        diarizer.setThreadBudget(threads);
        const auto told = isCountTold ? std::optional<int>(static_cast<int>(plan.voices.size())) : std::nullopt;
        const auto hypothesis = diarizer.diarize(result.dialogue.audio, told).turns;
        // The same speech as one speaker: overlapping turns merged, as md-eval
        // would otherwise count that speaker twice where they overlap.
        std::vector<DiarizationScorer::Interval> speech;
        for (const auto& turn : hypothesis) speech.push_back({turn.start, turn.end});
        std::vector<SpeakerTurn> oneSpeaker;
        for (const auto& stretch : DiarizationScorer::support(speech)) {
          oneSpeaker.push_back({"S1", stretch.start, stretch.end});
        }
        const auto write = [&](const std::string& name, const std::string& text) {
          std::ofstream(into / name, std::ios::binary | std::ios::trunc) << text;
          return into / name;
        };
        const auto hypothesisRttm = write("hyp.rttm", RTTM::render(hypothesis, plan.name));
        const auto single = write("one.rttm", RTTM::render(oneSpeaker, plan.name));
        const auto uem = write("uem", plan.name + " 1 0.000 " + formatFixed(plan.seconds, 3) + "\n");
        const auto& reference = result.dialogue.referenceRttm;
        writeJson(into / "hypothesis.json", JsonCodec<std::vector<SpeakerTurn>>::encode(hypothesis));
        writeJson(into / "scores.json",
                  JsonCodec<Figures>::encode({{"der", derScorePercent(reference, hypothesisRttm)},
                                              {"mdEval", testing::mdEvalPercent(reference, hypothesisRttm, uem)},
                                              {"oneSpeaker", derScorePercent(reference, single)},
                                              {"oneSpeakerMdEval", testing::mdEvalPercent(reference, single, uem)}}));
      });
  result.hypothesis = turnsIn(kept / "hypothesis.json");
  const auto percents = figuresIn(kept / "scores.json");
  result.derPercent = percents.at("der");
  result.mdEvalPercent = percents.at("mdEval");
  result.oneSpeakerPercent = percents.at("oneSpeaker");
  result.oneSpeakerMdEvalPercent = percents.at("oneSpeakerMdEval");
  return result;
}

// A kept diarization is named by the speech detection it was made with: the
// detector a developer picks through DEDAVA_VOICE_ACTIVITY_DETECTOR, and
// the Silero weights the diarizer's classical models load otherwise.
TEST(KeptDiarizations, AreNamedByTheVoiceActivityDetectorAndItsWeights) {
  const auto weights = SileroVoiceActivityDetector::installedModel();
  ASSERT_TRUE(weights) << "the Silero voice-activity weights are needed (scripts/setup.sh --silero)";
  const testing::ScratchFolder folder{"kept-diarization-names"};
  const auto otherWeights = folder.write("other.onnx", testing::fileContents(*weights) + "\n");
  const auto& plan = conversations.front();
  const auto nameWith = [&](const fs::path& model, const std::string& detector) {
    const testing::ScopedEnvironmentValue modelChoice("DEDAVA_SILERO_VAD_MODEL", model.string());
    const testing::ScopedEnvironmentValue detectorChoice(voiceActivityDetectorVariable, detector);
    return testing::keptKey(diarizedInputs(plan, "-told"));
  };
  const std::string silero = nameWith(*weights, "");
  EXPECT_EQ(nameWith(*weights, ""), silero);
  EXPECT_NE(nameWith(otherWeights, ""), silero);
  EXPECT_NE(nameWith(*weights, "energy"), silero);
}

// One voice on both sides of the line, answering itself through the same
// chain: an Italian man, a French woman, a Spanish woman (whom the spans'
// penalty alone took for two) and an English woman. It stays one speaker.
const auto& oneVoiceConversations = testing::oneVoiceTuningConversations();

// The conversations the running suite's tests that are to run are given,
// and `asked`: each suite asks the same ways of every conversation it has.
std::vector<ConversationPlan> plansOfTheRunningSuite(const ConversationPlan& asked) {
  std::set<std::string> names = {asked.name};
  if (const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite(); suite != nullptr) {
    for (int i = 0; i < suite->total_test_count(); ++i) {
      const auto* test = suite->GetTestInfo(i);
      if (test->should_run() && test->value_param() != nullptr) names.insert(test->value_param());
    }
  }
  std::vector<ConversationPlan> plans;
  for (const auto* list : {&conversations, &oneVoiceConversations}) {
    for (const auto& plan : *list) {
      if (names.erase(plan.name) > 0) plans.push_back(plan);
    }
  }
  return plans;
}

// Every conversation is put together once per build and diarized once each
// way: deciding its speaker count, and told it; in the production windows,
// or in windows of windowSeconds. The suites below, which ctest runs as
// processes of their own, share those results (testsupport/kept_results.h).
// Asked one way of one conversation, a suite has it done that way to all the
// conversations its tests are given, as many at once as the test has cores.
class NaturalConversation : public ::testing::TestWithParam<ConversationPlan> {
 protected:
  static const Scored& scored(const ConversationPlan& plan, bool isCountTold = false,
                              std::optional<double> windowSeconds = std::nullopt) {
    static std::map<std::tuple<std::string, bool, double>, Scored> done;
    const auto keyOf = [&](const ConversationPlan& asked) {
      return std::tuple{asked.name, isCountTold, windowSeconds.value_or(0)};
    };
    if (const auto found = done.find(keyOf(plan)); found != done.end()) return found->second;
    std::vector<ConversationPlan> missing;
    for (const auto& other : plansOfTheRunningSuite(plan)) {
      if (!done.contains(keyOf(other))) missing.push_back(other);
    }
    std::stable_sort(missing.begin(), missing.end(),
                     [](const ConversationPlan& a, const ConversationPlan& b) { return a.seconds > b.seconds; });
    std::vector<std::optional<Scored>> results(missing.size());
    testing::onTheTestCores(missing.size(), [&](std::size_t i, int threads) {
      results[i] = keptScore(missing[i], isCountTold, windowSeconds, threads);
    });
    // Kept only once made and scored: a conversation that fails leaves
    // nothing that a later test could read as a score.
    for (std::size_t i = 0; i < missing.size(); ++i) {
      const auto& asked = missing[i];
      const auto& result = done.emplace(keyOf(asked), std::move(*results[i])).first->second;
      std::cout << asked.name << (isCountTold ? " (count told)" : "")
                << (windowSeconds ? " (" + formatFixed(*windowSeconds, 0) + " s windows)" : "") << ": "
                << formatFixed(asked.seconds, 0) << " s, overlap "
                << formatFixed(100 * result.dialogue.overlappedSeconds / result.dialogue.speechSeconds, 1)
                << "%, speakers " << speakersOf(result.hypothesis).size() << " of " << asked.voices.size() << ", DER "
                << formatFixed(result.derPercent, 2) << "% (md-eval " << formatFixed(result.mdEvalPercent, 2)
                << "%), one speaker " << formatFixed(result.oneSpeakerPercent, 2) << "% (md-eval "
                << formatFixed(result.oneSpeakerMdEvalPercent, 2) << "%)" << std::endl;
    }
    return done.at(keyOf(plan));
  }
};

// The material itself: turn-taking within its bounds, about an eighth of the
// speech overlapped, and one telephone line of the planned length.
TEST_P(NaturalConversation, SoundsLikeATelephoneConversation) {
  const auto& plan = GetParam();
  const auto& dialogue = scored(plan).dialogue;
  ASSERT_FALSE(dialogue.turns.empty());
  std::set<std::string> speakers;
  const ConversationTurn* previous = nullptr;
  for (const auto& turn : dialogue.turns) {
    speakers.insert(turn.speaker);
    const double length = turn.end - turn.start;
    if (turn.kind == ConversationTurn::Kind::backchannel) {
      EXPECT_GE(length, 0.2 - 1e-3) << turn.speaker << " at " << turn.start;
      EXPECT_LE(length, 0.8 + 1e-3) << turn.speaker << " at " << turn.start;
      continue;
    }
    // The last turn may be cut by the end of the recording.
    if (turn.end < plan.seconds - 1) {
      EXPECT_GE(length, 0.5 - 1e-3) << turn.speaker << " at " << turn.start;
    }
    EXPECT_LE(length, 6.0 + 1e-3) << turn.speaker << " at " << turn.start;
    if (previous) {
      EXPECT_NE(turn.speaker, previous->speaker) << "at " << turn.start;
      EXPECT_GE(turn.start - previous->end, -0.8 - 1e-3) << "at " << turn.start;
      EXPECT_LE(turn.start - previous->end, 1.0 + 1e-3) << "at " << turn.start;
    }
    previous = &turn;
  }
  EXPECT_EQ(speakers.size(), plan.voices.size());
  EXPECT_EQ(speakersOf(dialogue.reference), speakers);
  std::map<std::string, double> busyUntil;  // nobody talks over themselves
  for (const auto& phrase : dialogue.reference) {
    EXPECT_GE(phrase.start, busyUntil[phrase.speakerId]) << phrase.speakerId << " at " << phrase.start;
    busyUntil[phrase.speakerId] = phrase.end;
  }
  const double overlap = dialogue.overlappedSeconds / dialogue.speechSeconds;
  EXPECT_GE(overlap, 0.10);
  EXPECT_LE(overlap, 0.15);
  EXPECT_GE(dialogue.speechSeconds, 0.7 * plan.seconds);

  EXPECT_EQ(RTTM::parseFile(dialogue.referenceRttm).size(), dialogue.reference.size());
  ProcessSpec probe;
  probe.executable = "ffprobe";
  probe.arguments = {"-v",  "error",   "-show_entries",        "stream=codec_name,sample_rate,channels:format=duration",
                     "-of", "csv=p=0", dialogue.audio.string()};
  auto run = runProcess(probe);
  ASSERT_TRUE(run.exit.succeeded()) << "ffprobe (apt-get install ffmpeg): " << run.standardErrorTail;
  EXPECT_EQ(run.standardOutput.substr(0, run.standardOutput.find('\n')), "pcm_s16le,8000,1");
  EXPECT_NEAR(std::stod(run.standardOutput.substr(run.standardOutput.find('\n') + 1)), plan.seconds, 0.01);
}

// der-score agrees with md-eval to a tenth of a point on the diarizer's
// speakers. (Called one speaker, the speech of two who talk about equally
// long may be scored a little lower by der-score than by md-eval: der-score
// maps speakers by their common time outside the collars, md-eval by all of
// it, so they may choose different speakers.)
TEST_P(NaturalConversation, DerScoreAgreesWithMdEval) {
  ASSERT_TRUE(fs::exists(testing::mdEvalScript)) << "md-eval.pl of Debian's sctk is needed (apt-get install sctk)";
  const auto& result = scored(GetParam());
  EXPECT_NEAR(result.derPercent, result.mdEvalPercent, 0.1);
  EXPECT_LE(result.oneSpeakerPercent, result.oneSpeakerMdEvalPercent + 0.1);
}

// Telling the voices apart never does worse than calling all the speech one
// speaker: where the evidence is weak the diarizer says one speaker.
TEST_P(NaturalConversation, NeverWorseThanOneSpeaker) {
  const auto& result = scored(GetParam());
  EXPECT_LE(result.derPercent, result.oneSpeakerPercent);
}

// Told how many speak, the diarizer gives exactly that many speakers, and
// settles them as well as when it finds that count itself.
TEST_P(NaturalConversation, ToldCountGivesThatManySpeakersAsWellAsDecided) {
  const auto& plan = GetParam();
  const auto& told = scored(plan, true);
  EXPECT_EQ(speakersOf(told.hypothesis).size(), plan.voices.size());
  EXPECT_NEAR(told.derPercent, told.mdEvalPercent, 0.1);
  const auto& decided = scored(plan);
  if (speakersOf(decided.hypothesis).size() == plan.voices.size()) {
    EXPECT_LE(told.derPercent, decided.derPercent + 0.5);
  }
}

// Cut into 40 s windows, a conversation gets the speakers of the whole
// recording, not those of each window: the count the production windows
// find, within a few points of their DER, and never worse than one speaker.
TEST_P(NaturalConversation, ShortWindowsFindTheSpeakersOfTheWholeRecording) {
  const auto& plan = GetParam();
  const auto& whole = scored(plan);
  const auto& windowed = scored(plan, false, 40.0);
  EXPECT_EQ(speakersOf(windowed.hypothesis).size(), speakersOf(whole.hypothesis).size());
  EXPECT_LE(windowed.derPercent, whole.derPercent + 3.0);
  EXPECT_LE(windowed.derPercent, windowed.oneSpeakerPercent);
}

// The right number of speakers with at most 15 % DER.
void expectRightCountWithin15Percent(const ConversationPlan& plan, const Scored& result) {
  EXPECT_EQ(speakersOf(result.hypothesis).size(), plan.voices.size());
  EXPECT_LE(result.derPercent, 15.0);
}

// The conversations on which the diarizer holds that, and the others, where
// it is still a target, disabled until it is met (run with
// --gtest_also_run_disabled_tests).
const std::set<std::string> heldConversations = {
    "french_two_women_24s",   "french_two_women_2min", "spanish_two_women_2min", "english_two_men_2min",
    "english_woman_man_2min", "english_three_2min",    "italian_woman_man_10min"};

std::vector<ConversationPlan> conversationsWhere(bool isHeld) {
  std::vector<ConversationPlan> plans;
  for (const auto& plan : conversations) {
    if (heldConversations.contains(plan.name) == isHeld) plans.push_back(plan);
  }
  return plans;
}

class HeldConversation : public NaturalConversation {};
class TargetConversation : public NaturalConversation {};

TEST_P(HeldConversation, RightSpeakerCountAndAtMost15PercentDer) {
  expectRightCountWithin15Percent(GetParam(), scored(GetParam()));
}

TEST_P(TargetConversation, DISABLED_RightSpeakerCountAndAtMost15PercentDer) {
  expectRightCountWithin15Percent(GetParam(), scored(GetParam()));
}

// Told the count, the diarizer holds also where it does not find the count
// itself: two women of one language, and three speakers.
const std::set<std::string> heldWhenToldTheCount = {"french_two_women_2min", "english_two_men_2min",
                                                    "english_three_2min"};

std::vector<ConversationPlan> conversationsHeldWhenTold() {
  std::vector<ConversationPlan> plans;
  for (const auto& plan : conversations) {
    if (heldWhenToldTheCount.contains(plan.name)) plans.push_back(plan);
  }
  return plans;
}

class ToldCountConversation : public NaturalConversation {};

TEST_P(ToldCountConversation, AtMost15PercentDer) {
  const auto& result = scored(GetParam(), true);
  EXPECT_EQ(speakersOf(result.hypothesis).size(), GetParam().voices.size());
  EXPECT_LE(result.derPercent, 15.0);
}

// One voice on both sides of the line (oneVoiceConversations above) stays
// one speaker.
class OneVoiceConversation : public NaturalConversation {};

TEST_P(OneVoiceConversation, StaysOneSpeaker) {
  const auto& result = scored(GetParam());
  EXPECT_EQ(speakersOf(result.hypothesis).size(), 1u);
  EXPECT_LE(result.derPercent, 2.0);
}

const auto planName = [](const ::testing::TestParamInfo<ConversationPlan>& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Natural, NaturalConversation, ::testing::ValuesIn(conversations), planName);
INSTANTIATE_TEST_SUITE_P(Natural, HeldConversation, ::testing::ValuesIn(conversationsWhere(true)), planName);
INSTANTIATE_TEST_SUITE_P(Natural, TargetConversation, ::testing::ValuesIn(conversationsWhere(false)), planName);
INSTANTIATE_TEST_SUITE_P(Natural, ToldCountConversation, ::testing::ValuesIn(conversationsHeldWhenTold()), planName);
INSTANTIATE_TEST_SUITE_P(Natural, OneVoiceConversation, ::testing::ValuesIn(oneVoiceConversations), planName);

}  // namespace
}  // namespace dedava
