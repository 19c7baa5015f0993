// The speech-LM engine's prefill, decode step and token read-back: the
// scripted model shows where rows go and which token follows which; the
// random model checks the greedy fallback against the backend's greedy chain
// and that a sampling chain is never replaced by an argmax.

#include "salm_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using murmo_speech::speechlm::SalmEngine;
using DecoderState = SalmEngine::Impl::DecoderState;
using Encoded = SalmEngine::Impl::Encoded;

// Sequence id -> rows, per decoded batch.
using BatchRows = std::vector<std::map<llama_seq_id, int>>;

// The fixtures get their engine by reference from a support function, so rows left in its memory
// would stand before the next test's positions. The hook has to go too: the tests install lambdas
// that capture their own locals by reference, and these dangle once the test body returns.
void clear_memory(SalmEngine::Impl& engine) {
  llama_memory_clear(llama_get_memory(engine.ctx), true);
  engine.on_decode = nullptr;
}

// Fills frames rows of width floats, stored one after another, from a generator with a fixed seed.
// Equal arguments therefore give equal rows, which the sampling tests use to feed two sequences
// the same audio.
Encoded audio_rows(int frames, int width, unsigned seed) {
  Encoded encoded;
  encoded.frames = frames;
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  encoded.proj.resize(static_cast<std::size_t>(frames) * width);
  for (float& v : encoded.proj) v = value(generator);
  return encoded;
}

// Builds a state that is ready for prefill: only the flag, the sequence id and the prompt are set,
// while the position, the last token and the emitted tokens are left for the engine to fill. Each
// call uses the same prompt text, so the prompt length of one state holds for the others.
DecoderState decoding(SalmEngine::Impl& engine, llama_seq_id seq) {
  DecoderState state;
  state.in_use = true;
  state.seq = seq;
  state.prompt = engine.build_prompt("Transcribe this: <|audio|>");
  return state;
}

// Host-side reference for the greedy choice. The row is a place in the last decoded batch, not a
// sequence id, and must have asked for logits. The strict comparison keeps the lowest token id on
// a tie.
int argmax_of_row(SalmEngine::Impl& engine, int row) {
  const float* logits = llama_get_logits_ith(engine.ctx, row);
  int best = 0;
  for (int token = 1; token < engine.n_vocab; ++token) {
    if (logits[token] > logits[best]) best = token;
  }
  return best;
}

class ScriptedDecoding : public testing::Test {
 protected:
  void SetUp() override { clear_memory(engine); }
  void TearDown() override { clear_memory(engine); }

  // Looks up the script's token at this place in the engine's vocabulary; an index past the end of
  // the script throws from at().
  llama_token scripted(std::size_t index) { return salm_test::token_id(engine.vocab, salm_test::kScript.at(index)); }

  SalmEngine::Impl& engine = salm_test::scripted_engine();
};

TEST_F(ScriptedDecoding, PrefillInterleavesAudioRowsInWavesAndSamplesTheFirstToken) {
  BatchRows audio_batches;
  // The hook sees token batches as well; these carry no embeddings and are skipped, so the list
  // has one map per audio batch.
  engine.on_decode = [&](const llama_batch& batch) {
    if (batch.embd == nullptr) return;
    auto& rows = audio_batches.emplace_back();
    for (int i = 0; i < batch.n_tokens; ++i) {
      ++rows[batch.seq_id[i][0]];
      // No audio row asks for logits, so the first token has to come from a token row decoded
      // afterwards.
      EXPECT_EQ(batch.logits[i], 0);
    }
  };
  std::vector<DecoderState> states = {decoding(engine, 0), decoding(engine, 1), decoding(engine, 2)};
  // The first two lengths lie just above the share of 682 rows and the third far below it, so one
  // prefill covers both a split request and one that ends early.
  const std::vector<Encoded> audio = {audio_rows(700, salm_test::kWidth, 1), audio_rows(690, salm_test::kWidth, 2),
                                      audio_rows(20, salm_test::kWidth, 3)};
  engine.prefill({&states[0], &states[1], &states[2]}, {&audio[0], &audio[1], &audio[2]});

  // 2048 rows / 3 requests: waves of 682 rows per request.
  const BatchRows expected = {{{0, 682}, {1, 682}, {2, 20}}, {{0, 18}, {1, 8}}};
  // 700 - 682 leaves 18 rows and 690 - 682 leaves 8. The third request is done after its 20 rows
  // and has no key in the second map, because a key appears only when a row is counted. All 1410
  // rows would fit into one batch of 2048, yet the share per request still splits them.
  EXPECT_EQ(audio_batches, expected);
  const auto prompt_tokens = static_cast<int>(states[0].prompt->all.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(states[i].last_token, scripted(0));
    EXPECT_EQ(states[i].emitted, std::vector<llama_token>{scripted(0)});
    // The position counts the prompt tokens and the audio rows, but not the token just sampled:
    // that one is still to be fed by the first step.
    EXPECT_EQ(states[i].n_past, prompt_tokens + audio[i].frames);
  }
}

