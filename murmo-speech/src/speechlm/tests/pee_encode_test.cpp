// Speaker-expert encoder: batches of windows, window fusion and whole
// utterances, on the ggml CPU backend (which also plays the device through
// the encoder's seam).

#include "ctc_test_support.h"
#include "pee_test_support.h"
#include "speechlm/ctc_timestamp_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using murmo_speech::speechlm::PeeModel;
using speech_gguf::PeeEncoderOptions;
using speech_test::thrown_message;

std::vector<float> random_mel(int frames, int features, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal(0.5f, 1.5f);
  std::vector<float> mel(static_cast<std::size_t>(frames) * features);
  for (float& v : mel) v = normal(engine);
  return mel;
}

// The deviation is divided by 1 + |expected|: absolute for small values, relative for large ones.
// Against an expected 3.0 the limit of 1e-4 allows a difference of just under 4e-4.
void expect_rows_close(const float* actual, const float* expected, std::size_t count, const std::string& what) {
  double worst = 0.0;
  for (std::size_t i = 0; i < count; ++i) worst = std::max(worst, std::fabs(static_cast<double>(actual[i]) - expected[i]) / (1.0 + std::fabs(expected[i])));
  EXPECT_LT(worst, 1e-4) << what;
}

class PeeEncodeTest : public ::testing::Test {
 protected:
  // The counter gives each file its own name, so a test may load several encoders from one folder.
  std::filesystem::path encoder(PeeEncoderOptions options) {
    return pee_test::write_encoder(folder, "pee-" + std::to_string(files++) + ".gguf", options);
  }

  speech_test::ScratchFolder folder;
  int files = 0;
};

// Without a silence embedding every window graph computes its speaker
// probabilities; with one, the streaming speaker steps over the windows make
// them (on the host, or in device memory through the seam).
TEST_F(PeeEncodeTest, AnUtteranceEqualsItsWindowsEncodedOneByOneAndStitchedByTheirCores) {
  const struct {
    const char* name;
    bool sil_emb;
    bool device;
  } cases[] = {{"window graphs", false, false}, {"speaker steps on the host", true, false}, {"speaker steps on the device", true, true}};
  // Declared outside the loop because the model is handed its address.
  const auto seam = pee_test::cpu_seam();
  // Filled by the second case and read by the third, so the order of the table matters. The
  // comparison also relies on equal options writing equal weights.
  std::vector<float> host_steps_fused;
  for (const auto& c : cases) {
    PeeEncoderOptions options;
    options.proj_dim = 24;
    options.with_sil_emb = c.sil_emb;
    PeeModel model(pee_test::cpu_manager(), encoder(options).string(), true, "", c.device ? &seam : nullptr);
    const int T = 300;
    const auto mel = random_mel(T, 16, 4);
    // 300 frames make four windows. The second one's core starts at its row 2, so its first two
    // rows do not enter the stitched result.
    const auto plan = model.plan_windows(T);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[1].core_begin, 2);
    // Reset so that the count checked below covers encode() alone: one step for each of the four
    // windows, or none when the window graphs compute the probabilities.
    model.speaker_step_runs = 0;
    const auto whole = model.encode(mel.data(), T);
    // Eight mel frames make one row, rounded up: 300 give 307 / 8 = 38.
    EXPECT_EQ(whole.frames, (T + 7) / 8);
    EXPECT_EQ(model.speaker_step_runs, c.sil_emb ? 4u : 0u) << c.name;

    // The statistics cover the whole utterance and serve every window; statistics per window would
    // give other values.
    const auto stats = model.norm_stats(mel.data(), T);
    auto store = model.mel_store(T);
    // The mel sits behind the store's margin, so the window that starts at frame w.start is read
    // from margin + w.start.
    model.upload_mel(*store, model.store_margin(), mel.data(), T);
    PeeModel::SpeakerUtt speakers;
    speakers.mel_offset = model.store_margin();
    speakers.windows = &plan;
    // Needs the uploaded mel and the plan, and leaves one probs80 entry per window for the loop
    // below.
    if (c.sil_emb) model.speaker_steps(*store, {&speakers});
    std::int64_t h = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto& w = plan[i];
      const int length = w.end - w.start;
      const std::vector<PeeModel::SpeakerProbs> p80 = {c.sil_emb ? speakers.probs80[i] : PeeModel::SpeakerProbs{}};
      const auto outs = model.encode_batch(*store, {model.store_margin() + w.start}, {&stats}, {length}, length, false,
                                           c.sil_emb ? &p80 : nullptr, nullptr, 0);
      ASSERT_EQ(outs.size(), 1u);
      const auto& o = outs[0];
      const std::string where = std::string(c.name) + ": window at " + std::to_string(w.start);
      // h counts rows of the stitched utterance, while core_begin counts rows inside the window. A
      // row is 32 wide for fused and asr, 4 for the speakers and 24 for proj.
      expect_rows_close(whole.fused.data() + h * 32, o.fused() + w.core_begin * 32, w.core_frames * 32u, where + " fused");
      expect_rows_close(whole.probs80.data() + h * 4, o.probs80() + w.core_begin * 4, w.core_frames * 4u, where + " probs80");
      expect_rows_close(whole.asr.data() + h * 32, o.asr() + w.core_begin * 32, w.core_frames * 32u, where + " asr");
      expect_rows_close(whole.proj.data() + h * 24, o.proj() + w.core_begin * 24, w.core_frames * 24u, where + " proj");
      h += w.core_frames;
    }
    // The cores must add up to the utterance's row count, with nothing left over.
    EXPECT_EQ(h, whole.frames);
    for (std::size_t k = 0; k < whole.probs80.size(); ++k) EXPECT_EQ(whole.active80[k], whole.probs80[k] > 0.5f ? 1.0f : 0.0f);
    if (c.sil_emb && !c.device) host_steps_fused = whole.fused;
    if (c.device) expect_rows_close(whole.fused.data(), host_steps_fused.data(), whole.fused.size(), "device against host");
  }
}

