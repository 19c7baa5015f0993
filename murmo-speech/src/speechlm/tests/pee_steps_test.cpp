// Streaming speaker steps: the FIFO and cache plan, the host variant against
// step graphs run by hand, and the device variant (the CPU backend playing
// the device) giving the host variant's results.

#include "pee_test_support.h"
#include "speechlm/pee_graph.h"
#include "speechlm/pee_steps.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using ggml_runtime::Session;
using murmo_speech::speechlm::PeeModel;
using murmo_speech::speechlm::SpeakerStepPlan;
using speech_gguf::PeeEncoderOptions;
using speech_test::thrown_message;

// Random mels go through speaker_steps, and the probabilities it leaves per window are read back
// and compared. Utterances prepares the input: it lays the mels end to end in one store, plans
// their windows and keeps the pointers that speaker_steps works on. probs_of hides whether a
// result lies in a device tensor or in host memory, so one comparison serves both variants. The
// numeric checks build on each other: host results are held against graphs run directly on the
// session, then device results against the host's. The plan test needs no model, as it checks row
// counts alone.
constexpr int kFeatures = 16;
constexpr int kSpeakers = 4;
constexpr int kSub = 8;

// Values lie frame after frame, 16 to a frame. The same length and seed give the same mel again,
// so a test can rebuild what Utterances uploaded instead of keeping it.
std::vector<float> random_mel(int frames, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> mel(static_cast<std::size_t>(frames) * kFeatures);
  for (float& v : mel) v = normal(engine);
  return mel;
}

// Values of a window's probs80 wherever the steps left them.
std::vector<float> probs_of(const PeeModel::SpeakerProbs& probs, std::size_t count) {
  std::vector<float> values(count);
  if (probs.device) {
    // The offset counts bytes into the tensor, while count is a number of floats.
    ggml_backend_tensor_get(probs.device->tensor, values.data(), probs.offset, count * sizeof(float));
  } else {
    std::copy_n(probs.host, count, values.begin());
  }
  return values;
}

void expect_same(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  // A failed ASSERT returns from this helper only: it keeps the loop from reading past a shorter
  // vector, but the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  double worst = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(actual[i]) - expected[i]));
  EXPECT_LT(worst, 1e-6) << what;
}

// Utterances of the given lengths, uploaded one after another into one store.
struct Utterances {
  Utterances(PeeModel& model, const std::vector<int>& lengths, bool keep_frame_probs) {
    int total = 0;
    for (int length : lengths) total += length;
    store = model.mel_store(static_cast<std::size_t>(total));
    // The first utterance starts behind the store's margin; the next ones follow without a gap.
    std::size_t at = model.store_margin();
    for (std::size_t u = 0; u < lengths.size(); ++u) {
      // The seed comes from the length alone, so utterances of equal length hold the same mel:
      // both 150-frame ones use seed 250.
      const auto mel = random_mel(lengths[u], 100 + static_cast<unsigned>(lengths[u]));
      model.upload_mel(*store, at, mel.data(), static_cast<std::size_t>(lengths[u]));
      plans.push_back(model.plan_windows(lengths[u]));
      utts.emplace_back();
      utts.back().mel_offset = at;
      utts.back().keep_frame_probs = keep_frame_probs;
      at += static_cast<std::size_t>(lengths[u]);
    }
    // Pointers are taken in a second loop because growing plans or utts in the first one may move
    // their elements. For the same reason neither vector may grow afterwards, and this object must
    // outlive the speaker_steps call.
    for (std::size_t u = 0; u < utts.size(); ++u) {
      utts[u].windows = &plans[u];
      pointers.push_back(&utts[u]);
    }
  }

  std::shared_ptr<murmo_speech::speechlm::MelStore> store;
  std::vector<std::vector<PeeModel::Window>> plans;
  std::vector<PeeModel::SpeakerUtt> utts;
  std::vector<PeeModel::SpeakerUtt*> pointers;
};

class PeeStepsTest : public ::testing::Test {
 protected:
  std::filesystem::path encoder() { return pee_test::write_encoder(folder, "pee.gguf", PeeEncoderOptions{}); }

