// The speaker-embedding network against a naive reference, and the choice
// between the networks and the classical models when the diarizer loads,
// on tiny seeded GGUF files written at test time.
#include "speakers/convolutional_embedding_network.h"
#include "speakers/local_diarizer.h"
#include "speakers/vector_math.h"
#include "speakers/window_voice_linker.h"
#include "speechkit/speech_kit_models.h"

#include "foundation/format.h"
#include "media/mapped_float_wav.h"
#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/speaker_network_files.h"
#include "testsupport/test_core_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string_view>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::TinySpeakerNetwork;

std::vector<float> seededSound(std::size_t samples, unsigned seed) { return testing::seededSound(samples, seed, 140); }

TinySpeakerNetwork tinyEmbedding(std::size_t pieceSamples = 16000) {
  auto network = TinySpeakerNetwork::seeded("speaker-embedding", 9, 16, {{3, 10}, {5, 8}}, 256);
  network.pieceSamples = pieceSamples;
  return network;
}

TinySpeakerNetwork tinyActivity() { return TinySpeakerNetwork::seeded("speaker-activity", 4, 12, {{3, 6}}, 2); }

std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(ConvolutionalEmbeddingNetwork, EmbedsAsTheReferenceDoes) {
  testing::ScratchFolder folder{"embedding-network"};
  const auto tiny = tinyEmbedding();
  auto network = std::make_shared<const ConvolutionalEmbeddingNetwork>(
      ConvolutionalEmbeddingNetwork::read(tiny.write(folder.path() / "speaker-embedding.gguf")));
  EXPECT_EQ(network->identity(), "conv-embedding-network-v1 (tiny speaker-embedding 9)");
  EXPECT_EQ(network->pieceSamples(), 16000u);

  const auto piece = seededSound(16000, 1);
  const auto embedding = network->embedPiece(piece);
  const auto expected = tiny.referenceEmbedding(piece);
  ASSERT_EQ(embedding.size(), SpeakerEmbedder::dimension);
  float worst = 0;
  for (std::size_t i = 0; i < embedding.size(); ++i) worst = std::max(worst, std::abs(embedding[i] - expected[i]));
  EXPECT_LE(worst, 1e-5f);
  EXPECT_NEAR(VectorMath::dot(embedding, embedding), 1.0f, 1e-5f);

  // Behind the embedder: pieces tiled and weighted as for any network.
  SpeakerEmbedder embedder(network);
  const auto whole = embedder.embed(seededSound(40000, 2), 16000);
  EXPECT_EQ(whole.size(), SpeakerEmbedder::dimension);
  EXPECT_NEAR(VectorMath::dot(whole, whole), 1.0f, 1e-5f);
}

