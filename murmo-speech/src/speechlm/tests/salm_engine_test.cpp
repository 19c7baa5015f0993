// The speech-LM engine's construction, refusals, prompts, special-token
// check and sampler chains, on tiny generated models.

#include "salm_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using murmo_speech::speechlm::kDefaultSalmPrompt;
using murmo_speech::speechlm::kPromptHead;
using murmo_speech::speechlm::kPromptTail;
using murmo_speech::speechlm::SalmConfig;
using murmo_speech::speechlm::SalmEngine;

// Splits at newlines, and text after the last newline is dropped: "a\nb" gives {"a"}, and an empty
// text gives no lines. Log output whose lines end in a newline comes back whole.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end - begin));
    // Steps over the newline. When it was the last character, begin equals text.size(), from where
    // find returns npos and the loop ends.
    begin = end + 1;
  }
  return lines;
}

// Asks for more than the engine grants and checks that config() reports the settings in force, not
// those requested: 300 sequences become 256, a draft length of 7 becomes 0, and 1000 threads
// become the usable CPU count. Values within range, such as the batch size and the model path,
// must come back unchanged.
TEST(SalmEngineConstruction, OnTheCpuLogsItsSettingsAndCapsTheSequences) {
  SalmConfig config = salm_test::cpu_config(salm_test::models().random);
  config.max_sequences = 300;
  // A short context per sequence keeps the whole context small even with the sequences at their
  // cap: 256 x 16 = 4096 positions.
  config.n_ctx_per_sequence = 16;
  // Large enough for 256 x (7 + 1) = 2048 but not for 300 x (7 + 1) = 2400. Construction therefore
  // succeeds only if the sequence cap or the draft reset comes before the check of n_batch against
  // the sequences.
  config.n_batch = 2048;
  config.mtp_draft = 7;
  config.threads = 1000;
  // GoogleTest allows one stderr capture at a time, so each path out of the construction has to
  // end this one. The catch block does so before rethrowing; otherwise the next test that captures
  // would abort instead of running.
  testing::internal::CaptureStderr();
  std::unique_ptr<SalmEngine> engine;
  try {
    engine = std::make_unique<SalmEngine>(config);
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // Counts exact matches among the captured lines, so other log output does no harm, while a
  // settings line that is missing, altered or printed twice fails.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[salm] path=upstream llama.cpp mtp_draft=0 slots=256 n_batch=2048"),
            1);
  EXPECT_EQ(engine->config().mtp_draft, 0);
  EXPECT_EQ(engine->config().max_sequences, 256);
  EXPECT_EQ(engine->config().n_batch, 2048);
  EXPECT_EQ(engine->config().threads, murmo_speech::speechlm::usable_cpu_count());
  EXPECT_EQ(engine->config().llm_path, config.llm_path);
  EXPECT_FALSE(engine->batched());
  EXPECT_EQ(engine->sample_rate(), 16000);
}

// Pins the values that the other tests calculate with: four sequences of 1024 positions make a
// context of 4096, and each sequence has its own sampler and its own greedy flag.
TEST(SalmEngineConstruction, SharedEngineHasTheModelsShape) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  EXPECT_EQ(engine.n_embd, salm_test::kWidth);
  EXPECT_EQ(engine.n_ctx, 4 * 1024);
  EXPECT_EQ(engine.model_len, 4 * 1024);
  EXPECT_EQ(engine.im_end, salm_test::token_id(engine.vocab, "<|im_end|>"));
  // In samples: at 16000 Hz, 160 samples are 10 ms of audio per frame.
  EXPECT_EQ(engine.hop, 160);
  EXPECT_EQ(engine.samplers.size(), 4u);
  // One flag per sequence, with each sequence starting out greedy.
  EXPECT_EQ(engine.greedy, std::vector<std::uint8_t>(4, 1));
  EXPECT_EQ(engine.host_rows, nullptr);
  EXPECT_EQ(engine.encoder.length_quantum, 128);
  EXPECT_EQ(engine.encoder.max_batch, 16);
  EXPECT_FALSE(engine.encoder.fused_to_host);
}

