// Helpers of the speech-LM engine tests: tiny encoders written once per test
// program, the tiny language models the build generates (random weights, a
// steered model whose greedy output after "</think>" is a fixed token
// script, a model whose "<|im_end|>" is no single token), engine settings
// for them and engines shared by the tests of one program.
#pragma once

#include "speechlm/salm_engine_impl.h"
#include "test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace salm_test {

// Embedding width of the tiny language models and the encoder's projection.
inline constexpr int kWidth = 32;
// What the scripted model says after "</think>", as vocabulary texts (the
// build passes the same script to make-tiny-gguf).
inline const std::vector<std::string> kScript = {"Hello", "\xC4\xA0" "world", "\xC4\xA0" "again", "<|im_end|>"};

struct Models {
  std::filesystem::path encoder;          // projection width kWidth
  std::filesystem::path encoder_no_proj;  // no projection
  std::filesystem::path encoder_wide;     // projection width kWidth + 16
  std::filesystem::path random;           // random weights, speech tokens
  std::filesystem::path scripted;
  std::filesystem::path split_im_end;
  std::filesystem::path encoder_speech;  // projection width kWidth, every frame speech
  std::filesystem::path ends_at_once;    // says the end token first
  std::filesystem::path blank;           // says a space, then ends
  std::filesystem::path cycle;           // says 19 letters and "!" round and round
  std::filesystem::path utf8;            // "é", a space, then a cut-off character
};

// Generated on first use, kept until the program ends.
const Models& models();

// CPU settings for an engine on the given language model.
murmo_speech::speechlm::SalmConfig cpu_config(const std::filesystem::path& llm);

// Engines shared by the tests of one program (loading a model is the slow
// part), closed when its tests end: the random model and the scripted
// model, four sequences each; the scripted one prefills in batches of 2048
// rows.
murmo_speech::speechlm::SalmEngine::Impl& random_engine();
murmo_speech::speechlm::SalmEngine::Impl& scripted_engine();

// Engines whose encoder hears speech in every frame (so every request is
// decoded), one per language model, four sequences each; shared and closed
// the same way.
murmo_speech::speechlm::SalmEngine::Impl& speaking_engine(const std::filesystem::path& llm);

// The id of a token by its exact vocabulary text; fails the test when absent.
llama_token token_id(const llama_vocab* vocab, const std::string& text);

}  // namespace salm_test