TEST_F(ScriptedDecoding, StepFillsRowsBySequenceAndYieldsEachSuccessor) {
  // Sequence 1 is left out here for the idle state below, and the gap makes a state's place in the
  // vector differ from its sequence id.
  std::vector<DecoderState> states = {decoding(engine, 0), decoding(engine, 2), decoding(engine, 3)};
  const std::vector<Encoded> audio = {audio_rows(5, salm_test::kWidth, 4), audio_rows(9, salm_test::kWidth, 5),
                                      audio_rows(1, salm_test::kWidth, 6)};
  engine.prefill({&states[0], &states[1], &states[2]}, {&audio[0], &audio[1], &audio[2]});

  std::vector<std::vector<llama_seq_id>> token_rows;
  // Installed after prefill, so that only the batches of the steps are recorded.
  engine.on_decode = [&](const llama_batch& batch) {
    auto& rows = token_rows.emplace_back();
    for (int i = 0; i < batch.n_tokens; ++i) {
      rows.push_back(batch.seq_id[i][0]);
      EXPECT_EQ(batch.logits[i], 1);
    }
  };
  std::vector<DecoderState*> listed = {&states[2], &states[0], &states[1]};  // sequences 3, 0, 2
  engine.step(listed);
  EXPECT_EQ(token_rows, (std::vector<std::vector<llama_seq_id>>{{0, 2, 3}}));
  for (const DecoderState& state : states) {
    EXPECT_EQ(state.last_token, scripted(1));
    // Each step replaces the emitted tokens and does not append: after prefill the list held
    // scripted(0), now it holds scripted(1) alone.
    EXPECT_EQ(state.emitted, std::vector<llama_token>{scripted(1)});
  }

  // A listed sequence that is not decoding still takes a row and a position
  // but keeps its token.
  DecoderState idle = decoding(engine, 1);
  // The idle row still needs a token to feed, hence the last token set by hand. Its sequence has
  // had no rows yet, so its position goes from 0 to 1.
  idle.in_use = false;
  idle.last_token = scripted(0);
  token_rows.clear();
  listed = {&states[1], &idle, &states[2], &states[0]};
  // Copied before the step, which advances each state's position in place.
  const int positions[] = {states[0].n_past, states[1].n_past, states[2].n_past};
  engine.step(listed);
  EXPECT_EQ(token_rows, (std::vector<std::vector<llama_seq_id>>{{0, 1, 2, 3}}));
  EXPECT_EQ(idle.last_token, scripted(0));
  EXPECT_EQ(idle.emitted, std::vector<llama_token>{scripted(0)});
  EXPECT_EQ(idle.n_past, 1);
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].last_token, scripted(2));
    EXPECT_EQ(states[i].n_past, positions[i] + 1);
  }
  // The idle row must not disturb its neighbours: a second step with it in the list still moves
  // the others on to the next scripted token.
  engine.step(listed);
  for (const DecoderState& state : states) EXPECT_EQ(state.last_token, scripted(3));
}