// The prompt code and the tag handling rely on these texts being one token each. Control tokens
// and user-defined tokens are told apart by attribute, which is what lets special_token_in report
// a stray "<think>" and still accept a "<spk:0>".
TEST(SalmEngineConstruction, SpeechTokensAreSingleTokensOfTheirKind) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  const std::vector<std::pair<std::string, llama_token_attr>> cases = {
      {"<think>", LLAMA_TOKEN_ATTR_CONTROL},         {"</think>", LLAMA_TOKEN_ATTR_CONTROL},
      {"<|audio|>", LLAMA_TOKEN_ATTR_CONTROL},       {"<spk:0>", LLAMA_TOKEN_ATTR_USER_DEFINED},
      {"<spk:7>", LLAMA_TOKEN_ATTR_USER_DEFINED},    {"<ev:laughter>", LLAMA_TOKEN_ATTR_USER_DEFINED},
      {"<sty:stt:verbatim>", LLAMA_TOKEN_ATTR_USER_DEFINED},
  };
  for (const auto& [text, attribute] : cases) {
    SCOPED_TRACE(text);
    const auto tokens = murmo_speech::speechlm::tokenize(engine.vocab, text);
    // An assertion rather than an expectation, because the next line reads tokens[0].
    ASSERT_EQ(tokens.size(), 1u);
    // Attributes are bit flags and a token may carry several, so the test masks out the one it
    // wants instead of comparing for equality.
    EXPECT_NE(llama_vocab_get_attr(engine.vocab, tokens[0]) & attribute, 0);
  }
}

// One refused configuration. The change is applied to a config that works, so the refusal has a
// single cause; invalid_argument says which of the two exception types must arrive, and message is
// the full text, compared exactly.
struct Refusal {
  std::string name;
  std::function<void(SalmConfig&)> change;
  bool invalid_argument;
  std::string message;
};

