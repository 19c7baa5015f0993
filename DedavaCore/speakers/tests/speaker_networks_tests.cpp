// The speaker-embedding network against a naive reference, and the choice
// between the networks and the classical models when the diarizer loads,
// on tiny seeded GGUF files written at test time.
#include "speakers/convolutional_embedding_network.h"
#include "speakers/local_diarizer.h"
#include "speakers/vector_math.h"
#include "speechkit/speech_kit_models.h"

#include "media/mapped_float_wav.h"
#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/speaker_network_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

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
  // the cosine of their sums.
  struct Case {
    bool activity, embedding;
    std::string activityIdentity, embeddingIdentity;
    ClusterScore clusterScore;
  };
  const std::vector<Case> cases = {
      {false, false, "span-cluster-activity-v3", "cepstral-stats-embedder-v3", ClusterScore::summedVoiceCosine},
      {true, false, "conv-activity-network-v1 (tiny speaker-activity 4)", "cepstral-stats-embedder-v3",
       ClusterScore::summedVoiceCosine},
      {false, true, "span-cluster-activity-v3", "conv-embedding-network-v1 (tiny speaker-embedding 9)",
       ClusterScore::meanPairwiseSimilarity},
      {true, true, "conv-activity-network-v1 (tiny speaker-activity 4)",
       "conv-embedding-network-v1 (tiny speaker-embedding 9)", ClusterScore::meanPairwiseSimilarity},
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
  }
  const auto none = LocalDiarizer::modelsIn(folder.path() / "absent");
  EXPECT_EQ(none.activity->identity(), "span-cluster-activity-v3");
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

}  // namespace
}  // namespace dedava
