// make-tiny-gguf: writes a very small qwen2-shaped language model with random
// weights, built around the tokenizer of a vocab-only GGUF file. The result
// loads in llama.cpp and llama-server like a real model, answers in garbage,
// and is small and quick enough for tests that need a live inference server.
//
//   make-tiny-gguf --vocab <vocab.gguf> --out <model.gguf> [--seed N] [--f16]
//                  [--context-length N] [--say TOKEN ...] [--embedding N]
//                  [--speech-tokens] [--split-im-end]
//
// With --say the model is steered instead of random: its layers add nothing,
// so its next token depends on the last token alone. After any token that is
// not one of the said ones it says the first; after each said token, the
// next. Ending the list with the end-of-turn token gives a model that answers
// those few tokens and stops, however many tokens a request allows.
//
// For the speech-LM engine the model can also take the encoder's projection
// width (--embedding), have the speech tokens appended to its vocabulary
// (--speech-tokens: <think>, </think> and <|audio|> as control tokens, the
// speaker, event and style tags as user-defined ones), and have "<|im_end|>"
// renamed so that the text is no single token (--split-im-end). A steered
// model then says its tokens after "</think>" whatever embedding rows came
// before.
//
// The same vocab file, options and llama.cpp build always give the same bytes.

#include "foundation/command_line.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/program_outputs.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Model shape. Head width 16 = 64 / 4; two key/value heads exercise grouped attention.
constexpr std::uint32_t kDefaultEmbedding = 64;
constexpr std::uint32_t kLayers = 2;
constexpr std::uint32_t kHeads = 4;
constexpr std::uint32_t kFeedForward = 128;
constexpr std::uint32_t kContextLength = 4096;
constexpr float kRopeFreqBase = 1000000.0f;
constexpr float kRmsEpsilon = 1e-6f;
// Spread of the random weights (uniform, this standard deviation).
constexpr float kWeightStd = 0.02f;

// Appended with --speech-tokens: control tokens first, then user-defined ones.
constexpr const char* kControlTokens[] = {"<think>", "</think>", "<|audio|>"};
constexpr const char* kUserDefinedTokens[] = {"<spk:0>", "<spk:1>", "<spk:2>", "<spk:3>",       "<spk:4>",
                                              "<spk:5>", "<spk:6>", "<spk:7>", "<ev:laughter>", "<sty:stt:verbatim>"};
// GGUF token types (llama.cpp's llama_token_type).
constexpr std::int32_t kTokenTypeNormal = 1;
constexpr std::int32_t kTokenTypeControl = 3;
constexpr std::int32_t kTokenTypeUserDefined = 4;
// What "<|im_end|>" becomes with --split-im-end: ordinary text for the tokenizer.
constexpr const char* kImEnd = "<|im_end|>";
constexpr const char* kSplitImEnd = "<|im_end_split|>";

constexpr std::string_view kArchitecture = "qwen2";
constexpr std::string_view kModelName = "tiny-qwen2";

// Used when the vocab file carries no template of its own.
constexpr const char* kChatMlTemplate =
    "{%- for message in messages -%}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' -}}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}";

struct Options {
  fs::path vocab;
  fs::path out;
  std::uint64_t seed = 1;
  bool f16 = false;
  std::uint32_t contextLength = kContextLength;
  std::vector<std::string> said;  // token texts, in the order the model says them
  std::uint32_t embedding = kDefaultEmbedding;
  bool speechTokens = false;
  bool splitImEnd = false;
  // Shape (benchmarks ask for large models; tests keep the defaults).
  std::uint32_t layers = kLayers;
  std::uint32_t feedForward = kFeedForward;
  std::uint32_t heads = kHeads;  // key/value heads: half of them
};

// The score of the token a steered model says next; every other token scores 0.
constexpr float kSaidScore = 16.0f;

// llama.cpp builds models of at most this many blocks (LLAMA_MAX_LAYERS of
// its hyperparameters, which its public header does not carry); more stops
// it on an assertion.
constexpr std::int64_t kLargestLayerCount = 512;
// The weights are made in memory, as 32-bit floats, before they are written.
constexpr double kLargestWeightBytes = 16e9;