// A refused batch: a token the vocabulary does not have, and two outputs of
// one sequence (the context samples at most one row per sequence and batch).
TEST_F(ScriptedDecoding, DecodeFailureNamesLlamaCppsResult) {
  struct Row {
    llama_token token;
    llama_pos position;
    bool logits;
  };
  // Valid token ids end at n_vocab - 1, so n_vocab is the first one refused. In the second case
  // both tokens are valid and only the two logits flags on sequence 0 are at fault.
  const std::vector<std::vector<Row>> cases = {
      {{engine.n_vocab, 0, true}},
      {{scripted(0), 0, true}, {scripted(1), 1, true}},
  };
  for (const auto& rows : cases) {
    SCOPED_TRACE(rows.size());
    // This is the engine's own batch, taken by reference and filled by hand in place of a step.
    llama_batch& batch = engine.token_batch;
    batch.n_tokens = 0;
    for (const Row& row : rows) {
      const int i = batch.n_tokens++;
      batch.token[i] = row.token;
      batch.pos[i] = row.position;
      batch.n_seq_id[i] = 1;
      batch.seq_id[i][0] = 0;
      batch.logits[i] = row.logits ? 1 : 0;
    }
    try {
      engine.decode(batch);
      // Reached only when decode returns without throwing.
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "llama_decode failed with -1");
    }
    // Leaves the shared batch empty for the next case and the next test.
    batch.n_tokens = 0;
  }
}

// Tests on this fixture may change the sampler of sequence 1. The engine outlives them, so the
// teardown puts a greedy chain back there; a test that changes another sequence has to restore it
// itself.
class RandomDecoding : public testing::Test {
 protected:
  void SetUp() override { clear_memory(engine); }
  void TearDown() override {
    engine.prepare_sampler(1, 0.0f, 0, false);
    clear_memory(engine);
  }

  SalmEngine::Impl& engine = salm_test::random_engine();
};

TEST_F(RandomDecoding, ArgmaxFallbackEqualsTheBackendsGreedyChoice) {
  std::vector<DecoderState> states = {decoding(engine, 0), decoding(engine, 1)};
  const std::vector<Encoded> audio = {audio_rows(7, salm_test::kWidth, 7), audio_rows(3, salm_test::kWidth, 8)};
  engine.prefill({&states[0], &states[1]}, {&audio[0], &audio[1]});
  // With sequences 0 and 1 listed in order, the place in the list equals the sequence id, so one
  // index serves the states, the rows and the sampled tokens below.
  std::vector<DecoderState*> listed = {&states[0], &states[1]};
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    engine.step(listed);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const llama_token backend = engine.sampled[i];
      ASSERT_NE(backend, LLAMA_TOKEN_NULL) << "the CPU backend returned no greedy token";
      EXPECT_EQ(argmax_of_row(engine, engine.rows[i]), backend);
      // Wiping the stored token takes the backend's answer away, so sampled_token has to fall back
      // to the logits and must arrive at the same token.
      engine.sampled[i] = LLAMA_TOKEN_NULL;
      EXPECT_EQ(engine.sampled_token(i), backend);
    }
  }
}

