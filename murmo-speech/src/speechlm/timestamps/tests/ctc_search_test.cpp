// Banded CTC search against an exhaustive Viterbi pass, a planted path
// through a long input, and the tie, repeat and no-path rules.
#include "speechlm/timestamps/ctc_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace ts = murmo_speech::speechlm::timestamps;

namespace {

// Marks a state no path reaches. Adding finite emissions leaves it at minus infinity, so no
// separate reachability flag is needed.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Plain Viterbi over every label state (single-precision scores, ties stay,
// then advance by one, then skip).
ts::CtcPath exhaustive_viterbi(const std::vector<float>& lp, int V, const std::vector<std::int32_t>& targets,
                               const std::vector<std::int32_t>& frames, const float* bias) {
  // The matrix has V scores per original frame, and `frames` picks the rows that take part. Path
  // states are indexed by position in `frames`, not by frame number.
  const int L = static_cast<int>(targets.size());
  const int M = static_cast<int>(frames.size());
  // This initial value is also the no-path answer: -1 for every frame and a score of minus
  // infinity.
  ts::CtcPath path{std::vector<std::int32_t>(frames.size(), -1), kNegInf};
  if (M == 0) return path;
  auto emit = [&](int row, int s) {
    float v = lp[row * V + targets[s]];
    if (bias && targets[s] != 0) v = v + bias[row];
    return v;
  };
  std::vector<std::vector<float>> score(M, std::vector<float>(L, kNegInf));
  std::vector<std::vector<int>> from(M, std::vector<int>(L, 0));
  // A path may begin on the leading blank or directly on the first token; other states stay
  // unreachable in the first frame.
  score[0][0] = emit(frames[0], 0);
  if (L > 1) score[0][1] = emit(frames[0], 1);
  for (int l = 1; l < M; ++l) {
    for (int s = 0; s < L; ++s) {
      // The strict comparisons below settle ties: staying beats advancing, and advancing beats
      // skipping. Using >= would change the back pointers and so the expected states.
      float best = score[l - 1][s];
      int back = s;
      if (s >= 1 && score[l - 1][s - 1] > best) best = score[l - 1][s - 1], back = s - 1;
      // A skip passes over the blank between two different tokens. In 0 1 0 2 0 state 3 can follow
      // state 1, but in 0 1 0 1 0 it cannot, as the repeat would merge. Blanks are excluded
      // because skipping to one would drop a token.
      const bool skip = s >= 2 && targets[s] != 0 && targets[s] != targets[s - 2];
      if (skip && score[l - 1][s - 2] > best) best = score[l - 1][s - 2], back = s - 2;
      // The bias is added in a second step because floats round after each addition; summing
      // emission and bias first could change the last bit, which the test compares.
      score[l][s] = best + lp[frames[l] * V + targets[s]];
      if (bias && targets[s] != 0) score[l][s] = score[l][s] + bias[frames[l]];
      from[l][s] = back;
    }
  }
  int end = L - 1;
  // A path ends on the final blank or the last token, and a tie goes to the blank. With no tokens
  // the single blank state is the end.
  if (L >= 2 && score[M - 1][L - 2] > score[M - 1][L - 1]) end = L - 2;
  if (!std::isfinite(score[M - 1][end])) return path;
  path.score = score[M - 1][end];
  path.states[M - 1] = end;
  for (int l = M - 1; l >= 1; --l) path.states[l - 1] = from[l][path.states[l]];
  return path;
}

std::vector<std::int32_t> arg_max(const std::vector<float>& lp, int V) {
  std::vector<std::int32_t> greedy(lp.size() / V);
  for (std::size_t t = 0; t < greedy.size(); ++t) {
    // On equal scores max_element returns the first, so the lowest class index wins.
    greedy[t] = static_cast<std::int32_t>(std::max_element(lp.begin() + t * V, lp.begin() + (t + 1) * V) -
                                          (lp.begin() + t * V));
  }
  return greedy;
}

std::vector<std::int32_t> extended(const std::vector<std::int32_t>& tokens) {
  // N tokens become 2N + 1 states, with token k at state 2k + 1: {1, 1} gives 0 1 0 1 0, and no
  // tokens give a lone blank.
  std::vector<std::int32_t> targets{0};
  for (std::int32_t token : tokens) targets.insert(targets.end(), {token, 0});
  return targets;
}

TEST(BandedCtcSearch, EqualsExhaustiveViterbiBelowAThousandFrames) {
  std::mt19937 random(20261214);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int V = 2 + static_cast<int>(random() % 6);
    const int T = 1 + static_cast<int>(random() % 120);
    std::vector<float> lp(static_cast<std::size_t>(T) * V);
    std::normal_distribution<float> normal(-2.0f, 1.5f);
    for (float& v : lp) v = normal(random);
    std::vector<std::int32_t> tokens(random() % 12);
    // V is at least 2, so the modulus is never zero and the blank 0 is never drawn. With V = 2
    // every token is 1, which forces repeats. Inputs too short for their tokens are kept, so the
    // no-path result is compared too.
    for (auto& token : tokens) token = 1 + static_cast<std::int32_t>(random() % (V - 1));
    const auto targets = extended(tokens);
    std::vector<std::int32_t> frames;
    for (int t = 0; t < T; ++t) {
      // Every third trial drops about a quarter of the frames, so positions in the path and frame
      // numbers differ. The bias is present in even trials, so trials such as 0 and 6 combine
      // both.
      if (trial % 3 != 0 || random() % 4 != 0) frames.push_back(t);
    }
    std::vector<float> bias(T);
    for (float& b : bias) b = normal(random) / 4.0f;
    const float* bias_data = trial % 2 == 0 ? bias.data() : nullptr;
    const auto greedy = arg_max(lp, V);
    const ts::CtcPath expected = exhaustive_viterbi(lp, V, targets, frames, bias_data);
    const ts::CtcPath path = ts::banded_ctc_search(lp.data(), V, targets, frames, bias_data, greedy);
    EXPECT_EQ(path.states, expected.states);
    // Comparing bits rather than values also catches a different order of additions.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(path.score), std::bit_cast<std::uint32_t>(expected.score));
  }
}

