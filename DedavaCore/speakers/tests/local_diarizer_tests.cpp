#include "foundation/json_codec.h"
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "media/mapped_float_wav.h"
#include "media/source_audio.h"
#include "runtime/system_conditions.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Output = SpeakerActivityModel::Output;

// A speaker-activity model whose output the test writes: the script gets the
// call number (from 0) and the window's samples. It keeps what each call was
// told of its window.
class ScriptedActivity final : public SpeakerActivityModel {
 public:
  using Script = std::function<Output(int call, std::span<const float> window)>;
  ScriptedActivity(int slots, Script script) : slots_(slots), script_(std::move(script)) {}
  std::string identity() const override { return "scripted-activity"; }
  int slotCount() const override { return slots_; }
  std::size_t preEncoderWidth() const override { return 8; }
  Output run(std::span<const float> window) const override { return script_(calls_++, window); }
  Output run(std::span<const float> window, const WindowContext& context) const override {
    {
      std::lock_guard guard(lock_);
      contexts_.push_back(context);
    }
    return run(window);
  }
  int calls() const { return calls_; }
  std::vector<WindowContext> contexts() const {
    std::lock_guard guard(lock_);
    return contexts_;
  }

 private:
  int slots_;
  Script script_;
  mutable std::atomic<int> calls_{0};
  mutable std::mutex lock_;
  mutable std::vector<WindowContext> contexts_;
};

// Frame-major probabilities where frames [from, to) of a window give `slot` the value.
Output framesOf(std::span<const float> window, int slots, std::vector<std::tuple<int, int, int, float>> spans) {
  Output output;
  output.frames = static_cast<std::int64_t>(window.size() / 160);
  output.probabilities.assign(static_cast<std::size_t>(output.frames * slots), 0.0f);
  for (auto [slot, from, to, value] : spans) {
    for (int f = from; f < to && f < output.frames; ++f) output.probabilities[f * slots + slot] = value;
  }
  return output;
}

// A 16 kHz mono float WAV of a tone whose loudness may change with time.
fs::path recording(
    const testing::ScratchFolder& folder, const std::string& name, std::size_t samples,
    const std::function<float(double seconds)>& loudness = [](double) { return 0.1f; }) {
  std::vector<float> sound(samples);
  for (std::size_t i = 0; i < samples; ++i) sound[i] = loudness(i / 16000.0) * static_cast<float>(std::sin(0.05 * i));
  auto bytes = MappedFloatWAV::floatWAV(sound);
  return folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

DiarizationTuning shortWindows(double seconds) {
  auto tuning = DiarizationTuning::production();
  tuning.windowSeconds = seconds;
  return tuning;
}

// A piece's peak in tenths, rounded: 1 for a peak of 0.1.
long peakTenths(std::span<const float> piece) {
  float peak = 0;
  for (float s : piece) peak = std::max(peak, std::abs(s));
  return std::lround(peak * 10);
}

// Embeds a piece by its loudness alone: peak 0.1 and 0.2 give two voices.
class LoudnessNetwork final : public SpeakerEmbeddingNetwork {
 public:
  std::string identity() const override { return "loudness-test-network"; }
  std::size_t pieceSamples() const override { return 16000; }
  std::vector<float> embedPiece(std::span<const float> piece) const override {
    std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
    embedding[static_cast<std::size_t>(peakTenths(piece)) % embedding.size()] = 1;
    return embedding;
  }
};

LocalDiarizer::Models scripted(int slots, ScriptedActivity::Script script) {
  return {std::make_shared<ScriptedActivity>(slots, std::move(script)),
          std::make_shared<SpeakerEmbedder>(std::make_shared<LoudnessNetwork>())};
}

std::vector<fs::path> rawFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".raw") files.push_back(entry.path());
  }
  return files;
}

