// Speaker cache compression: the host form's quotas and selections, and the
// step graph's form selecting the identical rows on seeded random caches.

#include "pee_test_support.h"
#include "speechlm/pee_compress.h"
#include "speechlm/pee_graph.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;
using murmo_speech::speechlm::PeeGraph;
using murmo_speech::speechlm::PeeModel;

// Only the compression, over inputs "input.rows" and "input.predictions".
class CompressOnly : public ggml_runtime::Module {
 public:
  explicit CompressOnly(PeeGraph& graph) : graph(graph) {}
  void define_tensors(Session* session) override { graph.define_tensors(session); }
  void set_data(Session* session) override { graph.set_data(session); }
  // Output 0 is the kept rows and output 1 their predictions. The test below reads them by these
  // indices, so the order of the pushes matters.
  TensorBag build_graph(Session* session, TensorBag, TensorContainer* inputs) override {
    const auto rows = inputs->get("input.rows");
    ggml_context* context = inputs->context_for(rows.buft).first;
    const auto [kept, predictions] = graph.compress_cache(session, context, rows.tensor, inputs->get("input.predictions").tensor);
    TensorBag out;
    out.push(kept, rows.buft);
    out.push(predictions, rows.buft);
    return out;
  }

 private:
  // Not owned: the PeeGraph must outlive this module and the session built on it.
  PeeGraph& graph;
};

// Both vectors are flat, one time row after another: row t has its dd values from t * dd and its S
// speaker predictions from t * S.
struct Cache {
  std::vector<float> rows;
  std::vector<float> predictions;
};

// Seeded rows; predictions mostly near 0 or 1, so speakers speak alone,
// together or not at all. With few_enabled, almost nobody speaks.
Cache random_cache(std::int64_t N, int S, int dd, unsigned seed, bool few_enabled, bool repeated) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Cache cache;
  cache.rows.resize(static_cast<std::size_t>(N * dd));
  for (float& v : cache.rows) v = uniform(engine) * 2.0f - 1.0f;
  cache.predictions.resize(static_cast<std::size_t>(N * S));
  for (std::int64_t t = 0; t < N; ++t)
    for (int k = 0; k < S; ++k) {
      const float u = uniform(engine);
      float p = u < 0.45f ? 0.05f * uniform(engine) : u < 0.9f ? 0.9f + 0.1f * uniform(engine) : uniform(engine);
      // Only rows 0, 20, 40 and so on keep their drawn values; with 200 rows that is ten. The
      // draws are made either way, so the flag does not shift the random sequence.
      if (few_enabled && t % 20 != 0) p = 0.1f;
      cache.predictions[t * S + k] = p;
    }
  // Only the predictions repeat. The rows themselves stay distinct, so a tie broken differently
  // still shows up in the kept rows.
  if (repeated)  // equal scores: every row repeats one of eight
    for (std::int64_t t = 8; t < N; ++t)
      std::copy_n(cache.predictions.begin() + (t % 8) * S, S, cache.predictions.begin() + t * S);
  return cache;
}

TEST(SpeakerCacheQuota, FollowsTheSpeakerCount) {
  const struct {
    int speakers, per_speaker, strong, weak, min_pos;
  } cases[] = {{4, 46, 34, 69, 23}, {8, 22, 16, 33, 11}, {1, 187, 140, 280, 93}};
  // The expected numbers fit 188 / speakers - 1 for per_speaker, with strong, weak and min_pos at
  // 3/4, 3/2 and 1/2 of it, rounded down. For 8 speakers: 188 / 8 = 23, less one is 22, then 16.5
  // gives 16, 33 and 11.
  for (const auto& c : cases) {
    const auto q = murmo_speech::speechlm::cache_quota(c.speakers);
    EXPECT_EQ(q.per_speaker, c.per_speaker) << c.speakers;
    EXPECT_EQ(q.strong, c.strong) << c.speakers;
    EXPECT_EQ(q.weak, c.weak) << c.speakers;
    EXPECT_EQ(q.min_pos, c.min_pos) << c.speakers;
  }
}

TEST(SpeakerCacheCompression, SharesEndInSilenceAndSilenceClosesAThinCache) {
  const int S = 4, dd = 3;
  // The random rows lie between -1 and 1, so a 9 in the last column can only come from this
  // embedding.
  const std::vector<float> sil = {7.0f, 8.0f, 9.0f};
  Cache thin = random_cache(200, S, dd, 3, true, false);
  murmo_speech::speechlm::compress_speaker_cache(thin.rows, thin.predictions, dd, S, sil);
  ASSERT_EQ(thin.rows.size(), 188u * dd);
  ASSERT_EQ(thin.predictions.size(), 188u * S);
  for (int j = 150; j < 188; ++j) {
    EXPECT_EQ(thin.rows[j * dd + 2], 9.0f) << j;
    for (int k = 0; k < S; ++k) EXPECT_EQ(thin.predictions[j * S + k], 0.0f) << j;
  }

  const Cache dense = random_cache(250, S, dd, 4, false, false);
  // Selected indices count speaker by speaker, 251 slots each: rows 0 to 249, then slot 250 for
  // silence. Speaker 1's silence is therefore 1 * 251 + 250 = 501, and the strictly ascending
  // order puts it last in that speaker's share.
  const auto selection = murmo_speech::speechlm::compressed_cache_selection(dense.predictions, 250, S);
  ASSERT_EQ(selection.size(), 188u);
  for (std::size_t j = 1; j < selection.size(); ++j) EXPECT_LT(selection[j - 1], selection[j]);
  for (int k = 0; k < S; ++k) {
    const auto silence = std::find(selection.begin(), selection.end(), std::int64_t{k} * 251 + 250);
    ASSERT_NE(silence, selection.end()) << k;
    if (silence + 1 != selection.end()) EXPECT_GE(*(silence + 1), (k + 1) * 251) << k;  // the share ends there
  }
}

