// Helpers of the speech-LM engine tests.

#include "salm_test_support.h"

#include "pee_encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace salm_test {

namespace {

// An empty speakers string, the default, goes into the options as it is; only the speech encoder
// below passes one.
std::filesystem::path make_encoder(const speech_test::ScratchFolder& folder, const std::string& name, int proj_dim,
                                   const std::string& speakers = {}) {
  speech_gguf::PeeEncoderOptions options;
  options.proj_dim = proj_dim;
  options.speaker_bias = speakers;
  return speech_test::write_gguf(folder, name, speech_gguf::pee_encoder_contents(options));
}

Models generate(const speech_test::ScratchFolder& folder) {
  // Encoders are small enough to write per program.
  Models made;
  made.encoder = make_encoder(folder, "encoder.gguf", kWidth);
  made.encoder_no_proj = make_encoder(folder, "encoder-no-proj.gguf", 0);
  // 32 + 16 = 48 columns, so this encoder's projection does not match the width of the language
  // models.
  made.encoder_wide = make_encoder(folder, "encoder-wide.gguf", kWidth + 16);
  made.encoder_speech = make_encoder(folder, "encoder-speech.gguf", kWidth, "speech");
  // The language models come from the build.
  const std::filesystem::path built = SALM_TEST_MODELS_DIR;
  made.random = built / "random.gguf";
  made.scripted = built / "scripted.gguf";
  made.split_im_end = built / "split-im-end.gguf";
  made.ends_at_once = built / "ends-at-once.gguf";
  made.blank = built / "blank.gguf";
  made.cycle = built / "cycle.gguf";
  made.utf8 = built / "utf8.gguf";
  return made;
}

}  // namespace

const Models& models() {
  // The folder is declared before the paths that point into it, so it is built first and destroyed
  // last. Both are made once, on the first call.
  static const speech_test::ScratchFolder folder;
  static const Models made = generate(folder);
  return made;
}

// The first call also writes the encoders, through models(). Callers may change the returned copy
// before they build an engine from it.
murmo_speech::speechlm::SalmConfig cpu_config(const std::filesystem::path& llm) {
  murmo_speech::speechlm::SalmConfig config;
  config.encoder_path = models().encoder.string();
  config.llm_path = llm.string();
  config.device = -1;
  config.threads = 2;
  config.max_sequences = 4;
  config.n_ctx_per_sequence = 1024;
  config.n_batch = 64;
  return config;
}

namespace {

// The engines the tests of a program share, closed when the tests end (not
// left to the program's exit), so that their memory and their workers are
// gone before the leak check and the library's own teardown.
std::map<std::string, std::unique_ptr<murmo_speech::speechlm::SalmEngine::Impl>>& shared_engines() {
  static std::map<std::string, std::unique_ptr<murmo_speech::speechlm::SalmEngine::Impl>> engines;
  return engines;
}

class SharedEngines : public ::testing::Environment {
 public:
  void TearDown() override { shared_engines().clear(); }
};
// Registration happens while the program's globals are initialised, before the tests run.
// GoogleTest owns the environment from then on, so nothing here deletes it.
const auto* const shared_engines_environment = ::testing::AddGlobalTestEnvironment(new SharedEngines);

// The settings count only when the name is first seen; later calls get the existing engine
// whatever they pass, so a name must stand for one configuration. If construction throws, the
// entry stays null and the next call tries again. The reference dies when TearDown() clears the
// map.
murmo_speech::speechlm::SalmEngine::Impl& shared_engine(const std::string& name,
                                                        const murmo_speech::speechlm::SalmConfig& config) {
  auto& engine = shared_engines()[name];
  if (engine == nullptr) engine = std::make_unique<murmo_speech::speechlm::SalmEngine::Impl>(config);
  return *engine;
}

}  // namespace

murmo_speech::speechlm::SalmEngine::Impl& random_engine() {
  return shared_engine("random", cpu_config(models().random));
}

murmo_speech::speechlm::SalmEngine::Impl& scripted_engine() {
  auto config = cpu_config(models().scripted);
  config.n_batch = 2048;
  return shared_engine("scripted", config);
}

// The path is part of the key, so each model gets its own engine, and the prefix keeps these apart
// from "random" and "scripted".
murmo_speech::speechlm::SalmEngine::Impl& speaking_engine(const std::filesystem::path& llm) {
  auto config = cpu_config(llm);
  config.encoder_path = models().encoder_speech.string();
  return shared_engine("speaking " + llm.string(), config);
}

// Compares the vocabulary's raw text, so a leading space has to be written as in kScript
// ("\xC4\xA0" "world"). ADD_FAILURE() does not stop the test: the caller goes on with
// LLAMA_TOKEN_NULL.
llama_token token_id(const llama_vocab* vocab, const std::string& text) {
  for (llama_token token = 0; token < llama_vocab_n_tokens(vocab); ++token) {
    if (text == llama_vocab_get_text(vocab, token)) return token;
  }
  ADD_FAILURE() << "no token \"" << text << "\" in the vocabulary";
  return LLAMA_TOKEN_NULL;
}

}  // namespace salm_test