TEST(BandedCtcSearch, RecoversAPlantedPathThroughTheAnchoredBand) {
  // 400 tokens of unique trigrams over 3000 frames: every token holds a few
  // frames and blanks fill the gaps.
  std::mt19937 random(7);
  const int V = 60;
  std::vector<std::int32_t> tokens(400);
  for (auto& token : tokens) token = 1 + static_cast<std::int32_t>(random() % (V - 1));
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    // Moves a repeat on to the next id: 5 becomes 6 and 59 wraps to 1, so it stays in 1 to 59 and
    // differs from its left neighbour. Going left to right checks the next token against the
    // changed value.
    if (tokens[i] == tokens[i - 1]) tokens[i] = tokens[i] % (V - 1) + 1;
  }
  const auto targets = extended(tokens);
  const int T = 3000;
  std::vector<std::int32_t> planted(T);
  int frame = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // A token takes at most 4 + 3 frames, so 400 tokens fill at most 2800 of the 3000 and the
    // writes stay in bounds.
    const int blank_frames = 2 + static_cast<int>(random() % 3), token_frames = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < blank_frames; ++i) planted[frame++] = static_cast<std::int32_t>(2 * k);
    for (int i = 0; i < token_frames; ++i) planted[frame++] = static_cast<std::int32_t>(2 * k + 1);
  }
  ASSERT_LT(frame, T);
  while (frame < T) planted[frame++] = static_cast<std::int32_t>(targets.size() - 1);
  std::vector<float> lp(static_cast<std::size_t>(T) * V);
  std::uniform_real_distribution<float> noise(-12.0f, -8.0f);
  for (int t = 0; t < T; ++t) {
    for (int c = 0; c < V; ++c) lp[t * V + c] = noise(random);
    // Leaving the planted label costs at least about 7.95 in a frame, and the blanks between
    // tokens make the state sequence for these labels unique, so the planted path is the single
    // best one.
    lp[t * V + targets[planted[t]]] = -0.05f;
  }
  std::vector<std::int32_t> frames(T);
  std::iota(frames.begin(), frames.end(), 0);
  const ts::CtcPath path = ts::banded_ctc_search(lp.data(), V, targets, frames, nullptr, arg_max(lp, V));
  EXPECT_TRUE(std::isfinite(path.score));
  EXPECT_EQ(path.states, planted);
}

TEST(BandedCtcSearch, TiesRepeatsAndMissingPaths) {
  const int V = 3;
  // One token, three frames, the token best in the middle frame.
  {
    const std::vector<float> lp{-0.1f, -3, -3, -3, -0.1f, -3, -0.1f, -3, -3};
    const auto path = ts::banded_ctc_search(lp.data(), V, extended({1}), {0, 1, 2}, nullptr, arg_max(lp, V));
    EXPECT_EQ(path.states, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(path.score, -3.0f * 0.1f);
  }
  // Ending on the final blank and on the last token score the same: the
  // final blank wins.
  {
    // Both frames score blank and token at -1, so the paths 0 1, 1 1 and 1 2 all total -2. The end
    // rule picks state 2, which can only be entered from state 1.
    const std::vector<float> lp{-1, -1, -5, -1, -1, -5};
    const auto path = ts::banded_ctc_search(lp.data(), V, extended({1}), {0, 1}, nullptr, arg_max(lp, V));
    EXPECT_EQ(path.states.back(), 2);
    EXPECT_EQ(path.states, (std::vector<std::int32_t>{1, 2}));
  }
  // A repeated token needs the blank between: with exactly N + 1 frames the
  // only legal path visits it even where the blank scores badly.
  {
    // The forced path costs -0.1 - 9 - 0.1 = -9.2. Two frames cannot hold both tokens and the
    // blank, so the second search finds no path.
    const std::vector<float> lp{-9, -0.1f, -5, -9, -0.1f, -5, -9, -0.1f, -5};
    const auto path = ts::banded_ctc_search(lp.data(), V, extended({1, 1}), {0, 1, 2}, nullptr, arg_max(lp, V));
    EXPECT_EQ(path.states, (std::vector<std::int32_t>{1, 2, 3}));
    const auto too_short = ts::banded_ctc_search(lp.data(), V, extended({1, 1}), {0, 1}, nullptr, arg_max(lp, V));
    EXPECT_EQ(too_short.states, (std::vector<std::int32_t>{-1, -1}));
    EXPECT_EQ(too_short.score, kNegInf);
  }
  // No finite emission of the needed token: no path.
  {
    const std::vector<float> lp{-1, -1, kNegInf, -1, -1, kNegInf};
    const auto path = ts::banded_ctc_search(lp.data(), V, extended({2}), {0, 1}, nullptr, arg_max(lp, V));
    EXPECT_EQ(path.states, (std::vector<std::int32_t>{-1, -1}));
    EXPECT_EQ(path.score, kNegInf);
  }
  const std::vector<float> lp{-1, -1, -1};
  // With no frames selected the states are empty rather than -1, although the matrix and the
  // greedy labels still have one row.
  const auto empty = ts::banded_ctc_search(lp.data(), V, extended({1}), {}, nullptr, {0});
  EXPECT_TRUE(empty.states.empty());
  EXPECT_EQ(empty.score, kNegInf);
}

}  // namespace