TEST(ConvolutionalEmbeddingNetwork, BadFilesAreRefusedNamingWhatIsWrong) {
  testing::ScratchFolder folder{"embedding-network"};
  struct Case {
    std::function<void(speech_gguf::FileContents&)> change;
    std::string text;
  };
  auto setKey = [](std::string name, std::string value) {
    return [=](speech_gguf::FileContents& contents) {
      for (auto& key : contents.keys) {
        if (key.name == name) key.values = {value};
      }
    };
  };
  const std::vector<Case> cases = {
      {setKey("speaker-embedding.piece_samples", "1200"),
       "malformed GGUF header: speaker-embedding.piece_samples 1200 gives 6 frames, which the convolutions' 6 "
       "frames of context use up"},
      {setKey("speaker-embedding.piece_samples", "480001"),
       "malformed GGUF header: speaker-embedding.piece_samples is 480001 where 400 to 480000 is expected"},
      {[](speech_gguf::FileContents& contents) {
         for (auto& tensor : contents.tensors) {
           if (tensor.name == "embedding.weight") tensor = speech_gguf::seeded_tensor(tensor.name, {8, 256});
         }
       },
       "the tensor embedding.weight has shape [8, 256] where [16, 256] is expected"},
      {[](speech_gguf::FileContents& contents) {
         std::erase_if(contents.tensors, [](const auto& tensor) { return tensor.name == "embedding.bias"; });
       },
       "the tensor embedding.bias is absent from the GGUF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto contents = tinyEmbedding().contents();
    c.change(contents);
    speech_gguf::write_file(folder.path() / "speaker-embedding.gguf", contents);
    try {
      ConvolutionalEmbeddingNetwork::read(folder.path() / "speaker-embedding.gguf");
      ADD_FAILURE() << "the file was accepted";
    } catch (const GGUFReadError& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// What a speaker network folder holds decides the models.
TEST(SpeakerModelLoading, NetworksWhereTheFolderHoldsThemElseClassical) {
  testing::ScratchFolder folder{"speaker-networks"};
  const fs::path activityFile = folder.path() / SpeechKitModels::activityNetworkFileName;
  const fs::path embeddingFile = folder.path() / SpeechKitModels::embeddingNetworkFileName;
  const fs::path silenceFile = folder.path() / SpeechKitModels::silenceEmbeddingFileName;
  // The embedder chooses how the window voice linker scores its voices: the
  // trained network by their mean pairwise similarity, the classical one by
  // the cosine of their sums. The activity model chooses how a run reads its
  // frames: the trained network's window by window, the classical one's as
  // classical spans.
  struct Case {
    bool activity, embedding;
    std::string activityIdentity, embeddingIdentity;
    ClusterScore clusterScore;
    ActivityAnalysis analysis;
  };
  const std::vector<Case> cases = {
      {false, false, "span-cluster-activity-v3", "cepstral-stats-embedder-v3", ClusterScore::summedVoiceCosine,
       ActivityAnalysis::classicalSpans},
      {true, false, "conv-activity-network-v1 (tiny speaker-activity 4)", "cepstral-stats-embedder-v3",
       ClusterScore::summedVoiceCosine, ActivityAnalysis::windowByWindow},
      {false, true, "span-cluster-activity-v3", "conv-embedding-network-v1 (tiny speaker-embedding 9)",
       ClusterScore::meanPairwiseSimilarity, ActivityAnalysis::classicalSpans},
      {true, true, "conv-activity-network-v1 (tiny speaker-activity 4)",
       "conv-embedding-network-v1 (tiny speaker-embedding 9)", ClusterScore::meanPairwiseSimilarity,
       ActivityAnalysis::windowByWindow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activityIdentity + " / " + c.embeddingIdentity);
    for (const auto& file : {activityFile, embeddingFile, silenceFile}) fs::remove(file);
    if (c.activity) {
      tinyActivity().write(activityFile);
      folder.write(SpeechKitModels::silenceEmbeddingFileName, floatBytes(std::vector<float>(12, -20.0f)));
    }
    if (c.embedding) tinyEmbedding().write(embeddingFile);
    const auto models = LocalDiarizer::modelsIn(folder.path());
    EXPECT_EQ(models.activity->identity(), c.activityIdentity);
    EXPECT_EQ(models.embedder->network().identity(), c.embeddingIdentity);
    EXPECT_EQ(models.embedder->network().clusterScore(), c.clusterScore);
    EXPECT_EQ(models.analysis, c.analysis);
  }
  const auto none = LocalDiarizer::modelsIn(folder.path() / "absent");
  EXPECT_EQ(none.activity->identity(), "span-cluster-activity-v3");
  EXPECT_EQ(none.analysis, ActivityAnalysis::classicalSpans);
  EXPECT_EQ(LocalDiarizer::classicalModels().analysis, ActivityAnalysis::classicalSpans);
}

TEST(SpeakerModelLoading, UnusableNetworkFilesAreModelErrorsNamingTheFile) {
  testing::ScratchFolder folder{"speaker-networks"};
  auto broken = tinyActivity().contents();
  std::erase_if(broken.tensors, [](const auto& tensor) { return tensor.name == "conv.0.bias"; });
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string detail;
  };
  const fs::path activityFile = folder.path() / SpeechKitModels::activityNetworkFileName;
  const std::vector<Case> cases = {
      {"no silence embedding", [&] { tinyActivity().write(activityFile); },
       "silence-embedding.bin is missing beside speaker-activity.gguf"},
      {"short silence embedding",
       [&] { folder.write(SpeechKitModels::silenceEmbeddingFileName, std::string(47, '\0')); },
       "silence-embedding.bin is 47 bytes"},
      {"silence that is not a number",
       [&] {
         auto values = std::vector<float>(12, 0.0f);
         values[3] = std::nanf("");
         folder.write(SpeechKitModels::silenceEmbeddingFileName, floatBytes(values));
       },
       "silence-embedding.bin holds a value that is not a finite number"},
      {"missing tensor", [&] { speech_gguf::write_file(activityFile, broken); },
       "speaker-activity.gguf: the tensor conv.0.bias is absent from the GGUF file"},
      {"not GGUF", [&] { folder.write(SpeechKitModels::activityNetworkFileName, "not a model"); },
       "speaker-activity.gguf: not a GGUF file (bad magic)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    try {
      LocalDiarizer::modelsIn(folder.path());
      ADD_FAILURE() << "the folder was accepted";
    } catch (const LocalDiarizer::ModelError& error) {
      EXPECT_EQ(error.detail(), c.detail);
    }
  }
}

// The network path end to end: a failed load (silence embedding one byte
// short) is retried by the next call, which runs the networks.
TEST(SpeakerModelLoading, TheDiarizerRetriesAFailedNetworkLoadAndRunsTheNetworks) {
  testing::ScratchFolder folder{"speaker-networks"};
  tinyActivity().write(folder.path() / SpeechKitModels::activityNetworkFileName);
  tinyEmbedding().write(folder.path() / SpeechKitModels::embeddingNetworkFileName);
  folder.write(SpeechKitModels::silenceEmbeddingFileName, std::string(47, '\0'));
  auto tuning = DiarizationTuning::production();
  tuning.windowSeconds = 2;
  LocalDiarizer diarizer(
      tuning, [&](const std::stop_token&) { return LocalDiarizer::modelsIn(folder.path()); },
      folder.path() / "temporary");
  const auto bytes = MappedFloatWAV::floatWAV(seededSound(5 * 16000, 3));
  const fs::path audio =
      folder.write("voice.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  try {
    diarizer.diarize(audio, {});
    ADD_FAILURE() << "a short silence embedding was accepted";
  } catch (const LocalDiarizer::ModelError& error) {
    EXPECT_EQ(error.detail(), "silence-embedding.bin is 47 bytes");
  }
  folder.write(SpeechKitModels::silenceEmbeddingFileName, floatBytes(std::vector<float>(12, -20.0f)));
  testing::CapturedLog log;
  const auto result = diarizer.diarize(audio, {});
  EXPECT_EQ(result.embeddings.size(), result.turns.size());
  const auto lines = log.lines();
  const auto loaded = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(
               "speaker activity by conv-activity-network-v1 (tiny speaker-activity 4), embeddings by "
               "conv-embedding-network-v1 (tiny speaker-embedding 9), window voices linked by their mean "
               "pairwise similarity") != std::string::npos;
  });
  EXPECT_EQ(loaded, 1);
}

// A run written out as the diarizer's analysis goes with a trained
// speaker-activity network, one step after the other on one thread: window
// by window the network's frames and their winners (the most probable slot
// above the activity threshold, the lowest on a tie), and a voice for each
// slot that speaks enough; then the window voice linker over all the
// windows' voices, and the turns. The classical embedder is fitted to the
// recording first; a network embedder is used as it was loaded.
LocalDiarizer::Result windowByWindow(const fs::path& audio, const LocalDiarizer::Models& models,
                                     const DiarizationTuning& tuning, const fs::path& temporary) {
  DiskBackedSamples source = LocalDiarizer::diskBackedSource(audio, temporary);
  const auto total = static_cast<std::int64_t>(source.sampleCount());
  const SpeakerEmbedder embedder = models.embedder->fittedTo(
      source.sampleCount(),
      [&](std::span<float> destination, std::size_t offset) { source.copy(destination, offset); });
  const auto length = static_cast<std::int64_t>(tuning.windowSeconds * 16000);
  const int slots = models.activity->slotCount();
  std::vector<WindowVoiceLinker::Window> windows;
  std::vector<WindowVoice> voices;
  std::vector<std::vector<std::optional<int>>> voiceMaps;
  for (std::int64_t offset = 0; offset < total; offset += length) {
    std::vector<float> samples(static_cast<std::size_t>(std::min(length, total - offset)));
    source.copy(samples, static_cast<std::size_t>(offset));
    const auto output = models.activity->run(samples);
    const auto frames = LocalDiarizer::checkedFrames(output.probabilities, output.frames,
                                                     static_cast<std::int64_t>(samples.size()), slots);
    WindowVoiceLinker::Window window{static_cast<double>(offset) / 16000, {}};
    for (std::int64_t f = 0; f < frames; ++f) {
      float best = tuning.activityThreshold;
      std::uint8_t winner = WindowVoiceLinker::noWinner;
      for (int s = 0; s < slots; ++s) {
        const float p = output.probabilities[static_cast<std::size_t>(f * slots + s)];
        if (p > best) best = p, winner = static_cast<std::uint8_t>(s);
      }
      window.winners.push_back(winner);
    }
    windows.push_back(std::move(window));
    std::vector<std::optional<int>> voiceMap(static_cast<std::size_t>(slots));
    for (int s = 0; s < slots; ++s) {
      const auto audio =
          LocalDiarizer::voiceAudio(output.probabilities, frames, slots, s, tuning.activityThreshold, samples);
      if (!audio) continue;
      voiceMap[static_cast<std::size_t>(s)] = static_cast<int>(voices.size());
      voices.push_back(
          {static_cast<int>(windows.size() - 1), s, audio->exclusiveSeconds, embedder.embed(audio->samples, 16000)});
    }
    voiceMaps.push_back(std::move(voiceMap));
  }
  const auto speakers = WindowVoiceLinker::link(voices, tuning, std::nullopt, embedder.network().clusterScore());
  const auto turns = WindowVoiceLinker::turns(
      windows,
      [&](int window, int slot) -> std::optional<std::pair<int, int>> {
        const auto& entry = voiceMaps[static_cast<std::size_t>(window)][static_cast<std::size_t>(slot)];
        if (!entry) return std::nullopt;
        return std::pair{speakers[static_cast<std::size_t>(*entry)], *entry};
      },
      tuning.minTurnSeconds);
  LocalDiarizer::Result result;
  for (const auto& turn : turns) {
    result.turns.push_back({"S" + std::to_string(turn.speaker + 1), turn.start, turn.end});
    result.embeddings.push_back(voices[static_cast<std::size_t>(turn.voice)].embedding);
  }
  source.cleanUp();
  return result;
}

// A low voice (harmonics of 140 Hz from 420 Hz to 1.1 kHz) and a high one
// (tones about 3 kHz), each over a faint seeded noise, taking turns for the
// given seconds; among the long turns some of 0.6 and 0.7 s, 0.1 s after the
// one before.
std::vector<float> twoVoicesTakingTurns(double seconds) {
  const std::pair<double, double> turns[] = {{3.0, 0.1}, {0.6, 0.1}, {2.5, 0.4}, {3.2, 0.1}, {0.7, 0.1}, {2.8, 0.4}};
  constexpr std::size_t longest = 51200;  // samples of the longest turn, 3.2 s
  std::vector<float> low(longest), high(longest);
  for (std::size_t i = 0; i < longest; ++i) {
    const double t = static_cast<double>(i) / 16000;
    for (int harmonic = 3; harmonic <= 8; ++harmonic) {
      low[i] += static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 140 * harmonic * t));
    }
    for (double hertz : {2500.0, 3100.0, 3700.0}) {
      high[i] += static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hertz * t));
    }
  }
  std::mt19937 generator(5);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> sound;
  const auto total = static_cast<std::size_t>(seconds * 16000);
  for (std::size_t turn = 0; sound.size() < total; ++turn) {
    const auto& voice = turn % 2 == 1 ? high : low;
    const auto [speaking, after] = turns[turn % 6];
    for (std::size_t i = 0; i < static_cast<std::size_t>(speaking * 16000); ++i) {
      sound.push_back(voice[i] + noise(generator));
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(after * 16000); ++i) sound.push_back(noise(generator));
  }
  sound.resize(total);
  return sound;
}