TEST_F(RandomDecoding, TemperatureChainIsSampledOnTheBackendWithItsSeed) {
  // One complete run from empty memory with a newly prepared chain. It returns five tokens of
  // sequence 1, one from prefill and four from the steps. Without the clearing, the second run
  // would meet the rows of the first.
  auto run = [&] {
    clear_memory(engine);
    engine.prepare_sampler(1, 0.7f, 11, true);
    std::vector<DecoderState> states = {decoding(engine, 0), decoding(engine, 1)};
    const std::vector<Encoded> audio = {audio_rows(4, salm_test::kWidth, 9), audio_rows(4, salm_test::kWidth, 9)};
    engine.prefill({&states[0], &states[1]}, {&audio[0], &audio[1]});
    std::vector<llama_token> tokens{states[1].last_token};
    std::vector<DecoderState*> listed = {&states[0], &states[1]};
    for (int step = 0; step < 4; ++step) {
      engine.step(listed);
      EXPECT_NE(engine.sampled[1], LLAMA_TOKEN_NULL) << "the CPU backend returned no token for a sampling chain";
      EXPECT_EQ(engine.sampled[1], llama_get_sampled_token_ith(engine.ctx, engine.rows[1]));
      tokens.push_back(states[1].last_token);
    }
    return tokens;
  };
  const std::vector<llama_token> first = run();
  // One flag per sequence: only sequence 1 was given a temperature, and the other three stay
  // greedy.
  EXPECT_EQ(engine.greedy, (std::vector<std::uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(run(), first);
}

// A sampler with no backend part: it picks one fixed token on the host.
constexpr llama_token kFixedToken = 12345;

// The selection is an index into the candidate array, not a token id, so the array is searched for
// the id. If the id is absent, the selection stays as it was.
void pick_fixed_token(llama_sampler*, llama_token_data_array* candidates) {
  for (std::size_t i = 0; i < candidates->size; ++i) {
    if (candidates->data[i].id == kFixedToken) candidates->selected = static_cast<std::int64_t>(i);
  }
}

const char* fixed_token_name(const llama_sampler*) { return "fixed-token"; }

// Only the name and the apply callback are set. The table has static storage because samplers made
// from it keep pointing to it, and the chain stays installed until the teardown.
llama_sampler_i fixed_token_sampler{fixed_token_name, nullptr, pick_fixed_token, nullptr, nullptr, nullptr,
                                    nullptr,          nullptr, nullptr,          nullptr, nullptr, nullptr};

TEST_F(RandomDecoding, ChainWithoutABackendTokenIsSampledOnTheHostNotArgmaxed) {
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  // The chain takes ownership of the sampler added to it.
  llama_sampler_chain_add(chain, llama_sampler_init(&fixed_token_sampler, nullptr));
  engine.install_sampler(1, chain, false);
  std::vector<DecoderState> states = {decoding(engine, 0), decoding(engine, 1)};
  const std::vector<Encoded> audio = {audio_rows(4, salm_test::kWidth, 10), audio_rows(4, salm_test::kWidth, 10)};
  engine.prefill({&states[0], &states[1]}, {&audio[0], &audio[1]});
  EXPECT_EQ(states[1].last_token, kFixedToken);
  std::vector<DecoderState*> listed = {&states[0], &states[1]};
  for (int step = 0; step < 3; ++step) {
    engine.step(listed);
    EXPECT_EQ(llama_get_sampled_token_ith(engine.ctx, engine.rows[1]), LLAMA_TOKEN_NULL);
    // Guards the next check: if the largest logit happened to be the fixed token, an argmax
    // fallback would pass unnoticed. Sequence 0, fed the same audio through its greedy chain, is
    // the control.
    EXPECT_NE(argmax_of_row(engine, engine.rows[1]), kFixedToken);
    EXPECT_EQ(states[1].last_token, kFixedToken);
    EXPECT_EQ(states[1].emitted, std::vector<llama_token>{kFixedToken});
    EXPECT_NE(states[0].last_token, kFixedToken);
  }
}

TEST(SalmArgmax, FirstLargestLogitWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> logits;
    llama_token expected;
  };
  // These results fit a scan that starts at index 0 and moves only to a strictly larger value. The
  // 3 at index 5 beats the equal 3 at index 9. Comparisons with NaN are false, so a later NaN is
  // passed over, while a NaN at index 0 is not displaced even by 5.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 1}, 5},
      {{-2, -1, -1}, 1},
      {{1, nan, 2, nan}, 2},
      {{nan, 5, 4}, 0},
      {{7}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(murmo_speech::speechlm::first_largest_logit(c.logits.data(), static_cast<int>(c.logits.size())), c.expected);
  }
}

TEST_F(RandomDecoding, GreedySequenceKeepsItsChainWhenGreedyIsWanted) {
  llama_sampler* before = engine.samplers[2];
  // A positive temperature just under 0.00001 still counts as greedy, so the chain already in
  // place is kept and its pointer does not change.
  engine.prepare_sampler(2, 9.9999997e-06f, 5, true);
  EXPECT_EQ(engine.samplers[2], before);
  engine.prepare_sampler(2, 0.5f, 5, true);
  EXPECT_NE(engine.samplers[2], before);
  EXPECT_EQ(engine.greedy[2], 0);
  // The fixture's teardown resets sequence 1 only, so sequence 2 is made greedy again here.
  engine.prepare_sampler(2, 0.0f, 0, false);
  EXPECT_EQ(engine.greedy[2], 1);
}

}  // namespace