TEST(DiarizationFrames, CheckedFramesAcceptsOnlyUsableOutput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> probabilities;
    std::int64_t outputFrames;
    std::int64_t sampleCount;
    int slots;
    std::int64_t frames;  // when it passes
    std::string failure;  // else the detail
  };
  const std::vector<Case> cases = {
      {{0, 1, 0.5f, 0.25f}, 2, 320, 2, 2, ""},
      {{0, 1, 0.5f, 0.25f, 7, 7}, 5, 320, 2, 2, ""},       // frames beyond the window and values beyond them ignored
      {{}, 0, 15999, 2, 0, ""},                            // under a second: no frames is fine
      {{}, 0, 32000, 2, 0, "no frames for 2 s of audio"},  // the last window of a 302 s recording
      {{0.5f, 0.5f, 0.5f}, 2, 320, 2, 0, "3 values for 2 frames of 2 speakers"},
      {{0.5f, 1.5f}, 1, 160, 2, 0, "activity 1.5 outside 0\u20131"},
      {{-0.01f, 0}, 1, 160, 2, 0, "activity -0.01 outside 0\u20131"},
      {{0, nan}, 1, 160, 2, 0, "activity nan outside 0\u20131"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(LocalDiarizer::checkedFrames(c.probabilities, c.outputFrames, c.sampleCount, c.slots), c.frames);
      continue;
    }
    try {
      LocalDiarizer::checkedFrames(c.probabilities, c.outputFrames, c.sampleCount, c.slots);
      ADD_FAILURE() << "accepted";
    } catch (const LocalDiarizer::DegenerateSegmenterOutput& error) {
      EXPECT_EQ(error.detail(), c.failure);
      EXPECT_EQ(std::string(error.what()), "the speaker model returned unusable output (" + c.failure + ")");
    }
  }
}

TEST(DiarizationFrames, VoiceAudioPrefersLongExclusiveRuns) {
  // Sample values are their frame's index, so the gathered audio names its frames.
  std::vector<float> samples(400 * 160);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / 160);
  auto framesIn = [](const std::vector<float>& audio) {
    std::vector<int> frames;
    for (std::size_t i = 0; i < audio.size(); i += 160) frames.push_back(static_cast<int>(audio[i]));
    return frames;
  };
  auto range = [](int from, int to) {
    std::vector<int> frames;
    for (int f = from; f < to; ++f) frames.push_back(f);
    return frames;
  };
  auto concat = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Slot 0 speaks alone in runs of 80, 40 and 30 frames, with overlap between them.
  auto kept = framesOf(samples, 2, {{0, 0, 170, 0.9f}, {1, 80, 90, 0.8f}, {1, 130, 140, 0.8f}});
  auto voice = LocalDiarizer::voiceAudio(kept.probabilities, kept.frames, 2, 0, 0.4f, samples);
  ASSERT_TRUE(voice);
  EXPECT_DOUBLE_EQ(voice->exclusiveSeconds, 1.5);
  EXPECT_EQ(framesIn(voice->samples), concat({range(0, 80), range(90, 130), range(140, 170)}));

  // Runs of 80, 29 and 29: only 0.8 s survive, so every active frame is used.
  auto short_ = framesOf(samples, 2, {{0, 0, 80, 0.9f}, {0, 100, 158, 0.9f}, {1, 129, 130, 0.8f}});
  voice = LocalDiarizer::voiceAudio(short_.probabilities, short_.frames, 2, 0, 0.4f, samples);
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->exclusiveSeconds, 0);
  EXPECT_EQ(framesIn(voice->samples), concat({range(0, 80), range(100, 158)}));

  // 20 active frames make a voice, 19 do not; exactly the threshold is not active.
  auto twenty = framesOf(samples, 2, {{0, 10, 30, 0.9f}, {1, 0, 19, 0.9f}, {1, 50, 90, 0.4f}});
  EXPECT_TRUE(LocalDiarizer::voiceAudio(twenty.probabilities, twenty.frames, 2, 0, 0.4f, samples));
  EXPECT_FALSE(LocalDiarizer::voiceAudio(twenty.probabilities, twenty.frames, 2, 1, 0.4f, samples));
}