// With a CTC adapter the speaker steps also deliver the frame-rate cores,
// which the fusion takes in place of the window graph's.
TEST_F(PeeEncodeTest, SpeakerStepsDeliverTheFrameRateCores) {
  auto adapter_options = ctc_test::adapter_options();
  const auto adapter = ctc_test::write_adapter(folder, "adapter.gguf", adapter_options);
  PeeEncoderOptions options;
  options.d_model = adapter_options.d_model;
  PeeModel model(pee_test::cpu_manager(), encoder(options).string(), false, adapter.string());
  const int T = 300;
  const auto mel = random_mel(T, 16, 5);
  const auto whole = model.encode(mel.data(), T);
  const auto plan = model.plan_windows(T);
  auto store = model.mel_store(T);
  model.upload_mel(*store, model.store_margin(), mel.data(), T);
  PeeModel::SpeakerUtt speakers;
  speakers.mel_offset = model.store_margin();
  speakers.windows = &plan;
  speakers.keep_frame_probs = true;
  model.speaker_steps(*store, {&speakers});
  // The cores are kept in window order, so joining them gives the whole utterance.
  std::vector<float> cores;
  for (const auto& core : speakers.frame_probs) cores.insert(cores.end(), core.begin(), core.end());
  // 38 rows of 8 frames make 304 frames of 4 speakers: the size follows whole rows, not the 300
  // mel frames.
  ASSERT_EQ(whole.frame_probs.size(), static_cast<std::size_t>(whole.frames) * 8 * 4);
  expect_rows_close(whole.frame_probs.data(), cores.data(), cores.size(), "frame-rate cores");
}