  speech_test::ScratchFolder folder;
};

TEST(SpeakerStepPlan, FifoMovesAndCacheCompression) {
  // Up to 40 rows stay put. Above that the cases fit the larger of 300 and fifo - 40, capped at
  // what the FIFO holds: 41 moves whole, 335 moves 300 and leaves 35, 400 moves 360 and leaves 40.
  const struct {
    int fifo, moved;
  } moves[] = {{40, 0}, {41, 41}, {42, 42}, {335, 300}, {340, 300}, {400, 360}};
  for (const auto& c : moves) EXPECT_EQ(murmo_speech::speechlm::speaker_fifo_move(c.fifo), c.moved) << c.fifo;

  // 12 new rows per window: the FIFO passes 40 at its fourth window and all
  // 48 rows move; the fourth move makes 192 cache rows, compressed to 188.
  std::vector<PeeModel::Window> windows(20, PeeModel::Window{0, 128, 2, 12, 16});
  PeeModel::SpeakerUtt utt;
  utt.windows = &windows;
  const auto plan = murmo_speech::speechlm::plan_speaker_steps({&utt}, kSub, 1)[0];
  ASSERT_EQ(plan.size(), 20u);
  EXPECT_EQ(plan[0].fresh, 12);
  EXPECT_EQ(plan[3].moved, 48);
  EXPECT_EQ(plan[3].fifo_after, 0);
  EXPECT_EQ(plan[15].cache_moved, 192);
  EXPECT_EQ(plan[15].cache_after, 188);
  // The flag describes the cache a step starts from, so the window that causes the compression
  // still has it false and the next one is the first to see it true.
  EXPECT_FALSE(plan[15].compressed_before);
  EXPECT_TRUE(plan[16].compressed_before);
  for (const SpeakerStepPlan& p : plan) {
    EXPECT_LE(p.cache_after, 188);
    // The limit of 40 is checked only after a move, because the last window moves nothing whatever
    // the FIFO holds.
    if (p.moved > 0) {
      EXPECT_LE(p.fifo_after, 40);
    }
  }
  EXPECT_FALSE(plan.back().not_last);
  // Windows 16 to 19 bring 48 rows again, which would be a move anywhere else; with no window to
  // follow, none is made.
  EXPECT_EQ(plan.back().moved, 0);
}