// A speaker-activity network that tells the two voices apart frame by frame:
// slot 0 where the bands up to 1 kHz are louder than those about 3 kHz, slot
// 1 the other way round, neither in silence.
TinySpeakerNetwork lowAndHighActivity() {
  TinySpeakerNetwork network;
  network.architecture = "speaker-activity";
  network.name = "low and high";
  network.melBands = 12;
  network.slotCount = 2;
  // The mean of bands 2 to 4 (540 Hz to 1.1 kHz) and of bands 7 to 9 (2.3
  // to 3.5 kHz), less 1.5.
  testing::TinyConvolution loud{1, 12, 2, std::vector<float>(24, 0.0f), {-1.5f, -1.5f}};
  for (std::size_t band = 2; band <= 4; ++band) loud.weight[band] = 1.0f / 3;
  for (std::size_t band = 7; band <= 9; ++band) loud.weight[12 + band] = 1.0f / 3;
  network.convolutions = {loud};
  network.head = {2, 2, {3.0f, -3.0f, -3.0f, 3.0f}, {-2.0f, -2.0f}};
  return network;
}

// Each turn as "S1 0.5 2.25", its times to the last bit.
std::vector<std::string> described(const std::vector<SpeakerTurn>& turns) {
  std::vector<std::string> lines;
  for (const auto& turn : turns) {
    lines.push_back(turn.speakerId + " " + formatShortest(turn.start) + " " + formatShortest(turn.end));
  }
  return lines;
}