TEST_F(PeeEncodeTest, NoneNormalisationFeedsTheRawMelValues) {
  PeeModel model(pee_test::cpu_manager(), encoder({}).string(), false, "");
  model.config.normalize_type = "none";
  const int T = 50;
  const auto mel = random_mel(T, 16, 6);
  const auto whole = model.encode(mel.data(), T);
  // Mean 0 and inverse deviation 1 leave each value unchanged, which is what "none" has to amount
  // to.
  const PeeModel::NormStats raw{std::vector<float>(16, 0.0f), std::vector<float>(16, 1.0f)};
  auto store = model.mel_store(T);
  model.upload_mel(*store, model.store_margin(), mel.data(), T);
  const auto outs = model.encode_batch(*store, {model.store_margin()}, {&raw}, {T}, T, false, nullptr, nullptr, 0);
  expect_rows_close(whole.fused.data(), outs[0].fused(), whole.fused.size(), "fused");
}

TEST_F(PeeEncodeTest, ForcedSpeakerHeadsMakeEverySpeakerActiveOrNone) {
  for (const char* bias : {"speech", "silence"}) {
    PeeEncoderOptions options;
    options.speaker_bias = bias;
    PeeModel model(pee_test::cpu_manager(), encoder(options).string(), false, "");
    const auto mel = random_mel(250, 16, 8);
    const auto out = model.encode(mel.data(), 250);
    // Checked first, so an empty result cannot pass the loop below without a comparison: 250
    // frames give 32 rows and 128 flags.
    ASSERT_EQ(out.active80.size(), static_cast<std::size_t>(out.frames) * 4);
    for (float v : out.active80) ASSERT_EQ(v, std::string(bias) == "speech" ? 1.0f : 0.0f) << bias;
  }
}

TEST_F(PeeEncodeTest, BatchesPadRowsAndRefuseBadRequests) {
  const auto seam = pee_test::cpu_seam();
  PeeModel model(pee_test::cpu_manager(), encoder({}).string(), false, "", &seam);
  const auto mel = random_mel(200, 16, 9);
  auto store = model.mel_store(200);
  const std::size_t m = model.store_margin();
  model.upload_mel(*store, m, mel.data(), 200);
  const auto stats = model.norm_stats(mel.data(), 200);
  // The windows end at frames 96, 130 and 144, inside the 200 uploaded. The last argument is 4
  // while three windows are given, and three results must still come back.
  const auto outs = model.encode_batch(*store, {m, m + 40, m + 80}, {&stats, &stats, &stats}, {96, 90, 64}, 96, false, nullptr, nullptr, 4);
  ASSERT_EQ(outs.size(), 3u);
  // The frame count follows the window's own length, 64 / 8, not the 12 rows of the pad length.
  EXPECT_EQ(outs[2].frames, 8);
  EXPECT_EQ(outs[0].batch->windows, 3);
  EXPECT_EQ(outs[0].asr(), nullptr);

  auto refusal = [&](auto&& call) { return thrown_message<std::runtime_error>(call); };
  // Just outside both ends of the accepted range of 1 to 96; both give the same message.
  for (int length : {0, 97})
    EXPECT_EQ(refusal([&] { model.encode_batch(*store, {m}, {&stats}, {length}, 96, false, nullptr, nullptr, 0); }),
              "pee: window length exceeds pad length");
  EXPECT_EQ(refusal([&] { model.encode_batch(*store, {m}, {}, {96}, 96, false, nullptr, nullptr, 0); }), "pee: bad batch");
  std::vector<float> host_probs(12 * 4, 0.5f);
  std::vector<PeeModel::SpeakerProbs> mixed(2);
  // The size is in floats: 12 rows for 96 frames, 4 speakers each.
  mixed[0].device = model.device_block(12 * 4);
  mixed[1].host = host_probs.data();
  EXPECT_EQ(refusal([&] { model.encode_batch(*store, {m, m}, {&stats, &stats}, {96, 96}, 96, false, &mixed, nullptr, 0); }),
            "pee: p80 windows mix host and device memory");
  // Two entries for one window. The list also mixes memories, so this message shows that the count
  // is checked first.
  EXPECT_EQ(refusal([&] { model.encode_batch(*store, {m}, {&stats}, {96}, 96, false, &mixed, nullptr, 0); }),
            "pee: p80 per window required");
  const std::vector<PeeModel::EvidenceSink> sinks(1);
  // The counts agree here; it is the absence of an adapter that is refused.
  EXPECT_EQ(refusal([&] { model.encode_batch(*store, {m}, {&stats}, {96}, 96, false, nullptr, &sinks, 0); }),
            "pee: one evidence sink per window, with a CTC adapter");
}

