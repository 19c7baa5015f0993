// The local diarizer on real speech: a dialogue of two espeak-ng voices
// taking turns, made at test time, with the reference turns known from how it
// was put together.
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"

#include "media/mapped_float_wav.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Speech of an espeak-ng voice as 16 kHz mono samples, without the silence around it.
std::vector<float> spoken(const testing::ScratchFolder& folder, const std::string& voice, const std::string& text,
                          int index) {
  auto samples = testing::spokenSamples(folder, voice, text, "turn" + std::to_string(index), 125);
  auto loud = [](float s) { return std::abs(s) > 0.01f; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

struct Dialogue {
  fs::path audio;
  std::vector<SpeakerTurn> reference;
};

// About two minutes: twelve turns, 1 s apart, the voices taking turns.
Dialogue dialogueOf(const testing::ScratchFolder& folder, const std::vector<std::string>& voices) {
  const std::vector<std::string> lines = {
      "Good morning. Did you hear the weather report for the weekend? They promised rain all the way through Sunday.",
      "I did, and I was hoping to go hiking in the hills. Maybe we should move the trip to next month instead.",
      "That sounds sensible to me. The trails get very muddy after a storm, and the river crossing floods quickly.",
      "Right. In that case, shall we spend Saturday at the museum? There is a new exhibition about old sailing ships.",
      "I would love that. My grandfather built model ships when I was young, and he told wonderful stories about them.",
      "Then it is settled. We can have lunch at the small cafe by the harbour afterwards, the one with the blue door.",
      "Perfect. I will book a table for two at one o'clock, unless you would prefer to eat a little later in the day.",
      "One o'clock is fine. After lunch we could walk along the sea wall if the rain stops for an hour or so.",
      "Let us hope it does. I will bring the big umbrella just in case, and my warm coat, because the wind is cold.",
      "Good idea. I still need to finish the report for work before Friday, so I will be busy until then, I am afraid.",
      "No problem at all. Send me a message when you are done, and we can decide on the time to meet at the station.",
      "I will. Thank you for planning all of this, it will be a lovely way to spend a rainy weekend together."};
  const std::size_t gap = 16000;
  std::vector<float> all(16000, 0.0f);
  Dialogue dialogue;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto speech = spoken(folder, voices[i % voices.size()], lines[i], static_cast<int>(i));
    double start = all.size() / 16000.0;
    all.insert(all.end(), speech.begin(), speech.end());
    dialogue.reference.push_back({voices[i % voices.size()], start, all.size() / 16000.0});
    all.insert(all.end(), gap, 0.0f);
  }
  auto bytes = MappedFloatWAV::floatWAV(all);
  dialogue.audio = folder.write("dialogue.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return dialogue;
}

// Scored with a 0.5 s collar (0.25 s on each side of every reference
// boundary), told the number of speakers and left to find it.
TEST(DiarizationOfVoices, TwoVoicesTakingTurns) {
  testing::ScratchFolder folder{"dialogue"};
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"});
  ASSERT_GT(dialogue.reference.back().end, 110.0);
  LocalDiarizer diarizer(
      DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
      folder.path());
  for (std::optional<int> count : {std::optional<int>(2), std::optional<int>()}) {
    SCOPED_TRACE(count ? "told two speakers" : "no speaker count");
    auto result = diarizer.diarize(dialogue.audio, count);
    std::set<std::string> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    auto report = DiarizationScorer(0.5).score(dialogue.reference, result.turns);
    EXPECT_LE(report.der(), 0.10) << "missed " << report.missedRate() << ", false alarm " << report.falseAlarmRate()
                                  << ", confusion " << report.confusionRate();
  }
}

// One voice reading all the lines stays one speaker.
TEST(DiarizationOfVoices, OneVoiceStaysOneSpeaker) {
  for (const std::string voice : {"en-us", "en+f4"}) {
    SCOPED_TRACE(voice);
    testing::ScratchFolder folder{"monologue"};
    auto monologue = dialogueOf(folder, {voice});
    LocalDiarizer diarizer(
        DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
        folder.path());
    auto result = diarizer.diarize(monologue.audio, std::nullopt);
    std::set<std::string> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1"}));
    EXPECT_LE(DiarizationScorer(0.5).score(monologue.reference, result.turns).der(), 0.10);
  }
}

}  // namespace
}  // namespace dedava