const dedava::CommandLine commandLine =
    dedava::CommandLine("make-tiny-gguf",
                        "Writes a tiny " + std::string(kArchitecture) +
                            " model with random weights (seeded, deterministic) that uses the tokenizer and chat "
                            "template of the given vocab-only GGUF file.")
        .option("--vocab", "<vocab.gguf>",
                dedava::ArgumentValue::inputFile("a llama.cpp vocab-only GGUF (e.g. ggml-vocab-qwen2.gguf)"),
                dedava::CommandLine::Presence::required)
        .option("--out", "<model.gguf>",
                dedava::ArgumentValue::outputFile("the model file to write (replaced if "
                                                  "present)"),
                dedava::CommandLine::Presence::required)
        .option("--seed", "N",
                dedava::ArgumentValue::wholeNumber("the seed of the weight generator, a whole number, 0 or more (1 "
                                                   "unless given)",
                                                   0, std::numeric_limits<std::int64_t>::max()))
        .flag("--f16", "store the weight matrices as 16-bit floats (32-bit unless given)")
        .option("--context-length", "N",
                dedava::ArgumentValue::wholeNumber("the trained context the model declares, a whole number from 1 "
                                                   "to 16777216 (4096 unless given)",
                                                   1, std::int64_t(1) << 24))
        .option("--say", "TOKEN",
                dedava::ArgumentValue::text("a token text of the vocab; repeated, in order. Makes a steered model "
                                            "that answers these tokens one after the other"),
                dedava::CommandLine::Presence::repeated)
        .option("--embedding", "N",
                dedava::ArgumentValue::wholeNumber("the embedding width, a multiple of 8 from 8 to 4096 (64 unless "
                                                   "given)",
                                                   8, 4096))
        .flag("--speech-tokens",
              "append <think>, </think>, <|audio|> (control) and <spk:0>..<spk:7>, <ev:laughter>, "
              "<sty:stt:verbatim> (user-defined) to the vocabulary")
        .flag("--split-im-end", "rename the <|im_end|> token so that the text is no single token")
        .option("--layers", "N",
                dedava::ArgumentValue::wholeNumber("transformer blocks, a whole number from 1 to " +
                                                       std::to_string(kLargestLayerCount) + " (2 unless given)",
                                                   1, kLargestLayerCount))
        .option("--feed-forward", "N",
                dedava::ArgumentValue::wholeNumber("the feed-forward width, a whole number from 1 to 65536 (128 "
                                                   "unless given)",
                                                   1, 65536))
        .option("--heads", "N",
                dedava::ArgumentValue::wholeNumber("attention heads, an even whole number from 2 to 65536, with "
                                                   "half as many key/value heads (4 unless given)",
                                                   2, 65536))
        .check([](const dedava::CommandLineArguments& arguments) {
          const std::int64_t embedding = arguments.wholeNumber("--embedding").value_or(kDefaultEmbedding);
          const std::int64_t heads = arguments.wholeNumber("--heads").value_or(kHeads);
          if (embedding % 8 != 0) {
            arguments.refuse("--embedding takes the embedding width, a multiple of 8 from 8 to 4096, not \"" +
                             *arguments.text("--embedding") + "\".");
          }
          if (heads % 2 != 0) {
            arguments.refuse("--heads takes an even number of attention heads, not \"" + *arguments.text("--heads") +
                             "\".");
          }
          if (embedding % heads != 0) {
            arguments.refuse("--embedding " + std::to_string(embedding) + " is not a multiple of --heads " +
                             std::to_string(heads) + "; give a width the heads divide.");
          }
          if (static_cast<std::int64_t>(arguments.texts("--say").size()) >= embedding) {
            arguments.refuse("--say takes at most " + std::to_string(embedding - 1) + " tokens at the width " +
                             std::to_string(embedding) + ".");
          }
        });

