// Namespaced speakers, centroids and transcripts of one diarized recording.
#include "foundation/json_codec.h"
#include "speakers/recording_speakers.h"

#include "speakers/tests/speaker_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dedava {
namespace {

using P = MiningPipelineSpeakers;

using testing::diarizedRecording;
// Expected ids are built as this prefix plus the label, so it has to match diarizedRecording to
// the letter, with the slash at its end.
const std::string prefix = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/";

// The size check comes first because the loop indexes both vectors; when it fails it leaves only
// this helper, and the calling test goes on. The tolerance suits expected values rounded to four
// decimals.
void expectNear(const std::vector<float>& got, const std::vector<float>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << "element " << i;
}

TEST(RecordingSpeakers, CentroidTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    LocalDiarizer::Result result;
    P::Centroids expected;
  };
  // Each centroid is the duration-weighted sum of a speaker's embeddings, scaled to unit length: 1
  // s of {1, 0} and 3 s of {0, 1} sum to {1, 3}, which divided by the root of 10 gives {0.3162,
  // 0.9487}. The reversed turn weighs 0.001, ten times the tolerance, so a weight of zero would
  // fail here. In the last case 3e38 times 10 s exceeds what a float holds, and the label is left
  // out.
  const std::vector<Case> cases{
      {"one turn", {{{"S1", 0, 2}}, {{3, 4}}}, {{"S1", {0.6f, 0.8f}}}},
      {"weighted by duration", {{{"S1", 0, 1}, {"S1", 1, 4}}, {{1, 0}, {0, 1}}}, {{"S1", {0.3162f, 0.9487f}}}},
      {"reversed turn weighs a millisecond",
       {{{"S1", 0, 1}, {"S1", 5, 4}}, {{1, 0}, {0, 1}}},
       {{"S1", {0.9999995f, 0.0009999995f}}}},
      {"all-zero mean stays zero", {{{"S1", 0, 1}}, {{0, 0}}}, {{"S1", {0, 0}}}},
      {"counts differ: none", {{{"S1", 0, 1}, {"S2", 1, 2}, {"S1", 2, 3}}, {{1, 0}, {0, 1}}}, {}},
      {"empty and other widths skipped",
       {{{"S1", 0, 1}, {"S1", 1, 2}, {"S1", 2, 3}, {"S2", 3, 4}}, {{1, 0}, {}, {0, 1, 0}, {}}},
       {{"S1", {1, 0}}}},
      {"non-finite embeddings skipped",
       {{{"S1", 0, 1}, {"S1", 1, 2}, {"S2", 2, 3}}, {{nan, 1}, {0, 2}, {infinity, 0}}},
       {{"S1", {0, 1}}}},
      {"a sum too large to hold gives no centroid", {{{"S1", 0, 10}}, {{3e38f, 0}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = P::perSourceCentroids(c.result);
    ASSERT_EQ(got.size(), c.expected.size());
    // Equal sizes and each expected label found mean that no extra label, such as a speaker with
    // only skipped embeddings, came through.
    for (const auto& [label, centroid] : c.expected) {
      ASSERT_TRUE(got.contains(label)) << label;
      expectNear(got.at(label), centroid);
    }
  }
}

// S1 keeps a centroid from its one finite embedding, while S2 has none left and so no voice
// embedding. That matters for saving: JSON has no NaN, and NaN never equals itself, so a stored
// one could not pass the comparison at the end.
TEST(RecordingSpeakers, SpeakersWithNonFiniteEmbeddingsSaveAndReadBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LocalDiarizer::Result result{{{"S1", 0, 2}, {"S1", 2, 3}, {"S2", 3, 4}}, {{3, 4}, {nan, nan}, {nan, 1}}};
  auto speakers = P::makeSpeakers(result.turns, diarizedRecording, P::perSourceCentroids(result));
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_FALSE(speakers[1].voiceEmbedding);
  const std::string saved = dumpJsonPretty(encodeJson(speakers));
  EXPECT_EQ(decodeJson<std::vector<Speaker>>(parseJson(saved)), speakers);
}

TEST(RecordingSpeakers, MakeSpeakersOrdersByTalkTime) {
  // Talk times are 11 s for S1 over two turns and 2 s each for S2 and S3, a tie that leaves S2
  // first. The reversed turn of S4 gains it no lead, and S4 is still listed, last.
  const std::vector<SpeakerTurn> turns{{"S1", 0, 10}, {"S2", 10, 12}, {"S1", 12, 13}, {"S3", 13, 15}, {"S4", 20, 19}};
  const P::Centroids centroids{{"S2", {1, 0}}};
  auto speakers = P::makeSpeakers(turns, diarizedRecording, centroids);
  ASSERT_EQ(speakers.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"S1", "Speaker 1"}, {"S2", "Speaker 2"}, {"S3", "Speaker 3"}, {"S4", "Speaker 4"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(speakers[i].id, prefix + expected[i].first);
    EXPECT_EQ(speakers[i].autoLabel, expected[i].first);
    EXPECT_EQ(speakers[i].displayName, expected[i].second);
    EXPECT_EQ(speakers[i].sourceAssetID, diarizedRecording);
    EXPECT_FALSE(speakers[i].personID);
    EXPECT_FALSE(speakers[i].linkProvenance);
  }
  // Only S2 has an entry in the centroids; a speaker without one gets no embedding instead of a
  // vector of zeros.
  EXPECT_EQ(speakers[1].voiceEmbedding, (std::vector<float>{1, 0}));
  EXPECT_FALSE(speakers[0].voiceEmbedding);
  EXPECT_TRUE(P::makeSpeakers({}, diarizedRecording, {}).empty());
}

TEST(RecordingSpeakers, NamespacedIdsAndTranscript) {
  EXPECT_EQ(P::namespacedSpeakerID(diarizedRecording, "S2"), prefix + "S2");
  // A label that already holds a slash is prefixed like the others, not taken for a namespaced id.
  EXPECT_EQ(P::namespacedSpeakerID(diarizedRecording, "X/S2"), prefix + "X/S2");

  // The segments go in with starts 5, 1, 1 and are expected back as 1, 1, 5, the two that start
  // together in their given order.
  Transcript transcript({{0, 5, 6, "Later.", "S2", 0.5, std::nullopt},
                         {1, 1, 2, "Unlabelled.", std::nullopt, std::nullopt, std::nullopt},
                         {2, 1, 3, "Same start.", "S1", 1.0, std::nullopt}},
                        "de", "model", "digest");
  auto result = P::namespacedTranscript(transcript, diarizedRecording);
  ASSERT_EQ(result.segments().size(), 3u);
  EXPECT_EQ(result.segments()[0].text, "Unlabelled.");
  // A segment without a speaker stays without one; it must not turn into a bare prefix.
  EXPECT_FALSE(result.segments()[0].speakerId);
  EXPECT_EQ(result.segments()[1].speakerId, prefix + "S1");
  EXPECT_EQ(result.segments()[1].speakerConfidence, 1.0);
  EXPECT_EQ(result.segments()[2].speakerId, prefix + "S2");
  EXPECT_EQ(result.language(), "de");
  EXPECT_EQ(result.transcriptionGenerationDigest(), "digest");
}

}  // namespace
}  // namespace dedava