TEST(DiarizationAnalysis, WindowsTurnsAndEmbeddings) {
  testing::ScratchFolder folder{"diarize"};
  // Two windows of 6 s. The first: voice A (quiet) then voice B (loud). The
  // second: both slots tie for a second over A's audio (the lower slot 0
  // wins those frames), slot 2 speaks 19 frames only, then slot 1 speaks B.
  auto loudness = [](double t) { return (t >= 2.55 && t < 6.0) || t >= 7.5 ? 0.2f : 0.1f; };
  auto models = scripted(3, [](int call, std::span<const float> window) {
    if (call == 0) return framesOf(window, 3, {{0, 0, 250, 0.9f}, {1, 260, 590, 0.9f}});
    return framesOf(window, 3, {{0, 0, 100, 0.7f}, {1, 0, 100, 0.7f}, {2, 120, 139, 0.9f}, {1, 160, 600, 0.8f}});
  });
  std::vector<double> progress;
  auto result = LocalDiarizer::analyze(
      recording(folder, "two.wav", 192000, loudness), models, shortWindows(6), 2,
      [&](double f) { progress.push_back(f); }, {}, folder.path());
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
  const std::vector<std::tuple<std::string, double, double>> expected = {
      {"S1", 0.0, 2.5}, {"S2", 2.6, 5.9}, {"S1", 6.0, 7.0}, {"S2", 7.6, 12.0}};
  ASSERT_EQ(result.turns.size(), expected.size());
  ASSERT_EQ(result.embeddings.size(), result.turns.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.turns[i].speakerId, std::get<0>(expected[i])) << i;
    EXPECT_NEAR(result.turns[i].start, std::get<1>(expected[i]), 1e-9) << i;
    EXPECT_NEAR(result.turns[i].end, std::get<2>(expected[i]), 1e-9) << i;
    EXPECT_EQ(result.embeddings[i].size(), SpeakerEmbedder::dimension);
  }
  EXPECT_EQ(result.embeddings[0], result.embeddings[2]);  // one voice each, the same loudness
  EXPECT_NE(result.embeddings[0], result.embeddings[1]);
  EXPECT_TRUE(rawFiles(folder.path()).empty());
}

// A told speaker count reaches every window's activity model and the linking
// of the windows' voices, through the interface the pipeline calls: two loud
// and quiet voices in each of two windows are one speaker when one is told,
// two when none is.
TEST(LocalDiarizerAdapter, ToldSpeakerCountReachesEveryWindowAndTheLinker) {
  testing::ScratchFolder folder{"diarize"};
  auto loudness = [](double t) { return std::fmod(t, 6.0) >= 3.0 ? 0.2f : 0.1f; };
  const auto audio = recording(folder, "two-voices.wav", 192000, loudness);
  const ScriptedActivity* activity = nullptr;
  LocalDiarizer diarizer(
      shortWindows(6),
      [&](const std::stop_token&) {
        auto models = scripted(2, [](int, std::span<const float> window) {
          return framesOf(window, 2, {{0, 0, 290, 0.9f}, {1, 310, 600, 0.9f}});
        });
        activity = static_cast<const ScriptedActivity*>(models.activity.get());
        return models;
      },
      folder.path());
  SpeakerDiarizer& pipelineView = diarizer;
  auto speakersOf = [](const DiarizationResult& result) {
    std::set<std::string> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speakerId);
    return speakers;
  };

  const struct {
    std::optional<int> told;
    std::set<std::string> speakers;
  } cases[] = {{1, {"S1"}}, {std::nullopt, {"S1", "S2"}}, {2, {"S1", "S2"}}};
  for (const auto& c : cases) {
    const auto result = pipelineView.diarize(audio, c.told);
    EXPECT_EQ(speakersOf(result), c.speakers) << c.told.value_or(0);
    const auto contexts = activity->contexts();
    ASSERT_GE(contexts.size(), 2u);
    for (auto context = contexts.end() - 2; context != contexts.end(); ++context) {
      EXPECT_EQ(context->speakerCount, c.told);
      EXPECT_FALSE(context->isWholeRecording);
    }
  }
}

// Embeds a piece as one of four voices of one speaker by its loudness (peak
// 0.1 to 0.4): within the first two and the last two 0.55 alike, between
// them 0.47. The score of its voices' clusters is the trained networks' own.
class VaryingVoiceNetwork : public SpeakerEmbeddingNetwork {
 public:
  std::string identity() const override { return "varying-voice-test-network"; }
  std::size_t pieceSamples() const override { return 16000; }
  std::vector<float> embedPiece(std::span<const float> piece) const override {
    const std::vector<std::vector<float>> voices = {
        {1, 0.5f, 0.6f, 0}, {1, 0.5f, -0.6f, 0}, {1, -0.5f, 0, 0.6f}, {1, -0.5f, 0, -0.6f}};
    const auto& voice = voices[static_cast<std::size_t>(std::clamp(peakTenths(piece) - 1, 0L, 3L))];
    std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
    std::copy(voice.begin(), voice.end(), embedding.begin());
    return embedding;
  }
};