Options optionsOf(const dedava::CommandLineArguments& arguments) {
  Options options;
  options.vocab = *arguments.path("--vocab");
  options.out = *arguments.path("--out");
  options.seed = static_cast<std::uint64_t>(arguments.wholeNumber("--seed").value_or(1));
  options.f16 = arguments.flag("--f16");
  options.contextLength =
      static_cast<std::uint32_t>(arguments.wholeNumber("--context-length").value_or(kContextLength));
  options.said = arguments.texts("--say");
  options.embedding = static_cast<std::uint32_t>(arguments.wholeNumber("--embedding").value_or(kDefaultEmbedding));
  options.speechTokens = arguments.flag("--speech-tokens");
  options.splitImEnd = arguments.flag("--split-im-end");
  options.layers = static_cast<std::uint32_t>(arguments.wholeNumber("--layers").value_or(kLayers));
  options.feedForward = static_cast<std::uint32_t>(arguments.wholeNumber("--feed-forward").value_or(kFeedForward));
  options.heads = static_cast<std::uint32_t>(arguments.wholeNumber("--heads").value_or(kHeads));
  return options;
}

// The weights' bytes as 32-bit floats: the embeddings and output, and per block
// the attention and feed-forward matrices.
double weightBytes(const Options& options, std::int64_t vocabSize) {
  const double width = options.embedding, feedForward = options.feedForward;
  const double keyValue = width / options.heads * (options.heads / 2);
  const double block = 2 * width * width + 2 * width * keyValue + 3 * width * feedForward;
  return 4 * (2 * width * static_cast<double>(vocabSize) + options.layers * block);
}

// ---- deterministic weights ---------------------------------------------------
//
// Only the raw output of mt19937_64 is used (its sequence is fixed by the C++
// standard); the distributions of <random> are not, so the conversion to floats
// is done here and the bytes do not depend on the standard library.

std::uint64_t nameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct FillState {
  std::uint64_t seed = 0;
  std::uint32_t embedding = kDefaultEmbedding;
  std::vector<std::int64_t> saidTokens;  // a steered model when not empty
  std::string failure;                   // first tensor that could not be filled
};

// The weights of a steered model. Said token i embeds as unit vector i + 1,
// every other token as unit vector 0; the layers add nothing (their matrices
// and biases are zero), so the final hidden state is the last token's unit
// vector, scaled by the norm. Output row of said token i reads dimension i,
// so after unit vector i that token scores kSaidScore and every other 0.
void fillSteered(std::string_view name, const std::vector<std::int64_t>& said, std::uint32_t embedding,
                 std::vector<float>& values) {
  const bool unit = endsWith(name, "_norm.weight");
  std::fill(values.begin(), values.end(), unit ? 1.0f : 0.0f);
  const auto width = static_cast<std::int64_t>(embedding);
  if (name == "token_embd.weight") {
    for (std::size_t row = 0; row < values.size() / embedding; ++row) values[row * embedding] = 1.0f;
    for (std::size_t i = 0; i < said.size(); ++i) {
      values[static_cast<std::size_t>(said[i] * width)] = 0.0f;
      values[static_cast<std::size_t>(said[i] * width) + i + 1] = 1.0f;
    }
  } else if (name == "output.weight") {
    // A unit vector comes out of the final norm multiplied by sqrt(width).
    const float weight = kSaidScore / std::sqrt(static_cast<float>(embedding));
    for (std::size_t i = 0; i < said.size(); ++i) values[static_cast<std::size_t>(said[i] * width) + i] = weight;
  }
}

// Called by llama.cpp for every tensor of the model being built.
void fillTensor(ggml_tensor* tensor, void* userData) {
  auto* state = static_cast<FillState*>(userData);
  const std::string_view name = tensor->name;
  const std::int64_t count = ggml_nelements(tensor);

  // Norm weights and per-tensor scales start at one, as in a freshly trained
  // model; everything else is small noise around zero.
  const bool unit = endsWith(name, "_norm.weight") || endsWith(name, ".scale") || endsWith(name, ".input_scale");
  std::vector<float> values(static_cast<std::size_t>(count));
  if (!state->saidTokens.empty()) {
    fillSteered(name, state->saidTokens, state->embedding, values);
  } else if (unit) {
    std::fill(values.begin(), values.end(), 1.0f);
  } else {
    std::mt19937_64 generator(state->seed ^ nameHash(name));
    const double halfWidth = kWeightStd * std::sqrt(3.0);
    for (auto& value : values) {
      const double unitInterval = static_cast<double>(generator() >> 11) * 0x1.0p-53;  // [0, 1)
      value = static_cast<float>((2.0 * unitInterval - 1.0) * halfWidth);
    }
  }

  if (tensor->type == GGML_TYPE_F32) {
    ggml_backend_tensor_set(tensor, values.data(), 0, ggml_nbytes(tensor));
  } else if (tensor->type == GGML_TYPE_F16) {
    std::vector<ggml_fp16_t> half(values.size());
    ggml_fp32_to_fp16_row(values.data(), half.data(), count);
    ggml_backend_tensor_set(tensor, half.data(), 0, ggml_nbytes(tensor));
  } else if (state->failure.empty()) {
    state->failure = std::string(name) + " has type " + ggml_type_name(tensor->type);
  }
}