TEST_F(PeeEncodeTest, PrecomputedProbabilitiesFromHostOrDeviceGiveTheSameRun) {
  const auto seam = pee_test::cpu_seam();
  PeeModel model(pee_test::cpu_manager(), encoder({}).string(), false, "", &seam);
  const auto mel = random_mel(100, 16, 10);
  auto store = model.mel_store(100);
  const std::size_t m = model.store_margin();
  model.upload_mel(*store, m, mel.data(), 100);
  const auto stats = model.norm_stats(mel.data(), 100);
  std::vector<float> probs(13 * 4);
  // Seven levels from 0 to 1, one of them exactly 0.5, over the 13 rows that 100 frames round up
  // to.
  for (std::size_t i = 0; i < probs.size(); ++i) probs[i] = static_cast<float>(i % 7) / 6.0f;
  std::vector<PeeModel::SpeakerProbs> host(2), device(2);
  auto block = model.device_block(probs.size() * 2);
  // The values go into the second half of the block, 52 floats or 208 bytes in, so a run that
  // ignored the offset would read the first half, which nothing here writes.
  ggml_backend_tensor_set(block->tensor, probs.data(), probs.size() * sizeof(float), probs.size() * sizeof(float));
  for (int i = 0; i < 2; ++i) {
    host[i].host = probs.data();
    device[i].device = block;
    device[i].offset = probs.size() * sizeof(float);
  }
  const auto a = model.encode_batch(*store, {m, m}, {&stats, &stats}, {100, 60}, 100, false, &host, nullptr, 0);
  const auto b = model.encode_batch(*store, {m, m}, {&stats, &stats}, {100, 60}, 100, false, &device, nullptr, 0);
  for (int w = 0; w < 2; ++w) {
    // Only rows of real audio are compared: 13 for the first window and 8 for the second, whose 60
    // frames are padded to 100.
    const int rows = a[w].frames;
    expect_rows_close(a[w].probs80(), probs.data(), rows * 4u, "host probs80");
    expect_rows_close(b[w].probs80(), probs.data(), rows * 4u, "device probs80");
    expect_rows_close(b[w].fused(), a[w].fused(), rows * 32u, "fused");
  }
}

TEST_F(PeeEncodeTest, FusionRefusesMismatchedPlansAndCores) {
  PeeModel model(pee_test::cpu_manager(), encoder({}).string(), false, "");
  const auto mel = random_mel(100, 16, 11);
  auto store = model.mel_store(100);
  model.upload_mel(*store, model.store_margin(), mel.data(), 100);
  const auto stats = model.norm_stats(mel.data(), 100);
  const auto outs = model.encode_batch(*store, {model.store_margin()}, {&stats}, {40}, 40, false, nullptr, nullptr, 0);
  auto refusal = [&](auto&& call) { return thrown_message<std::runtime_error>(call); };
  const auto plan = model.plan_windows(100);
  // The only output comes from a 40-frame window, so a plan for 100 frames does not fit it.
  EXPECT_EQ(refusal([&] { model.fuse_windows(plan, outs, false, nullptr); }), "pee: plan/outs mismatch");
  const auto one = model.plan_windows(40);
  EXPECT_EQ(model.fuse_windows(one, outs, false, nullptr).frames, 5);
  // The core claims 6 rows, but 40 frames give 5.
  const std::vector<PeeModel::Window> long_core = {{0, 40, 0, 6, 0}};
  EXPECT_EQ(refusal([&] { model.fuse_windows(long_core, outs, false, nullptr); }), "pee: window shorter than its core");
}