// The same voices, scored as the classical embedder's are.
class VaryingClassicalVoiceNetwork final : public VaryingVoiceNetwork {
 public:
  ClusterScore clusterScore() const override { return ClusterScore::summedVoiceCosine; }
};

// The window voices are linked by the score the embedder in use asks for:
// four windows of 3 s, one voice each, louder window by window. The voices'
// clusters of two windows each have a mean pairwise similarity of 0.47, two
// speakers; their summed voices' cosine is 0.6, one speaker.
TEST(LocalDiarizerAdapter, LinksWindowVoicesByTheScoreOfTheEmbedderInUse) {
  testing::ScratchFolder folder{"diarize"};
  const auto audio = recording(folder, "varying.wav", 4 * 3 * 16000,
                               [](double t) { return 0.1f * static_cast<float>(1 + int(t / 3)); });
  const auto activity = std::make_shared<ScriptedActivity>(1, [](int, std::span<const float> window) {
    return framesOf(window, 1, {{0, 0, 290, 0.9f}});
  });
  const struct {
    std::shared_ptr<const SpeakerEmbeddingNetwork> network;
    std::vector<std::string> speakers;
  } cases[] = {{std::make_shared<VaryingVoiceNetwork>(), {"S1", "S1", "S2", "S2"}},
               {std::make_shared<VaryingClassicalVoiceNetwork>(), {"S1", "S1", "S1", "S1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.network->clusterScore()));
    const LocalDiarizer::Models models{activity, std::make_shared<SpeakerEmbedder>(c.network)};
    const auto result = LocalDiarizer::analyze(audio, models, shortWindows(3), std::nullopt, {}, {}, folder.path());
    std::vector<std::string> speakers;
    for (const auto& turn : result.turns) speakers.push_back(turn.speakerId);
    EXPECT_EQ(speakers, c.speakers);
  }
}

// Only the classical analysis moves frame winners to the voice whose sound
// they fit: ten seconds of a quiet tone for 4 s, then a louder and noisier
// one, in one window whose script has the change of slot a second early or a
// second late. Window by window, the turns change where the script does; as
// classical spans, the frames' cepstra move the change most of the way back
// to the sound's.
TEST(DiarizationAnalysis, OnlyTheClassicalAnalysisMovesFrameWinnersToTheirSound) {
  testing::ScratchFolder folder{"diarize"};
  std::mt19937 generator(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> sound(10 * 16000);
  for (std::size_t i = 0; i < sound.size(); ++i) {
    const bool louder = i >= 4 * 16000;
    sound[i] =
        (louder ? 0.17f : 0.1f) * static_cast<float>(std::sin(0.05 * i)) + (louder ? 0.02f : 0.005f) * noise(generator);
  }
  const auto bytes = MappedFloatWAV::floatWAV(sound);
  const auto audio =
      folder.write("two.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const struct {
    int changeFrame;
    ActivityAnalysis analysis;
    double changeSeconds;
  } cases[] = {
      {300, ActivityAnalysis::windowByWindow, 3.0},
      {300, ActivityAnalysis::classicalSpans, 3.82},
      {500, ActivityAnalysis::windowByWindow, 5.0},
      {500, ActivityAnalysis::classicalSpans, 4.26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "change at frame " << c.changeFrame << ", " << toString(c.analysis));
    auto models = scripted(2, [&](int, std::span<const float> window) {
      return framesOf(window, 2, {{0, 0, c.changeFrame, 0.9f}, {1, c.changeFrame, 1000, 0.9f}});
    });
    models.analysis = c.analysis;
    const auto result = LocalDiarizer::analyze(audio, models, shortWindows(10), std::nullopt, {}, {}, folder.path());
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_EQ(result.turns[0].speakerId, "S1");
    EXPECT_EQ(result.turns[0].start, 0);
    EXPECT_NEAR(result.turns[0].end, c.changeSeconds, 1e-9);
    EXPECT_EQ(result.turns[1].speakerId, "S2");
    EXPECT_NEAR(result.turns[1].start, c.changeSeconds, 1e-9);
    EXPECT_NEAR(result.turns[1].end, 10, 1e-9);
  }
}

TEST(DiarizationAnalysis, EdgesOfTheRecording) {
  testing::ScratchFolder folder{"diarize"};
  auto models = scripted(2, [](int, std::span<const float> window) { return framesOf(window, 2, {}); });
  auto* activity = static_cast<const ScriptedActivity*>(models.activity.get());
  std::vector<double> progress;
  auto empty = LocalDiarizer::analyze(
      recording(folder, "empty.wav", 0), models, shortWindows(1), std::nullopt,
      [&](double f) { progress.push_back(f); }, {}, folder.path());
  EXPECT_EQ(activity->calls(), 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(empty.turns.empty() && empty.embeddings.empty());
  EXPECT_EQ(empty.stages.segmentation, 0);
  EXPECT_EQ(empty.stages.embedding, 0);

  // One second and one sample: two windows, the second holding one sample.
  auto plusOne = LocalDiarizer::analyze(
      recording(folder, "plus-one.wav", 16001), models, shortWindows(1), std::nullopt,
      [&](double f) { progress.push_back(f); }, {}, folder.path());
  EXPECT_EQ(activity->calls(), 2);
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
  EXPECT_TRUE(plusOne.turns.empty());

  // A model that yields no frames for a 2 s window fails the run, leaving no raw file.
  auto silent = scripted(2, [](int, std::span<const float>) { return Output{}; });
  try {
    LocalDiarizer::analyze(recording(folder, "two.wav", 32000), silent, shortWindows(3), std::nullopt, {}, {},
                           folder.path());
    ADD_FAILURE() << "no frames accepted";
  } catch (const LocalDiarizer::DegenerateSegmenterOutput& error) {
    EXPECT_EQ(error.detail(), "no frames for 2 s of audio");
  }
  EXPECT_TRUE(rawFiles(folder.path()).empty());
}

TEST(DiarizationAnalysis, RawSamplesArePrivateAndGoneAfterCancellation) {
  testing::ScratchFolder folder{"diarize"};
  std::stop_source stop;
  std::vector<fs::path> seen;
  auto models = scripted(2, [&](int call, std::span<const float> window) {
    seen = rawFiles(folder.path());
    if (!seen.empty()) {
      struct stat status {};
      ::stat(seen.front().c_str(), &status);
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    if (call == 2) stop.request_stop();  // during window 3 of 10
    return framesOf(window, 2, {{0, 0, 100, 0.9f}});
  });
  EXPECT_THROW(LocalDiarizer::analyze(recording(folder, "ten.wav", 160000), models, shortWindows(1), std::nullopt, {},
                                      stop.get_token(), folder.path()),
               CancelledError);
  EXPECT_EQ(static_cast<const ScriptedActivity*>(models.activity.get())->calls(), 3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.front().filename().string().starts_with(SourceAudio::artifactPrefixOfThisProcess()));
  EXPECT_TRUE(rawFiles(folder.path()).empty());
}

TEST(DiarizationAnalysis, UnreadableRecordingLeavesNothing) {
  testing::ScratchFolder folder{"diarize"};
  auto models = scripted(2, [](int, std::span<const float> window) { return framesOf(window, 2, {}); });
  auto bogus = folder.write("bogus.wav", "not a recording");
  EXPECT_ANY_THROW(LocalDiarizer::analyze(bogus, models, shortWindows(1), std::nullopt, {}, {}, folder.path()));
  EXPECT_TRUE(rawFiles(folder.path()).empty());
}

// ---- the adapter ----

struct Gate {
  std::promise<void> opened;
  std::shared_future<void> wait = opened.get_future().share();
};

TEST(LocalDiarizerAdapter, RefusesTuningsWithoutMeaning) {
  auto noSample = shortWindows(0.00001);
  EXPECT_THROW(LocalDiarizer{noSample}, std::invalid_argument);
  auto notFinite = DiarizationTuning::production();
  notFinite.linkThreshold = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(LocalDiarizer{notFinite}, std::invalid_argument);
}

TEST(LocalDiarizerAdapter, ServesCallersInArrivalOrder) {
  testing::ScratchFolder folder{"diarize"};
  Gate gate;
  std::mutex lock;
  std::vector<std::size_t> order;  // window lengths tell the callers apart
  std::atomic<int> loads{0};
  LocalDiarizer diarizer(
      shortWindows(10),
      [&](const std::stop_token&) {
        ++loads;
        return scripted(1, [&](int, std::span<const float> window) {
          {
            std::lock_guard guard(lock);
            order.push_back(window.size());
          }
          if (window.size() == 16000) gate.wait.wait();
          if (window.size() == 32000) throw std::runtime_error("the model stumbled");
          return framesOf(window, 1, {});
        });
      },
      folder.path());
  auto first = std::async(std::launch::async, [&] { return diarizer.diarize(recording(folder, "1.wav", 16000), {}); });
  while (true) {
    std::lock_guard guard(lock);
    if (!order.empty()) break;
  }
  auto second = std::async(std::launch::async, [&] { return diarizer.diarize(recording(folder, "2.wav", 32000), {}); });
  while (diarizer.ticketsDrawn() < 2) std::this_thread::yield();
  auto third = std::async(std::launch::async, [&] { return diarizer.diarize(recording(folder, "3.wav", 48000), {}); });
  while (diarizer.ticketsDrawn() < 3) std::this_thread::yield();
  EXPECT_EQ(order.size(), 1u);
  gate.opened.set_value();
  first.get();
  EXPECT_THROW(second.get(), std::runtime_error);  // a throwing run passes the turn
  third.get();
  EXPECT_EQ(order, (std::vector<std::size_t>{16000, 32000, 48000}));
  EXPECT_EQ(loads, 1);
}

TEST(LocalDiarizerAdapter, CancelledWaiterThrowsWithoutLoading) {
  testing::ScratchFolder folder{"diarize"};
  Gate gate;
  std::atomic<int> loads{0};
  std::atomic<bool> loading{false};
  LocalDiarizer diarizer(
      shortWindows(10),
      [&](const std::stop_token&) -> LocalDiarizer::Models {
        if (++loads == 1) {
          loading = true;
          gate.wait.wait();
          throw std::runtime_error("the download broke off");
        }
        return scripted(1, [](int, std::span<const float> window) { return framesOf(window, 1, {}); });
      },
      folder.path());
  auto audio = recording(folder, "1.wav", 16000);
  auto first = std::async(std::launch::async, [&] { diarizer.warmup(); });
  while (!loading) std::this_thread::yield();
  std::stop_source cancelled;
  auto second = std::async(std::launch::async, [&] { return diarizer.diarize(audio, {}, {}, cancelled.get_token()); });
  while (diarizer.ticketsDrawn() < 2) std::this_thread::yield();
  auto third = std::async(std::launch::async, [&] { return diarizer.diarize(audio, {}); });
  while (diarizer.ticketsDrawn() < 3) std::this_thread::yield();
  cancelled.request_stop();
  gate.opened.set_value();
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_THROW(second.get(), CancelledError);
  EXPECT_NO_THROW(third.get());
  EXPECT_EQ(loads, 2);  // the failed load was retried by the third caller, not the cancelled one
}

TEST(LocalDiarizerAdapter, ShortSilenceEmbeddingFailsAndALaterCallReloads) {
  testing::ScratchFolder folder{"diarize"};
  auto silence = folder.write("silence-embedding.bin", std::string(31, '\0'));
  int loads = 0;
  LocalDiarizer diarizer(
      shortWindows(10),
      [&](const std::stop_token&) {
        ++loads;
        auto models = scripted(1, [](int, std::span<const float> window) { return framesOf(window, 1, {}); });
        LocalDiarizer::readSilenceEmbedding(silence, models.activity->preEncoderWidth());
        return models;
      },
      folder.path());
  auto audio = recording(folder, "1.wav", 16000);
  try {
    diarizer.diarize(audio, {});
    ADD_FAILURE() << "a short silence embedding was accepted";
  } catch (const LocalDiarizer::ModelError& error) {
    EXPECT_EQ(error.detail(), "silence-embedding.bin is 31 bytes");
  }
  folder.write("silence-embedding.bin", std::string(32, '\0'));
  EXPECT_NO_THROW(diarizer.diarize(audio, {}));
  EXPECT_NO_THROW(diarizer.warmup());
  EXPECT_EQ(loads, 2);
}

// A silence embedding that is a FIFO is refused without waiting on it, and
// one far longer than any embedding without reading it whole; both are model
// errors naming the file.
TEST(LocalDiarizerAdapter, ASilenceEmbeddingThatIsAFifoOrOversizedIsAModelError) {
  testing::ScratchFolder folder{"diarize"};
  fs::create_directories(folder.path() / "fifo");
  fs::create_directories(folder.path() / "long");
  struct Case {
    std::string what;
    fs::path file;
    std::string failure;
  };
  const Case cases[] = {
      {"a FIFO", testing::makeFifo(folder.path() / "fifo" / "silence-embedding.bin"),
       "model: silence-embedding.bin cannot be read (it is a FIFO, not a file); delete it to have the speaker model "
       "fetched again"},
      {"a file past a mebibyte",
       testing::writeOversized(folder.path() / "long" / "silence-embedding.bin", 3 << 20, {}, '\0'),
       "model: silence-embedding.bin is more than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failure = testing::readsWithoutWaiting(c.file, [&]() -> std::string {
      try {
        LocalDiarizer::readSilenceEmbedding(c.file, 8);
        return "none";
      } catch (const LocalDiarizer::ModelError& error) {
        return "model: " + error.detail();
      } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
      }
    });
    EXPECT_EQ(failure, c.failure);
  }
}

// The first `budget` windows meet before any goes on, so a run that gives
// its windows fewer threads than its budget waits out the meeting and shows
// fewer at once; no later window waits.
TEST(LocalDiarizerAdapter, SharesTheWindowsOutOverItsThreadBudget) {
  testing::ScratchFolder folder{"diarize"};
  // Eight windows of 3 s, the first four of one voice, the rest of another.
  auto audio = recording(folder, "eight.wav", 8 * 3 * 16000, [](double t) { return t < 12 ? 0.1f : 0.2f; });
  EXPECT_EQ(LocalDiarizer(shortWindows(1)).threadBudget(), std::max(activeProcessorCount(), 1));
  for (int budget : {1, 3}) {
    SCOPED_TRACE(budget);
    std::mutex mutex;
    std::condition_variable met;
    int arrived = 0, running = 0, mostRunning = 0;
    std::set<std::thread::id> threads;
    LocalDiarizer diarizer(
        shortWindows(3),
        [&](const std::stop_token&) {
          return scripted(2, [&](int, std::span<const float> window) {
            {
              std::unique_lock lock(mutex);
              threads.insert(std::this_thread::get_id());
              mostRunning = std::max(mostRunning, ++running);
              if (++arrived <= budget) met.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= budget; });
              met.notify_all();
            }
            // Each window is one voice, the loudness telling the two apart.
            auto output = framesOf(window, 2, {{std::abs(window[40]) > 0.15f ? 1 : 0, 0, 300, 0.9f}});
            std::lock_guard lock(mutex);
            --running;
            return output;
          });
        },
        folder.path());
    diarizer.setThreadBudget(budget);
    EXPECT_EQ(diarizer.threadBudget(), budget);
    auto result = diarizer.diarize(audio, 2);
    EXPECT_EQ(arrived, 8);
    EXPECT_EQ(mostRunning, budget);
    EXPECT_EQ(static_cast<int>(threads.size()), budget);
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_EQ(result.turns[0].speakerId, "S1");
    EXPECT_EQ(result.turns[1].speakerId, "S2");
    EXPECT_NEAR(result.turns[1].start, 12.0, 1e-9);
  }
  LocalDiarizer diarizer(shortWindows(1));
  diarizer.setThreadBudget(0);
  EXPECT_EQ(diarizer.threadBudget(), 1);
}

TEST(LocalDiarizerAdapter, StageTimingsNeedEveryKey) {
  DiarizationStageTimings timings{1, 2, 3, 4, 5};
  EXPECT_EQ(DiarizationStageTimings::fromJson(timings.toJson(), JsonPath()), timings);
  for (const char* key : {"audioLoading", "segmentation", "embedding", "clustering", "postProcessing"}) {
    Json json = timings.toJson();
    json.erase(key);
    EXPECT_ANY_THROW(DiarizationStageTimings::fromJson(json, JsonPath())) << key;
  }
}

}  // namespace
}  // namespace dedava
