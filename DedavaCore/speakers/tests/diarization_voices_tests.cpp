// The local diarizer on real speech: a dialogue of two espeak-ng voices
// taking turns, made at test time, with the reference turns known from how it
// was put together.
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/process.h"
#include "media/mapped_float_wav.h"
#include "testsupport/kept_results.h"
#include "testsupport/recorded_voices.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_cores.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Speech of an espeak-ng voice as 16 kHz mono samples, without the silence
// around it. Each line is spoken once per build of this program, and the
// suites that ctest runs as processes of their own read it from there
// (testsupport/kept_results.h).
std::vector<float> spoken(const testing::ScratchFolder& folder, const std::string& voice, const std::string& text,
                          int index) {
  static const std::string speaker = [] {
    ProcessSpec version;
    version.executable = "espeak-ng";
    version.arguments = {"--version"};
    return runProcess(version).standardOutput + testing::recorded_voices::ffmpegVersion();
  }();
  const auto kept = testing::keptFolder(
      "spoken-" + voice + "-" + std::to_string(index), voice + "\n" + text + "\n" + speaker, [&](const fs::path& into) {
        auto samples = testing::spokenSamples(folder, voice, text, "turn" + std::to_string(index), 125);
        auto loud = [](float s) { return std::abs(s) > 0.01f; };
        auto first = std::find_if(samples.begin(), samples.end(), loud);
        auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        std::ofstream(into / "speech.f32", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(samples.data() + (first - samples.begin())),
                   static_cast<std::streamsize>(first < last ? (last - first) * sizeof(float) : 0));
      });
  const std::string bytes = testing::fileContents(kept / "speech.f32");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

struct Dialogue {
  fs::path audio;
  std::vector<SpeakerTurn> reference;
};

// About two minutes: twelve turns, 1 s apart, the voices taking turns; the
// audio holds it `times` times over, the reference its first time.
Dialogue dialogueOf(const testing::ScratchFolder& folder, const std::vector<std::string>& voices, int times = 1) {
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
  const std::vector<float> once = all;
  for (int time = 1; time < times; ++time) all.insert(all.end(), once.begin(), once.end());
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
  // Both ways as many at once as the test has cores.
  const std::vector<std::optional<int>> counts = {std::optional<int>(2), std::optional<int>()};
  std::vector<LocalDiarizer::Result> results(counts.size());
  testing::onTheTestCores(counts.size(), [&](std::size_t way, int threads) {
    LocalDiarizer diarizer(
        DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
        folder.path());
    diarizer.setThreadBudget(threads);
    results[way] = diarizer.diarize(dialogue.audio, counts[way]);
  });
  for (std::size_t way = 0; way < counts.size(); ++way) {
    const auto& count = counts[way];
    SCOPED_TRACE(count ? "told two speakers" : "no speaker count");
    const auto& result = results[way];
    std::set<std::string> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    auto report = DiarizationScorer(0.5).score(dialogue.reference, result.turns);
    EXPECT_LE(report.der(), 0.10) << "missed " << report.missedRate() << ", false alarm " << report.falseAlarmRate()
                                  << ", confusion " << report.confusionRate();
  }
}

// One voice reading all the lines stays one speaker. The voices are read
// and diarized as many at once as the test has cores.
TEST(DiarizationOfVoices, OneVoiceStaysOneSpeaker) {
  const std::vector<std::string> voices = {"en-us", "en+f4"};
  std::vector<std::pair<Dialogue, LocalDiarizer::Result>> read(voices.size());
  testing::onTheTestCores(voices.size(), [&](std::size_t v, int threads) {
    testing::ScratchFolder folder{"monologue"};
    read[v].first = dialogueOf(folder, {voices[v]});
    LocalDiarizer diarizer(
        DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
        folder.path());
    diarizer.setThreadBudget(threads);
    read[v].second = diarizer.diarize(read[v].first.audio, std::nullopt);
  });
  for (std::size_t v = 0; v < voices.size(); ++v) {
    SCOPED_TRACE(voices[v]);
    const auto& [monologue, result] = read[v];
    std::set<std::string> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1"}));
    EXPECT_LE(DiarizationScorer(0.5).score(monologue.reference, result.turns).der(), 0.10);
  }
}

// The classical analysis of the two voices' dialogue on one thread, in
// windows of the given seconds, with the progress it reported: made once per
// process for each way, by the first test that asks, and read by the others.
struct ClassicalAnalysis {
  LocalDiarizer::Result result;
  std::vector<double> progress;
};

const ClassicalAnalysis& classicalAnalysis(const Dialogue& dialogue, const fs::path& folder, double windowSeconds,
                                           std::optional<int> count) {
  static std::mutex mutex;
  static std::map<std::pair<double, std::optional<int>>, std::shared_future<ClassicalAnalysis>> made;
  std::promise<ClassicalAnalysis> promise;
  std::shared_future<ClassicalAnalysis> future;
  bool isFirst = false;
  {
    std::lock_guard lock(mutex);
    auto [entry, isNew] = made.try_emplace({windowSeconds, count});
    if (isNew) entry->second = promise.get_future().share();
    future = entry->second;
    isFirst = isNew;
  }
  if (isFirst) {
    try {
      auto tuning = DiarizationTuning::production();
      tuning.windowSeconds = windowSeconds;
      ClassicalAnalysis analysis;
      analysis.result = LocalDiarizer::analyze(
          dialogue.audio, LocalDiarizer::classicalModels(), tuning, count,
          [&](double fraction) { analysis.progress.push_back(fraction); }, {}, folder, 1);
      promise.set_value(std::move(analysis));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }
  return future.get();
}

// Windows, frame features, voice embeddings and the embedder's fitting
// spread over threads give the bits of one thread. The four ways are run as
// many at once as the test has cores, the runs of each in turn.
TEST(DiarizationOfVoices, AnyNumberOfThreadsGivesTheResultOfOne) {
  testing::ScratchFolder folder{"dialogue"};
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"});
  const auto models = LocalDiarizer::classicalModels();
  std::vector<std::pair<double, std::optional<int>>> ways;
  for (double windowSeconds : {300.0, 25.0}) {
    for (std::optional<int> count : {std::optional<int>(), std::optional<int>(2)}) ways.emplace_back(windowSeconds, count);
  }
  testing::onTheTestCores(ways.size(), [&](std::size_t way, int) {
    const auto [windowSeconds, count] = ways[way];
    auto tuning = DiarizationTuning::production();
    tuning.windowSeconds = windowSeconds;
    SCOPED_TRACE(::testing::Message() << windowSeconds << " s windows, " << (count ? "two speakers" : "no count"));
    const auto& one = classicalAnalysis(dialogue, folder.path(), windowSeconds, count).result;
    ASSERT_FALSE(one.turns.empty());
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      auto several = LocalDiarizer::analyze(dialogue.audio, models, tuning, count, {}, {}, folder.path(), threads);
      EXPECT_EQ(several.turns, one.turns);
      EXPECT_EQ(several.embeddings, one.embeddings);
    }
  });
}

// The classical analysis keeps its output: the dialogue's turns to the bit
// (digested), its progress, and its embeddings, summed against a fixed
// pattern so that the last bits of another processor's arithmetic leave the
// sum in place. In one window its frame winners are moved by the frames'
// cepstra; in windows of 25 s the recording's spans are settled at once, and
// progress moves twice a window.
TEST(DiarizationOfVoices, TheClassicalAnalysisKeepsItsOutput) {
  testing::ScratchFolder folder{"dialogue"};
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"});
  auto steps = [](int count) {
    std::vector<double> fractions;
    for (int step = 1; step <= count; ++step) fractions.push_back(static_cast<double>(step) / count);
    return fractions;
  };
  const struct {
    double windowSeconds;
    std::optional<int> count;
    std::string turnsDigest;
    std::vector<double> progress;
    double embeddingSum;
  } ways[] = {
      {300, std::nullopt, "74ee778b60f068ad0172bc669e489e980455c8249d33277b24af283820c3f71b", steps(1), 7.861511},
      {300, 2, "74ee778b60f068ad0172bc669e489e980455c8249d33277b24af283820c3f71b", steps(1), 7.861511},
      {25, std::nullopt, "3021082b767cdc2a99e3101594f33678f77cf7748e747f4627cb9fcf240fe0a4", steps(10), 7.914623},
      {25, 2, "3021082b767cdc2a99e3101594f33678f77cf7748e747f4627cb9fcf240fe0a4", steps(10), 7.914623},
  };
  testing::onTheTestCores(std::size(ways), [&](std::size_t way, int) {
    classicalAnalysis(dialogue, folder.path(), ways[way].windowSeconds, ways[way].count);
  });
  for (const auto& way : ways) {
    SCOPED_TRACE(::testing::Message() << way.windowSeconds << " s windows, "
                                      << (way.count ? "two speakers" : "no count"));
    const auto& [result, progress] = classicalAnalysis(dialogue, folder.path(), way.windowSeconds, way.count);
    std::string turns;
    for (const auto& turn : result.turns) {
      turns += turn.speakerId + " " + formatShortest(turn.start) + " " + formatShortest(turn.end) + "\n";
    }
    EXPECT_EQ(hexString(Sha256::of(turns)), way.turnsDigest) << turns;
    EXPECT_EQ(progress, way.progress);
    double sum = 0;
    for (const auto& embedding : result.embeddings) {
      for (std::size_t i = 0; i < embedding.size(); ++i) sum += embedding[i] * (static_cast<double>(i % 7) - 3);
    }
    EXPECT_NEAR(sum, way.embeddingSum, 1e-4);
  }
}

// Cut into windows of any length, a recording gets the same speaker turns:
// its speech is heard, and its spans settled into speakers, the same way
// whatever its windows.
TEST(DiarizationOfVoices, WindowsOfAnyLengthGiveTheSameTurns) {
  testing::ScratchFolder folder{"dialogue"};
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"});
  const auto models = LocalDiarizer::classicalModels();
  // Every window length each way, as many at once as the test has cores.
  const std::vector<double> windowLengths = {25.0, 40.0, 61.3};
  const std::vector<std::optional<int>> counts = {std::optional<int>(), std::optional<int>(2)};
  std::vector<std::vector<SpeakerTurn>> found(counts.size() * windowLengths.size());
  testing::onTheTestCores(found.size(), [&](std::size_t run, int threads) {
    auto tuning = DiarizationTuning::production();
    tuning.windowSeconds = windowLengths[run % windowLengths.size()];
    found[run] = LocalDiarizer::analyze(dialogue.audio, models, tuning, counts[run / windowLengths.size()], {}, {},
                                        folder.path(), threads).turns;
  });
  auto turnsIn = [&](double windowSeconds, std::optional<int> count) {
    const auto length = std::find(windowLengths.begin(), windowLengths.end(), windowSeconds) - windowLengths.begin();
    const auto way = std::find(counts.begin(), counts.end(), count) - counts.begin();
    return found[static_cast<std::size_t>(way) * windowLengths.size() + static_cast<std::size_t>(length)];
  };
  for (std::optional<int> count : counts) {
    SCOPED_TRACE(count ? "two speakers" : "no count");
    const auto turns = turnsIn(25, count);
    std::set<std::string> speakers;
    for (const auto& turn : turns) speakers.insert(turn.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    EXPECT_LE(DiarizationScorer(0.5).score(dialogue.reference, turns).der(), 0.10);
    for (double windowSeconds : {40.0, 61.3}) {
      SCOPED_TRACE(windowSeconds);
      const auto other = turnsIn(windowSeconds, count);
      ASSERT_EQ(other.size(), turns.size());
      for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(other[i].speakerId, turns[i].speakerId) << i;
        EXPECT_NEAR(other[i].start, turns[i].start, 1e-6) << i;
        EXPECT_NEAR(other[i].end, turns[i].end, 1e-6) << i;
      }
    }
  }
}

// A recording with more spans of speech than are clustered at once (about
// half an hour of speech) still gets the two speakers of the whole, in its
// production windows.
TEST(DiarizationOfVoices, AThreeQuarterHourTalkKeepsItsTwoSpeakers) {
  testing::ScratchFolder folder{"dialogue"};
  constexpr int times = 24;
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"}, times);
  const double period = dialogue.reference.back().end + 1.0;
  std::vector<SpeakerTurn> reference;
  for (int time = 0; time < times; ++time) {
    for (const auto& turn : dialogue.reference) {
      reference.push_back({turn.speakerId, turn.start + time * period, turn.end + time * period});
    }
  }
  ASSERT_GT(reference.back().end, 45 * 60.0);
  const auto result = LocalDiarizer::analyze(dialogue.audio, LocalDiarizer::classicalModels(),
                                             DiarizationTuning::production(), std::nullopt, {}, {}, folder.path(),
                                             testing::testCores());
  std::set<std::string> speakers;
  for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
  EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
  EXPECT_LE(DiarizationScorer(0.5).score(reference, result.turns).der(), 0.10);
}

// The classical speaker activity, stopping the run when its stopAt-th call starts.
class StoppingActivity final : public SpeakerActivityModel {
 public:
  StoppingActivity(std::shared_ptr<const SpeakerActivityModel> model, int stopAt, std::stop_source stop)
      : model_(std::move(model)), stopAt_(stopAt), stop_(std::move(stop)) {}
  std::string identity() const override { return model_->identity(); }
  int slotCount() const override { return model_->slotCount(); }
  std::size_t preEncoderWidth() const override { return 0; }
  Output run(std::span<const float> window) const override { return run(window, {}); }
  Output run(std::span<const float> window, const WindowContext& context) const override {
    if (++calls_ == stopAt_) {
      stoppedAt_ = std::chrono::steady_clock::now();
      stop_.request_stop();
    }
    return model_->run(window, context);
  }
  int calls() const { return calls_; }
  std::chrono::steady_clock::time_point stoppedAt() const { return stoppedAt_; }

 private:
  std::shared_ptr<const SpeakerActivityModel> model_;
  int stopAt_;
  mutable std::stop_source stop_;
  mutable std::atomic<int> calls_{0};
  mutable std::chrono::steady_clock::time_point stoppedAt_;
};

// Eight minutes in 30 s windows on four threads, stopped as the fifth window
// starts: no window starts after the stop but those that had passed their
// check on the other threads, and every thread ends within its piece of work.
TEST(DiarizationAnalysis, StopEndsARunOnSeveralThreadsPromptly) {
  testing::ScratchFolder folder{"dialogue"};
  auto dialogue = dialogueOf(folder, {"en-us", "en+f4"}, 4);
  auto tuning = DiarizationTuning::production();
  tuning.windowSeconds = 30;
  constexpr int threads = 4, stopAt = 5;
  std::stop_source stop;
  auto classical = LocalDiarizer::classicalModels();
  auto activity = std::make_shared<StoppingActivity>(classical.activity, stopAt, stop);
  const LocalDiarizer::Models models{activity, classical.embedder, classical.analysis};
  std::atomic<int> windowsFinished{0};
  EXPECT_THROW(LocalDiarizer::analyze(dialogue.audio, models, tuning, std::nullopt, [&](double) { ++windowsFinished; },
                                      stop.get_token(), folder.path(), threads),
               CancelledError);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(activity->calls(), stopAt);
  EXPECT_LE(activity->calls(), stopAt + threads - 1);
  EXPECT_LT(windowsFinished, activity->calls());  // the stopping window at least ends unfinished
  EXPECT_LT(ended - activity->stoppedAt(), std::chrono::seconds(5));
  for (const auto& entry : fs::directory_iterator(folder.path())) EXPECT_NE(entry.path().extension(), ".raw");
}

}  // namespace
}  // namespace dedava