TEST_F(PeeEncodeTest, EvidenceSinksStageTheAsrCoreRows) {
  auto adapter_options = ctc_test::adapter_options();
  const auto adapter = ctc_test::write_adapter(folder, "adapter.gguf", adapter_options);
  PeeEncoderOptions options;
  options.d_model = adapter_options.d_model;
  PeeModel model(pee_test::cpu_manager(), encoder(options).string(), true, adapter.string());
  const auto mel = random_mel(120, 16, 12);
  auto store = model.mel_store(120);
  const std::size_t m = model.store_margin();
  model.upload_mel(*store, m, mel.data(), 120);
  const auto stats = model.norm_stats(mel.data(), 120);
  auto evidence = model.ctc->reserve(20);
  // Each sink names the destination row in the reservation, the window's first row and a row
  // count. Rows 2 to 13 of the first window go to 0 to 11, and rows 0 to 7 of the second to 12 to
  // 19, which fills the 20 reserved rows without a gap.
  std::vector<PeeModel::EvidenceSink> sinks = {{evidence.get(), 0, 2, 12}, {evidence.get(), 12, 0, 8}};
  const auto outs = model.encode_batch(*store, {m, m + 16}, {&stats, &stats}, {112, 100}, 112, true, nullptr, &sinks, 0);
  const auto view = evidence->rows->tensor();
  const std::int64_t d = adapter_options.d_model;
  std::vector<float> staged(static_cast<std::size_t>(20 * d));
  // The reservation need not start at the tensor's first row, so its own first row is added, in
  // bytes, to the view's offset.
  ggml_backend_tensor_get(view.tensor, staged.data(), view.offset + evidence->rows->first_row() * d * sizeof(float), staged.size() * sizeof(float));
  expect_rows_close(staged.data(), outs[0].asr() + 2 * d, 12 * d, "first window's core");
  expect_rows_close(staged.data() + 12 * d, outs[1].asr(), 8 * d, "second window's core");

  // 112 frames give 14 rows and 100 give 13. Here each core is its whole window, though the
  // windows overlap in time.
  const std::vector<PeeModel::Window> plan = {{0, 112, 0, 14, 0}, {16, 116, 0, 13, 0}};
  const std::vector<float> wrong(12 * 8 * 4);
  const std::vector<float> right(14 * 8 * 4);
  // The second window's core has 13 rows, while wrong holds 12.
  const std::vector<const std::vector<float>*> cores = {&right, &wrong};
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.fuse_windows(plan, outs, true, &cores); }),
            "pee: window 10 ms speaker core size");
  const auto fused = model.fuse_windows(plan, outs, true, nullptr);
  ASSERT_EQ(fused.frame_probs.size(), 27u * 8 * 4);
  // The 14 rows skipped on each side have different causes: in the fused result they are the first
  // window's core, in the batch they are one window padded to 112 frames.
  expect_rows_close(fused.frame_probs.data() + 14 * 8 * 4, static_cast<const float*>(outs[1].batch->frame_probs.data) + 14 * 8 * 4,
                    13 * 8 * 4, "frame-rate probabilities of the second window");

  // Rows 10 to 14 are asked for, and the window ends at row 13.
  std::vector<PeeModel::EvidenceSink> outside = {{evidence.get(), 0, 10, 5}};
  EXPECT_EQ(thrown_message<std::runtime_error>([&] {
              model.encode_batch(*store, {m}, {&stats}, {112}, 112, false, nullptr, &outside, 0);
            }),
            "pee: evidence core outside the window");
}

}  // namespace