TEST(SalmEngineConstruction, RefusesBadFilesAndSettingsWithExactTexts) {
  const salm_test::Models& models = salm_test::models();
  // Placed in the directory of the real models, so the file name alone is what makes the load
  // fail.
  const std::string missing = (models.encoder.parent_path() / "missing.gguf").string();
  const std::vector<Refusal> cases = {
      {"encoder without projection", [&](SalmConfig& c) { c.encoder_path = models.encoder_no_proj.string(); }, false,
       "encoder GGUF has no fusion.proj (pee.fusion.proj_dim)"},
      {"projection wider than the model", [&](SalmConfig& c) { c.encoder_path = models.encoder_wide.string(); }, false,
       "encoder projection dim 48 does not match LLM n_embd 32"},
      {"split end-of-turn token", [&](SalmConfig& c) { c.llm_path = models.split_im_end.string(); }, false,
       "the LLM vocabulary has no single <|im_end|> token"},
      {"missing model file", [&](SalmConfig& c) { c.llm_path = missing; }, false, "failed to load LLM " + missing},
      {"no sequences", [](SalmConfig& c) { c.max_sequences = 0; }, false, "max_sequences must be >= 1"},
      {"batch smaller than the sequences",
       [](SalmConfig& c) {
         c.max_sequences = 16;
         // Eight is below 16 x (0 + 1) = 16, the product the message spells out with the draft
         // length at 0.
         c.n_batch = 8;
       },
       true, "asr.salm.n_batch (8) must be at least max_sequences x (mtp_draft + 1) = 16"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // A new config for each case, so that one case's change cannot leak into the next.
    SalmConfig config = salm_test::cpu_config(models.random);
    refusal.change(config);
    try {
      SalmEngine engine(config);
      ADD_FAILURE() << "constructed";
    } catch (const std::invalid_argument& error) {
      // std::invalid_argument is a logic_error and not a runtime_error, so neither handler can
      // catch the other's exception and their order does not matter. An exception of another type
      // leaves the loop and fails the test.
      EXPECT_TRUE(refusal.invalid_argument);
      EXPECT_EQ(error.what(), refusal.message);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(refusal.invalid_argument);
      EXPECT_EQ(error.what(), refusal.message);
    }
  }
  // Nothing of a refused construction stays behind to spoil the next one.
  SalmEngine engine(salm_test::cpu_config(models.random));
  // Four is the setting of the unchanged config, not the 16 of the last refused case.
  EXPECT_EQ(engine.config().max_sequences, 4);
}

// The text ahead of the locator goes to the tokenizer in one string with the template's head,
// since tokenizing the two apart could give other tokens at the seam. Nothing follows the locator
// here, so the second half is the template's tail alone.
TEST(SalmPrompt, SplitsTheChatTemplateAtTheAudioLocator) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  auto prompt = engine.build_prompt("instruction <|audio|>");
  const auto before = murmo_speech::speechlm::tokenize(engine.vocab, std::string(kPromptHead) + "instruction ");
  const auto after = murmo_speech::speechlm::tokenize(engine.vocab, std::string(kPromptTail));
  EXPECT_EQ(prompt->before, before);
  EXPECT_EQ(prompt->after, after);
  // The full list is the two halves joined, with no token standing for the audio between them.
  std::vector<llama_token> all = before;
  all.insert(all.end(), after.begin(), after.end());
  EXPECT_EQ(prompt->all, all);
  // The template's special tokens are single tokens.
  EXPECT_EQ(prompt->after.front(), engine.im_end);
  EXPECT_EQ(prompt->after.back(), salm_test::token_id(engine.vocab, "</think>"));

  // Compares pointers, not contents: a repeated text must return the memoized prompt instead of
  // tokenizing again. The default prompt is shared in the same way.
  EXPECT_EQ(engine.build_prompt("instruction <|audio|>"), prompt);
  EXPECT_EQ(engine.build_prompt(std::string(kDefaultSalmPrompt)), engine.default_prompt);
  // Pins the length of the default text, so that an accidental edit to it shows up here.
  EXPECT_EQ(kDefaultSalmPrompt.size(), 232u);
}

TEST(SalmPrompt, NeedsExactlyOneAudioLocator) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  // No locator, two locators, an empty text, and two near misses that must not pass for a locator.
  for (const std::string text : {"no locator here", "<|audio|> twice <|audio|>", "", "<|audio| > <audio>"}) {
    SCOPED_TRACE(text);
    try {
      engine.build_prompt(text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "prompt must contain exactly one <|audio|>");
    }
  }
  // The extra "<" in front is ordinary text. The search still has to find the one locator, which
  // starts at offset 1.
  EXPECT_NO_THROW(engine.build_prompt("<<|audio|>"));
}

// The memo is pruned when a new prompt meets a full memo. Three entries must survive: the default
// prompt, which the engine holds, the prompt this test holds in kept, and the one just built.
TEST(SalmPrompt, FullMemoDropsThePromptsNobodyHolds) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  auto kept = engine.build_prompt("kept <|audio|>");
  // Bounded by the memo's size and not by i, because the engine is shared and earlier tests may
  // have left prompts in it. The number makes each text new; a repeated text would not grow the
  // memo and the loop would not end. The returned prompts are dropped at once, so the memo is
  // their sole holder.
  for (int i = 0; engine.prompt_memo.size() < murmo_speech::speechlm::kPromptMemoPrune; ++i) {
    engine.build_prompt("prompt " + std::to_string(i) + " <|audio|>");
  }
  auto fresh = engine.build_prompt("fresh <|audio|>");
  std::vector<std::string> texts;
  for (const auto& [text, prompt] : engine.prompt_memo) texts.push_back(text);
  const std::vector<std::string> expected = {std::string(kDefaultSalmPrompt), "fresh <|audio|>", "kept <|audio|>"};
  EXPECT_EQ(texts, expected);
  // A held prompt keeps its identity through the pruning: the same pointer comes back.
  EXPECT_EQ(engine.build_prompt("kept <|audio|>"), kept);
}