TEST_F(PeeStepsTest, HostStepsFollowTheStepGraphRunByHand) {
  PeeModel model(pee_test::cpu_manager(), encoder().string(), false, "");
  const int T = 150;
  Utterances one(model, {T}, true);
  const auto& plan = one.plans[0];
  ASSERT_EQ(plan.size(), 2u);
  model.speaker_steps(*one.store, one.pointers);
  const PeeModel::SpeakerUtt& utt = one.utts[0];
  ASSERT_EQ(utt.probs80.size(), 2u);
  EXPECT_EQ(model.speaker_step_runs, 2u);

  // Window 0 (112 frames, 14 rows, 12 of them new), then window 1 behind
  // those 12 FIFO rows (70 frames, 9 rows, its core from row 2).
  const auto mel = random_mel(T, 100 + T);
  // Runs one step graph directly on the session. Its three outputs are the encoded rows of this
  // window, then the probabilities and the frame-rate probabilities of the FIFO rows and the
  // window together.
  auto run = [&](int start, int length, const std::vector<float>& prev, std::vector<float>& rows, std::vector<float>& p,
                 std::vector<float>& frames) {
    // A row is 32 floats wide, and 8 frames make one row, rounded up: 70 frames give 9 rows, which
    // behind 12 FIFO rows make R = 21.
    const std::int64_t P = static_cast<std::int64_t>(prev.size()) / 32, n = (length + 7) / 8, R = P + n;
    std::vector<std::int32_t> pos(static_cast<std::size_t>(R));
    for (std::int64_t r = 0; r < R; ++r) pos[r] = static_cast<std::int32_t>(r);
    std::vector<Session::Input> inputs = {
        speech_test::uploaded("input.spk_mel", mel.data() + start * kFeatures, {kFeatures, length, 1}),
        speech_test::uploaded("input.spk_pos", pos.data(), {R}, GGML_TYPE_I32)};
    // Without FIFO rows the input is left out, not passed with a zero length.
    if (P > 0) inputs.push_back(speech_test::uploaded("input.spk_prev", prev.data(), {32, P, 1}));
    // Only the new rows are returned here, but the two probability outputs cover all R rows. The
    // resizing has to come before data() is taken below, or the outputs would point at freed or
    // too small memory.
    rows.resize(static_cast<std::size_t>(32 * n));
    p.resize(static_cast<std::size_t>(kSpeakers * R));
    frames.resize(static_cast<std::size_t>(kSpeakers * R * kSub));
    std::vector<Session::Output> outputs(3);
    std::vector<float>* targets[] = {&rows, &p, &frames};
    for (int k = 0; k < 3; ++k) {
      outputs[k].index = k;
      outputs[k].host = targets[k]->data();
      outputs[k].capacity = targets[k]->size() * sizeof(float);
    }
    model.session->run(inputs, outputs);
  };
  std::vector<float> rows0, p0, frames0, rows1, p1, frames1;
  run(0, 112, {}, rows0, p0, frames0);
  // Window 1 starts at frame 80, so its row 2 is frame 96, just where the 12 core rows of window 0
  // end. The last 2 rows of window 0 are therefore not passed on.
  run(80, 70, std::vector<float>(rows0.begin(), rows0.begin() + 12 * 32), rows1, p1, frames1);

  // Rows outside the core are expected as zeros: here the last 2 of 14, in window 1 the first 2 of
  // 9.
  std::vector<float> expected0(14 * kSpeakers, 0.0f), core0;
  for (int j = 0; j < 12; ++j) std::copy_n(p0.begin() + j * kSpeakers, kSpeakers, expected0.begin() + j * kSpeakers);
  core0.assign(frames0.begin(), frames0.begin() + 12 * kSub * kSpeakers);
  std::vector<float> expected1(9 * kSpeakers, 0.0f), core1;
  for (int j = 0; j < 7; ++j) {
    // Row 14 of the graph's output is the first core row: 12 FIFO rows plus 2 rows ahead of the
    // core. The 7 core rows end at row 20, the last of 21.
    std::copy_n(p1.begin() + (14 + j) * kSpeakers, kSpeakers, expected1.begin() + (2 + j) * kSpeakers);
    core1.insert(core1.end(), frames1.begin() + (14 + j) * kSub * kSpeakers, frames1.begin() + (15 + j) * kSub * kSpeakers);
  }
  expect_same(probs_of(utt.probs80[0], expected0.size()), expected0, "window 0 probs80");
  expect_same(probs_of(utt.probs80[1], expected1.size()), expected1, "window 1 probs80");
  expect_same(utt.frame_probs[0], core0, "window 0 frame-rate core");
  expect_same(utt.frame_probs[1], core1, "window 1 frame-rate core");
}