// ---- GGUF helpers ------------------------------------------------------------

struct GgufDeleter {
  void operator()(gguf_context* context) const { gguf_free(context); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufDeleter>;

struct GgmlDeleter {
  void operator()(ggml_context* context) const { ggml_free(context); }
};
using GgmlPtr = std::unique_ptr<ggml_context, GgmlDeleter>;

struct ModelDeleter {
  void operator()(llama_model* model) const { llama_model_free(model); }
};
using ModelPtr = std::unique_ptr<llama_model, ModelDeleter>;

std::string archKey(std::string_view suffix) { return std::string(kArchitecture) + "." + std::string(suffix); }

std::string stringValue(const gguf_context* context, const char* key) {
  const std::int64_t id = gguf_find_key(context, key);
  if (id < 0 || gguf_get_kv_type(context, id) != GGUF_TYPE_STRING) return {};
  return gguf_get_val_str(context, id);
}

GgufPtr readVocab(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw std::runtime_error("the vocab file " + path.string() + " does not exist or is not a file");
  }
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  GgufPtr vocab(gguf_init_from_file(path.string().c_str(), params));
  if (!vocab) throw std::runtime_error("the vocab file " + path.string() + " is not a readable GGUF file");

  const std::string tokenizer = stringValue(vocab.get(), "tokenizer.ggml.model");
  if (tokenizer.empty() || tokenizer == "none" || tokenizer == "no_vocab") {
    throw std::runtime_error("the vocab file " + path.string() + " has no tokenizer (tokenizer.ggml.model)");
  }
  const std::int64_t tokens = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
  if (tokens < 0 || gguf_get_kv_type(vocab.get(), tokens) != GGUF_TYPE_ARRAY ||
      gguf_get_arr_type(vocab.get(), tokens) != GGUF_TYPE_STRING || gguf_get_arr_n(vocab.get(), tokens) == 0) {
    throw std::runtime_error("the vocab file " + path.string() + " has no token list (tokenizer.ggml.tokens)");
  }
  return vocab;
}

std::vector<std::string> tokenTexts(const gguf_context* meta) {
  const std::int64_t id = gguf_find_key(meta, "tokenizer.ggml.tokens");
  std::vector<std::string> texts(gguf_get_arr_n(meta, id));
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = gguf_get_arr_str(meta, id, i);
  return texts;
}

// The token types of the vocab file (all normal when it has none).
std::vector<std::int32_t> tokenTypes(const gguf_context* meta, std::size_t count) {
  const std::int64_t id = gguf_find_key(meta, "tokenizer.ggml.token_type");
  if (id < 0) return std::vector<std::int32_t>(count, kTokenTypeNormal);
  if (gguf_get_arr_type(meta, id) != GGUF_TYPE_INT32 || gguf_get_arr_n(meta, id) != count) {
    throw std::runtime_error("the vocab file's tokenizer.ggml.token_type does not match its token list");
  }
  const auto* data = static_cast<const std::int32_t*>(gguf_get_arr_data(meta, id));
  return {data, data + count};
}

// Appends the speech tokens that are not there yet and renames "<|im_end|>"
// when asked; the token list, types and (when present) scores stay parallel.
void editVocabulary(gguf_context* meta, const Options& options) {
  std::vector<std::string> texts = tokenTexts(meta);
  const std::size_t original = texts.size();
  std::vector<std::int32_t> types = tokenTypes(meta, original);
  auto append = [&](const char* text, std::int32_t type) {
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) return;
    texts.emplace_back(text);
    types.push_back(type);
  };
  if (options.speechTokens) {
    for (const char* text : kControlTokens) append(text, kTokenTypeControl);
    for (const char* text : kUserDefinedTokens) append(text, kTokenTypeUserDefined);
  }
  if (options.splitImEnd) {
    auto found = std::find(texts.begin(), texts.end(), kImEnd);
    if (found == texts.end()) throw std::runtime_error("the vocab file has no <|im_end|> token to split");
    *found = kSplitImEnd;
  }