// Returns the text of the first control token found, or an empty string. The audio locator is a
// control token too but is exempt, and speaker, event and style tags are user-defined tokens and
// so do not count. With two offenders, the earlier one is reported.
TEST(SalmPrompt, SpecialTokenInSkipsTheLocatorAndTags) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<spk:0> hello", ""},
      {"hello <spk:7>", ""},
      {"plain words", ""},
      {"the <|audio|> alone", ""},
      {"<ev:laughter> and <sty:stt:verbatim>", ""},
      {"a <|im_end|> inside", "<|im_end|>"},
      {"<spk:1><think> after a tag", "<think>"},
      {"<|im_start|>first <|im_end|>", "<|im_start|>"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(engine.special_token_in(text), expected) << text;
  }
}

TEST(SalmSampler, GreedyBelowTheThresholdElseTemperatureAndDistribution) {
  struct Case {
    float temperature;
    std::vector<std::string> names;
  };
  // The third and fourth values are neighbouring floats around 1e-5: the first of them is what
  // 1e-5f rounds to and is still greedy, so the threshold itself belongs to the greedy side.
  // Negative zero compares equal to zero and is greedy as well.
  const std::vector<Case> cases = {
      {0.0f, {"greedy"}},
      {-0.0f, {"greedy"}},
      {9.9999997e-06f, {"greedy"}},
      {1.0000001e-05f, {"temp", "dist"}},
      {0.7f, {"temp", "dist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temperature);
    llama_sampler* chain = murmo_speech::speechlm::make_sampler(42, true, c.temperature);
    std::vector<std::string> names;
    // Reads the stages in the order they run. The temperature has to scale the logits before the
    // distribution stage draws from them.
    for (int i = 0; i < llama_sampler_chain_n(chain); ++i) names.push_back(llama_sampler_name(llama_sampler_chain_get(chain, i)));
    EXPECT_EQ(names, c.names);
    // A two-stage chain draws at random and so carries a seed, here the value that seed 42 maps to
    // in the table of the next test. A greedy chain has none to check.
    if (names.size() == 2) EXPECT_EQ(llama_sampler_get_seed(chain), 0x2feb6e95u);
    // Freeing the chain also frees the samplers added to it, so they are not freed one by one.
    llama_sampler_free(chain);
  }
}

// The 32-bit sampler seed is the low half of the SplitMix64 output: seed 0 gives
// 0xE220A8397B1DCDAF, hence 0x7b1dcdaf. llama.cpp reads 0xFFFFFFFF as a request for a random seed,
// so a seeded request that lands on that value gets 0 instead, while a request without a seed gets
// it on purpose.
TEST(SalmSampler, SeedsThroughSplitMix64) {
  struct Case {
    std::uint64_t seed;
    // Kept apart from the value because 0 is a valid seed: with the flag set it gives a repeatable
    // sequence, without it a random one.
    bool has_seed;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {0, true, 0x7b1dcdafu},
      {1, true, 0x89025cc1u},
      {42, true, 0x2feb6e95u},
      {std::numeric_limits<std::uint64_t>::max(), true, 0x1b652c20u},
      // SplitMix64 gives 0x12345678FFFFFFFF here; the random-seed value is
      // never passed on.
      {0x0f319a73b934d5faULL, true, 0u},
      {42, false, 0xFFFFFFFFu},
      {0, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(murmo_speech::speechlm::sampler_seed(c.seed, c.has_seed), c.expected) << c.seed << " " << c.has_seed;
  }
}

}  // namespace