TEST(SpeakerCacheCompression, OverlappedRowsAreDroppedOnceASpeakerHasEnoughAloneRows) {
  const int S = 4;
  std::vector<float> predictions(static_cast<std::size_t>(189 * S), 0.0f);
  for (int t = 0; t < 189; ++t) predictions[t * S + (t % 2)] = 0.9f;  // speakers 0 and 1 alternate alone
  // This leaves each of the two speakers 94 rows alone, well over the min_pos of 23 for four
  // speakers. With 189 rows and a silence slot the stride is 190, so the indices that must be
  // absent are 100 and 290.
  for (int k : {0, 1}) predictions[100 * S + k] = 0.9f;                 // row 100: both speak
  const auto selection = murmo_speech::speechlm::compressed_cache_selection(predictions, 189, S);
  for (int k : {0, 1}) EXPECT_EQ(std::count(selection.begin(), selection.end(), std::int64_t{k} * 190 + 100), 0) << k;
}

class CompressionFormsTest : public ::testing::Test {
 protected:
  speech_test::ScratchFolder folder;
};

TEST_F(CompressionFormsTest, HostAndGraphSelectIdenticalRows) {
  struct Case {
    int speakers;
    std::int64_t rows;
    bool few_enabled;
    bool repeated;
  } cases[] = {{4, 189, false, false}, {4, 240, false, true}, {1, 189, false, false}, {1, 300, false, false},
               {8, 230, false, false}, {8, 200, true, false}, {4, 260, true, true}};
  // Advances once per cache, so the file names, which use its value at the start of a case, count
  // 50, 52, 54 and so on.
  unsigned seed = 50;
  for (const Case& c : cases) {
    speech_gguf::PeeEncoderOptions options;
    options.num_speakers = c.speakers;
    const auto path = pee_test::write_encoder(folder, "pee-" + std::to_string(seed) + ".gguf", options);
    PeeModel model(pee_test::cpu_manager(), path.string(), false, "");
    PeeGraph graph(model.config, false, false, true);
    CompressOnly root(graph);
    ggml_runtime::GGUFLoader loader(path.string());
    // The session is given the addresses of root and loader, so it is declared last and destroyed
    // first.
    Session session(&pee_test::cpu_manager(), &root, &loader);
    session.setup();
    const int dd = model.config.diar.d_model, S = c.speakers, B = 2;
    std::vector<Cache> caches;
    std::vector<float> rows, predictions;
    for (int b = 0; b < B; ++b) {
      caches.push_back(random_cache(c.rows, S, dd, seed++, c.few_enabled, c.repeated));
      rows.insert(rows.end(), caches.back().rows.begin(), caches.back().rows.end());
      predictions.insert(predictions.end(), caches.back().predictions.begin(), caches.back().predictions.end());
    }
    std::vector<float> kept(188 * dd * B), kept_predictions(188 * S * B);
    std::vector<Session::Output> outputs(2);
    outputs[0].index = 0;
    outputs[0].host = kept.data();
    outputs[0].capacity = kept.size() * sizeof(float);
    outputs[1].index = 1;
    outputs[1].host = kept_predictions.data();
    outputs[1].capacity = kept_predictions.size() * sizeof(float);
    // Extents run from the fastest-varying one, so the caches laid end to end need no reordering.
    session.run({speech_test::uploaded("input.rows", rows.data(), {dd, c.rows, B}),
                 speech_test::uploaded("input.predictions", predictions.data(), {S, c.rows, B})},
                outputs);
    for (int b = 0; b < B; ++b) {
      // A copy, because the compression replaces both vectors in place.
      Cache host = caches[b];
      murmo_speech::speechlm::compress_speaker_cache(host.rows, host.predictions, dd, S, model.sil_emb);
      const std::string where = std::to_string(S) + " speakers, " + std::to_string(c.rows) + " rows, item " + std::to_string(b);
      // Exact equality is possible because kept rows are copied, not recomputed; one differing
      // choice of row fails the comparison.
      EXPECT_TRUE(std::equal(host.rows.begin(), host.rows.end(), kept.begin() + b * 188 * dd)) << where;
      EXPECT_TRUE(std::equal(host.predictions.begin(), host.predictions.end(), kept_predictions.begin() + b * 188 * S)) << where;
    }
  }
}

}  // namespace