  std::vector<const char*> pointers;
  for (const auto& text : texts) pointers.push_back(text.c_str());
  gguf_remove_key(meta, "tokenizer.ggml.tokens");
  gguf_set_arr_str(meta, "tokenizer.ggml.tokens", pointers.data(), pointers.size());
  gguf_remove_key(meta, "tokenizer.ggml.token_type");
  gguf_set_arr_data(meta, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());

  const std::int64_t scoresId = gguf_find_key(meta, "tokenizer.ggml.scores");
  if (scoresId >= 0 && texts.size() != original) {
    if (gguf_get_arr_type(meta, scoresId) != GGUF_TYPE_FLOAT32 || gguf_get_arr_n(meta, scoresId) != original) {
      throw std::runtime_error("the vocab file's tokenizer.ggml.scores does not match its token list");
    }
    const auto* data = static_cast<const float*>(gguf_get_arr_data(meta, scoresId));
    std::vector<float> scores(data, data + original);
    scores.resize(texts.size(), 0.0f);
    gguf_remove_key(meta, "tokenizer.ggml.scores");
    gguf_set_arr_data(meta, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  }
}

// Everything from the vocab file, with the model's shape laid over it.
GgufPtr buildMetadata(const gguf_context* vocab, const Options& options) {
  GgufPtr meta(gguf_init_empty());
  gguf_set_kv(meta.get(), vocab);

  // Shape keys of another architecture describe some other model; drop them.
  const std::string sourceArch = stringValue(vocab, "general.architecture");
  if (!sourceArch.empty() && sourceArch != kArchitecture) {
    const std::string prefix = sourceArch + ".";
    std::vector<std::string> foreign;
    for (std::int64_t i = 0; i < gguf_get_n_kv(meta.get()); ++i) {
      std::string_view key = gguf_get_key(meta.get(), i);
      if (key.starts_with(prefix)) foreign.emplace_back(key);
    }
    for (const auto& key : foreign) gguf_remove_key(meta.get(), key.c_str());
  }

  gguf_set_val_str(meta.get(), "general.architecture", std::string(kArchitecture).c_str());
  gguf_set_val_str(meta.get(), "general.name", std::string(kModelName).c_str());
  gguf_set_val_u32(meta.get(), "general.file_type", options.f16 ? LLAMA_FTYPE_MOSTLY_F16 : LLAMA_FTYPE_ALL_F32);
  gguf_set_val_u32(meta.get(), archKey("context_length").c_str(), options.contextLength);
  gguf_set_val_u32(meta.get(), archKey("embedding_length").c_str(), options.embedding);
  gguf_set_val_u32(meta.get(), archKey("block_count").c_str(), options.layers);
  gguf_set_val_u32(meta.get(), archKey("feed_forward_length").c_str(), options.feedForward);
  gguf_set_val_u32(meta.get(), archKey("attention.head_count").c_str(), options.heads);
  gguf_set_val_u32(meta.get(), archKey("attention.head_count_kv").c_str(), options.heads / 2);
  gguf_set_val_f32(meta.get(), archKey("rope.freq_base").c_str(), kRopeFreqBase);
  gguf_set_val_f32(meta.get(), archKey("attention.layer_norm_rms_epsilon").c_str(), kRmsEpsilon);

  if (stringValue(meta.get(), "tokenizer.chat_template").empty()) {
    gguf_set_val_str(meta.get(), "tokenizer.chat_template", kChatMlTemplate);
  }
  if (options.speechTokens || options.splitImEnd) editVocabulary(meta.get(), options);
  return meta;
}

// Tensors listed in the metadata tell llama.cpp which type to create them with
// (32-bit floats otherwise). Only the weight matrices go to 16 bits; norms and
// biases stay at full width, as in converted models.
void requestHalfPrecisionMatrices(gguf_context* meta, std::int64_t vocabSize, const Options& options) {
  const std::int64_t width = options.embedding;
  const std::int64_t headWidth = width / options.heads;
  const std::int64_t keyValueWidth = headWidth * (options.heads / 2);
  const std::int64_t feedForward = options.feedForward;
  auto add = [&](const std::string& name, std::int64_t columns, std::int64_t rows) {
    ggml_tensor tensor;
    std::memset(&tensor, 0, sizeof(tensor));
    tensor.type = GGML_TYPE_F16;
    tensor.ne[0] = columns;
    tensor.ne[1] = rows;
    tensor.ne[2] = tensor.ne[3] = 1;
    tensor.nb[0] = ggml_type_size(GGML_TYPE_F16);
    tensor.nb[1] = tensor.nb[0] * columns;
    tensor.nb[2] = tensor.nb[3] = tensor.nb[1] * rows;
    ggml_set_name(&tensor, name.c_str());
    gguf_add_tensor(meta, &tensor);
  };
  add("token_embd.weight", width, vocabSize);
  add("output.weight", width, vocabSize);
  for (std::uint32_t layer = 0; layer < options.layers; ++layer) {
    const std::string block = "blk." + std::to_string(layer) + ".";
    add(block + "attn_q.weight", width, width);
    add(block + "attn_k.weight", width, keyValueWidth);
    add(block + "attn_v.weight", width, keyValueWidth);
    add(block + "attn_output.weight", width, width);
    add(block + "ffn_gate.weight", width, feedForward);
    add(block + "ffn_up.weight", width, feedForward);
    add(block + "ffn_down.weight", feedForward, width);
  }
}

// llama.cpp's saver writes the keys it knows from the loaded model; the chat
// template and a few descriptive keys are not among them. This writes the
// saved model into `out` with every key of `meta` that the saver left out.
// False when the saved model cannot be read back.
bool addMissingKeys(const fs::path& saved, const gguf_context* meta, dedava::OutputFile& out) {
  ggml_context* rawData = nullptr;
  gguf_init_params params{/*no_alloc=*/false, /*ctx=*/&rawData};
  GgufPtr model(gguf_init_from_file(saved.string().c_str(), params));
  GgmlPtr data(rawData);
  if (!model || !data) return false;

  GgufPtr missing(gguf_init_empty());
  gguf_set_kv(missing.get(), meta);
  for (std::int64_t i = 0; i < gguf_get_n_kv(model.get()); ++i) {
    gguf_remove_key(missing.get(), gguf_get_key(model.get(), i));
  }

  GgufPtr whole(gguf_init_empty());
  gguf_set_kv(whole.get(), model.get());
  gguf_set_kv(whole.get(), missing.get());
  for (std::int64_t i = 0; i < gguf_get_n_tensors(model.get()); ++i) {
    const char* name = gguf_get_tensor_name(model.get(), i);
    const ggml_tensor* tensor = ggml_get_tensor(data.get(), name);
    if (tensor == nullptr) throw std::runtime_error(std::string("the saved model lacks the data of ") + name);
    gguf_add_tensor(whole.get(), tensor);
  }
  out.writeStream([&](std::FILE* stream) { return gguf_write_to_file_ptr(whole.get(), stream, false); });
  return true;
}

// The ids of the said token texts, in the order given; each must be a token
// of the vocab, and none may repeat.
std::vector<std::int64_t> saidTokens(const gguf_context* vocab, const std::vector<std::string>& texts) {
  const std::int64_t key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  const auto count = static_cast<std::int64_t>(gguf_get_arr_n(vocab, key));
  std::vector<std::int64_t> ids;
  for (const std::string& text : texts) {
    std::int64_t found = -1;
    for (std::int64_t id = 0; id < count && found < 0; ++id) {
      if (text == gguf_get_arr_str(vocab, key, static_cast<std::size_t>(id))) found = id;
    }
    if (found < 0) throw std::runtime_error("the vocab has no token \"" + text + "\" (--say)");
    if (std::find(ids.begin(), ids.end(), found) != ids.end())
      throw std::runtime_error("the token \"" + text + "\" is said twice");
    ids.push_back(found);
  }
  return ids;
}

// ggml's and llama.cpp's errors go to standard error, except while the
// model is saved: then they are held, to be said only when what failed is
// not the disk filling up (which is said in words of its own).
bool holdingMessages = false;
std::string heldMessages;

void quietLog(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR) return;
  if (holdingMessages) {
    heldMessages += text;
  } else {
    std::fputs(text, stderr);
  }
}

