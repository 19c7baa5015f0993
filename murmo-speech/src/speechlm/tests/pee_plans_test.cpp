// Speaker-expert encoder plans: normalisation statistics, window plans,
// window gathers, batch padding and batch plans.

#include "pee_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>

namespace {

using murmo_speech::speechlm::PeeModel;
using speech_test::thrown_message;

class PeePlansTest : public ::testing::Test {
 protected:
  PeePlansTest() : model(pee_test::cpu_manager(), pee_test::write_encoder(folder, "pee.gguf", speech_gguf::PeeEncoderOptions{}).string(), false, "") {
    // The default window sizes: cores of 500 encoder frames, contexts of 50.
    model.config.inference_length = 500;
    model.config.chunk_left_context = 50;
    model.config.chunk_right_context = 50;
  }

  // Must stay declared before model: members are initialised in the order of declaration, and the
  // initialiser of model writes its file into this folder.
  speech_test::ScratchFolder folder;
  PeeModel model;
};

// The expected numbers are start, end, core_begin, core_frames and right_context. start, end and
// right_context count mel frames, while the two core values count encoder frames, 8 mel frames
// each.
bool same(const PeeModel::Window& w, std::array<int, 5> expected) {
  return w.start == expected[0] && w.end == expected[1] && w.core_begin == expected[2] && w.core_frames == expected[3] &&
         w.right_context == expected[4];
}

TEST_F(PeePlansTest, WindowPlansTileTheEncoderFrames) {
  struct Case {
    int frames;
    std::vector<std::array<int, 5>> windows;
  } cases[] = {
      {4000, {{0, 4000, 0, 500, 0}}},
      {4001, {{0, 4001, 0, 500, 1}, {3600, 4001, 50, 1, 0}}},
      {0, {{0, 0, 0, 0, 0}}},
      {10000, {{0, 4400, 0, 500, 400}, {3600, 8400, 50, 500, 400}, {7600, 10000, 50, 250, 0}}},
      {13, {{0, 13, 0, 2, 0}}},
  };
  // 10000 mel frames are 1250 encoder frames, so the cores are 500, 500 and 250. The second window
  // starts 50 encoder frames before its core, at 450 x 8 = 3600, and ends 50 after it, at 1050 x 8
  // = 8400. Empty input still yields one empty window.
  for (const Case& c : cases) {
    const auto windows = model.plan_windows(c.frames);
    ASSERT_EQ(windows.size(), c.windows.size()) << c.frames;
    for (std::size_t i = 0; i < windows.size(); ++i) EXPECT_TRUE(same(windows[i], c.windows[i])) << c.frames << " window " << i;
  }
  // The cores must cover each encoder frame once, with a partial last group counted as a whole
  // frame: 12345 mel frames give 1544.
  for (int frames : {8001, 12345, 20000, 4007}) {
    int total = 0;
    for (const auto& w : model.plan_windows(frames)) total += w.core_frames;
    EXPECT_EQ(total, (frames + 7) / 8) << frames;
  }
}

TEST_F(PeePlansTest, BatchPadsFollowTheLadderUpToTheLargestBatch) {
  // Sizes round up to the next step of 1, 2, 3, 4, 6, 8 and so on, but never beyond max_batch, so
  // 9 windows still give 8.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {7, 8}, {8, 8}, {9, 8}};
  for (auto [windows, pad] : cases) EXPECT_EQ(model.batch_pad(windows), pad) << windows;
  model.max_batch = 64;
  const std::pair<int, int> wide[] = {{9, 12}, {13, 16}, {17, 24}, {25, 32}, {33, 48}, {49, 64}, {100, 64}};
  for (auto [windows, pad] : wide) EXPECT_EQ(model.batch_pad(windows), pad) << windows;
}

TEST_F(PeePlansTest, BatchPlansMinimisePaddedFramesPlusRuns) {
  model.length_quantum = 128;
  // Running the 100-frame window alone would save 4864 - 128 = 4736 padded frames, yet one batch
  // is expected because each run has a cost too. Indices come longest first, and the two equal
  // lengths keep their input order.
  const auto batches = model.plan_batches({100, 4400, 4800, 4400});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<std::size_t>{2, 1, 3, 0}));

  model.length_quantum = 1;
  model.max_batch = 2;
  // Two runs are needed either way. Pairing the long windows costs 120 x 2 + 10 = 250 frames,
  // pairing the short ones 120 + 119 x 2 = 358.
  const auto split = model.plan_batches({10, 119, 120});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(split[1], (std::vector<std::size_t>{0}));
  // Equal costs (30 x 2 + 10 against 30 + 20 x 2): the larger last batch wins.
  const auto tie = model.plan_batches({10, 20, 30});
  ASSERT_EQ(tie.size(), 2u);
  EXPECT_EQ(tie[0], (std::vector<std::size_t>{2}));
  EXPECT_EQ(tie[1], (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(model.plan_batches({}).empty());
}

TEST_F(PeePlansTest, NormalisationEdgeCases) {
  std::vector<float> one(16);
  std::iota(one.begin(), one.end(), 3.0f);
  // Filled with 7 so that the zeros checked below must really have been written.
  std::vector<float> out(16, 7.0f);
  murmo_speech::speechlm::per_feature_normalize(one.data(), 1, 16, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
  const auto single = model.norm_stats(one.data(), 1);
  for (int f = 0; f < 16; ++f) {
    // A single frame has no spread, so only the 1e-5 added to the deviation remains, and its
    // inverse is 100000.
    EXPECT_EQ(single.inv_std[f], 100000.0f);
    EXPECT_EQ(single.mean[f], one[f]);
  }

  std::vector<float> mel(5 * 16);
  for (int t = 0; t < 5; ++t)
    for (int f = 0; f < 16; ++f) mel[t * 16 + f] = f == 0 ? 0.1f : static_cast<float>(t * f);
  const auto stats = model.norm_stats(mel.data(), 5);
  EXPECT_EQ(stats.inv_std[0], 100000.0f);  // constant feature
  EXPECT_FLOAT_EQ(stats.mean[2], 4.0f);
  // Feature 2 runs 0, 2, 4, 6, 8 with mean 4. The squared deviations add up to 40, and dividing by
  // 5 - 1 gives a variance of 10.
  EXPECT_NEAR(stats.inv_std[2], 1.0 / (std::sqrt(10.0) + 1e-5), 1e-6);
  // Input and output are the same array, so normalising in place has to work.
  murmo_speech::speechlm::per_feature_normalize(mel.data(), 5, 16, mel.data());
  EXPECT_NEAR(mel[0 * 16 + 2], -4.0 / std::sqrt(10.0), 1e-5);
  EXPECT_EQ(mel[3 * 16 + 0], 0.0f);
  // With no frames the null pointers must not be touched.
  murmo_speech::speechlm::per_feature_normalize(nullptr, 0, 16, nullptr);
}

TEST_F(PeePlansTest, WindowGathersPadFromTheLeadIn) {
  auto store = model.mel_store(20000);
  const std::size_t margin = model.store_margin();
  const std::size_t row = store->row_bytes;
  // Two windows of 4400 and 1000 rows go into three batch rows of 4400. The second lacks 3400
  // rows, which are copied from the zeroed lead-in at offset 0.
  const auto segments = model.window_gather(*store, {margin, margin + 3000}, {4400, 1000}, 4400, 3);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].src_offset, margin * row);
  EXPECT_EQ(segments[0].dst_offset, 0u);
  EXPECT_EQ(segments[0].nbytes, 4400 * row);
  EXPECT_EQ(segments[1].src_offset, margin * row + 3000 * row);
  EXPECT_EQ(segments[1].dst_offset, 4400 * row);
  EXPECT_EQ(segments[1].nbytes, 1000 * row);
  EXPECT_EQ(segments[2].src_offset, 0u);
  EXPECT_EQ(segments[2].dst_offset, 5400 * row);
  EXPECT_EQ(segments[2].nbytes, 3400 * row);
  EXPECT_EQ(segments[3].src_offset, margin * row);  // a spare row repeats the first window
  EXPECT_EQ(segments[3].dst_offset, 8800 * row);
  for (const auto& segment : segments) EXPECT_EQ(segment.src, &store->view);

  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.window_gather(*store, {margin - 1}, {10}, 4400, 1); }),
            "pee: window outside the mel store");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.window_gather(*store, {margin}, {10, 20}, 4400, 1); }),
            "pee: bad window gather");
  // 4801 is one row more than the longest window of 8 x 600 = 4800, so the lead-in could not
  // supply all the padding.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.window_gather(*store, {margin}, {10}, 4801, 1); }),
            "pee: bad window gather");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.window_gather(*store, {store->rows - 5}, {10}, 4400, 1); }),
            "pee: window outside the mel store");
}

}  // namespace