// With the trained speaker-activity network in the speaker network folder,
// a run in the production windows goes window by window as written out
// above: the frame winners are the network's own, the voices of all windows
// are linked, and progress moves once a window. So it goes beside either
// embedder: the network's over two windows, the classical one over one.
TEST(SpeakerModelLoading, WithTheActivityNetworkARunGoesWindowByWindow) {
  testing::ScratchFolder folder{"speaker-networks"};
  lowAndHighActivity().write(folder.path() / SpeechKitModels::activityNetworkFileName);
  folder.write(SpeechKitModels::silenceEmbeddingFileName, floatBytes(std::vector<float>(12, -20.0f)));
  const auto tuning = DiarizationTuning::production();
  const struct {
    bool hasEmbeddingNetwork;
    double seconds;
    std::vector<double> progress;
  } cases[] = {{true, 320, {0.5, 1.0}}, {false, 40, {1.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hasEmbeddingNetwork ? "embedding network" : "classical embedder");
    fs::remove(folder.path() / SpeechKitModels::embeddingNetworkFileName);
    if (c.hasEmbeddingNetwork) tinyEmbedding().write(folder.path() / SpeechKitModels::embeddingNetworkFileName);
    const auto bytes = MappedFloatWAV::floatWAV(twoVoicesTakingTurns(c.seconds));
    const fs::path audio =
        folder.write("two-voices.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    LocalDiarizer diarizer(
        tuning, [&](const std::stop_token&) { return LocalDiarizer::modelsIn(folder.path()); },
        folder.path() / "temporary");
    diarizer.setThreadBudget(testing::testCores());
    std::vector<double> progress;
    testing::CapturedLog log;
    const auto result = diarizer.diarize(audio, std::nullopt, [&](double fraction) { progress.push_back(fraction); });
    const auto expected = windowByWindow(audio, LocalDiarizer::modelsIn(folder.path()), tuning, folder.path());
    ASSERT_FALSE(expected.turns.empty());
    EXPECT_EQ(described(result.turns), described(expected.turns));
    EXPECT_TRUE(result.embeddings == expected.embeddings) << "the turns' embeddings differ";
    EXPECT_EQ(progress, c.progress);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("analysis window by window") != std::string::npos; }),
              1);
  }
}

}  // namespace
}  // namespace dedava