bool silentProgress(float, void*) { return true; }

void makeModel(const Options& options) {
  GgufPtr vocab = readVocab(options.vocab);
  // The token list as the model will have it (speech tokens appended).
  GgufPtr meta = buildMetadata(vocab.get(), options);
  const std::int64_t vocabSize =
      static_cast<std::int64_t>(gguf_get_arr_n(meta.get(), gguf_find_key(meta.get(), "tokenizer.ggml.tokens")));
  const std::vector<std::int64_t> said = saidTokens(meta.get(), options.said);
  if (weightBytes(options, vocabSize) > kLargestWeightBytes) {
    throw std::runtime_error("a model of this shape would hold " +
                             dedava::formatFileSize(static_cast<std::int64_t>(weightBytes(options, vocabSize))) +
                             " of weights, more than the " +
                             dedava::formatFileSize(static_cast<std::int64_t>(kLargestWeightBytes)) +
                             " this program makes; give fewer --layers or a smaller --embedding or --feed-forward");
  }
  if (options.f16) requestHalfPrecisionMatrices(meta.get(), vocabSize, options);

  llama_log_set(quietLog, nullptr);
  llama_backend_init();
  if (ggml_backend_reg_count() == 0) ggml_backend_load_all();
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
    throw std::runtime_error("llama.cpp has no CPU backend available");
  }

  // Build on the CPU only, whatever accelerators the machine has, so the weights
  // go through the same code path everywhere.
  ggml_backend_dev_t devices[] = {ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), nullptr};
  llama_model_params params = llama_model_default_params();
  params.devices = devices;
  params.n_gpu_layers = 0;
  params.progress_callback = silentProgress;

  FillState fill{options.seed, options.embedding, said, {}};
  ModelPtr model(llama_model_init_from_user(meta.get(), fillTensor, &fill, params));
  if (!model) throw std::runtime_error("llama.cpp could not build the model (see the messages above)");
  if (!fill.failure.empty()) throw std::runtime_error("cannot fill tensor " + fill.failure);

  // Written beside the target under temporary names and renamed into place,
  // so a build that stops half-way never leaves a truncated model behind:
  // the saver's file (removed in any case) and the whole model.
  dedava::OutputFile out(options.out);
  dedava::OutputFile saved(out.folder(), out.path().filename().string() + ".saved");
  // llama.cpp's saver takes only a path: the one through the folder held
  // for the output, to the file just made there.
  holdingMessages = true;
  llama_model_save_to_file(model.get(), saved.temporaryPathThroughFolder().c_str());
  model.reset();
  const bool readBack = addMissingKeys(saved.temporaryPathThroughFolder(), meta.get(), out);
  holdingMessages = false;
  if (!readBack) {
    // The saver says nothing of why it failed: a disk with less room left
    // than the weights take ran out of it.
    struct statvfs room {};
    if (::fstatvfs(saved.descriptor(), &room) == 0 &&
        static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) < weightBytes(options, vocabSize)) {
      out.fail(ENOSPC);
    }
    throw std::runtime_error("llama.cpp could not save the model into " + out.folder().path().string() + ": " +
                             (heldMessages.empty() ? std::string("it said nothing of why") : heldMessages));
  }
  out.finish();
  llama_backend_free();

  std::printf("wrote %s (%s, %u layers, width %u, %" PRId64 " tokens, context %u, %s, %s)\n",
              dedava::absolutePath(out.path()).string().c_str(), std::string(kArchitecture).c_str(), options.layers,
              options.embedding, vocabSize, options.contextLength,
              said.empty() ? ("seed " + std::to_string(options.seed)).c_str()
                           : ("saying " + std::to_string(said.size()) + " tokens").c_str(),
              options.f16 ? "f16" : "f32");
}

int make(const dedava::CommandLineArguments& arguments) {
  makeModel(optionsOf(arguments));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, make); }