TEST_F(PeeStepsTest, DeviceVariantGivesTheHostResultsAndEqualShapesShareOneRun) {
  const auto path = encoder();
  const auto seam = pee_test::cpu_seam();
  PeeModel host(pee_test::cpu_manager(), path.string(), false, "");
  PeeModel device(pee_test::cpu_manager(), path.string(), false, "", &seam);
  // Guards the comparison: if both models took the same path, equal results would prove nothing.
  ASSERT_FALSE(host.device_speaker_state);
  ASSERT_TRUE(device.device_speaker_state);
  // A long utterance overflows the cache; two of 150 frames have equal
  // shapes; 60 frames is a single window.
  const std::vector<int> lengths = {1900, 150, 60, 150};
  // With a length quantum of 128 every window is padded to 128 frames, and
  // the shorter ones run with key masks.
  const struct {
    int quantum;
    bool frames;
  } cases[] = {{1, true}, {128, false}};
  for (const auto& c : cases) {
    host.length_quantum = device.length_quantum = c.quantum;
    const bool frames = c.frames;
    Utterances a(host, lengths, frames), b(device, lengths, frames);
    const auto plan = murmo_speech::speechlm::plan_speaker_steps({a.pointers[0]}, kSub, c.quantum)[0];
    // Makes sure the long utterance really reaches compression, with more rows moved to the cache
    // than the 188 it keeps.
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const SpeakerStepPlan& p) { return p.cache_moved > 188; }));
    // The models live across both cases, so the counters must start again for each.
    host.speaker_step_runs = device.speaker_step_runs = 0;
    host.speaker_steps(*a.store, a.pointers);
    device.speaker_steps(*b.store, b.pointers);
    // One run per window of the long utterance, which the equal pair joins
    // for its first window (same stored rows, padded length and state
    // sizes); the pair's second window and the single window run apart.
    if (c.quantum == 1) {
      EXPECT_EQ(host.speaker_step_runs, plan.size() + 2);
      EXPECT_EQ(device.speaker_step_runs, plan.size() + 2);
    }
    for (std::size_t u = 0; u < lengths.size(); ++u)
      for (std::size_t w = 0; w < a.plans[u].size(); ++w) {
        const std::string where = "quantum " + std::to_string(c.quantum) + ", utterance " + std::to_string(u) + " window " + std::to_string(w);
        // The count follows the window's true length, so rows that exist only through padding are
        // not compared.
        const std::size_t count = static_cast<std::size_t>((a.plans[u][w].end - a.plans[u][w].start + 7) / 8) * kSpeakers;
        // The host result must point into the utterance's own buffer; the device variant leaves
        // that buffer empty.
        ASSERT_EQ(a.utts[u].probs80[w].host, a.utts[u].host_probs80[w].data());
        ASSERT_TRUE(b.utts[u].probs80[w].device);
        EXPECT_TRUE(b.utts[u].host_probs80.empty());
        expect_same(probs_of(b.utts[u].probs80[w], count), probs_of(a.utts[u].probs80[w], count), where + " probs80");
        expect_same(b.utts[u].frame_probs[w], a.utts[u].frame_probs[w], where + " frame-rate core");
        EXPECT_EQ(a.utts[u].frame_probs[w].size(), frames ? a.plans[u][w].core_frames * 8u * kSpeakers : 0u) << where;
      }
    // Utterances 1 and 3 have the same mel, so their results must agree. Their second window runs
    // from frame 80 to 150, which is 9 rows.
    expect_same(probs_of(a.utts[3].probs80[1], 9 * kSpeakers), probs_of(a.utts[1].probs80[1], 9 * kSpeakers), "the equal pair");
  }
}

TEST_F(PeeStepsTest, EmptyListsMissingWindowsAndEmptyCores) {
  const auto path = encoder();
  const auto seam = pee_test::cpu_seam();
  PeeModel host(pee_test::cpu_manager(), path.string(), false, "");
  PeeModel device(pee_test::cpu_manager(), path.string(), false, "", &seam);
  for (PeeModel* model : {&host, &device}) {
    Utterances none(*model, {}, false);
    model->speaker_steps(*none.store, {});
    // Read before any other call on this new model, so zero means that the empty list started no
    // run.
    EXPECT_EQ(model->speaker_step_runs, 0u);
    Utterances one(*model, {200}, true);
    // Windows left unset and windows pointing at an empty list are two separate cases, refused
    // with the same message.
    std::vector<PeeModel::Window> empty;
    PeeModel::SpeakerUtt without;
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { model->speaker_steps(*one.store, {&without}); }),
              "pee: speaker steps without windows");
    without.windows = &empty;
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { model->speaker_steps(*one.store, {&without}); }),
              "pee: speaker steps without windows");

    // A second window whose core is empty: all-zero probs80, no frame rows.
    one.plans[0] = {{0, 112, 0, 12, 16}, {80, 200, 2, 0, 0}};
    model->speaker_steps(*one.store, one.pointers);
    const auto zero = probs_of(one.utts[0].probs80[1], 15 * kSpeakers);
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(one.utts[0].frame_probs[1].empty());
    // Window 0 must hold something other than zeros, or the all-zero result of window 1 could come
    // from steps that wrote nothing at all.
    const auto first = probs_of(one.utts[0].probs80[0], 14 * kSpeakers);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](float v) { return v != 0.0f; }));
  }
}

}  // namespace
