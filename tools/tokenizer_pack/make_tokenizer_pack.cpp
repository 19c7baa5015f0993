// make-tokenizer-pack: writes the tokenizer pack of a llama.cpp vocab-only
// GGUF file, the three files the exact prompt-token counter loads:
//
//   tokenizer.json         byte-level BPE with the vocabulary and merges, the
//                          model's pre-tokenizer split, and its control tokens
//                          (special) and user-defined tokens as added tokens
//   tokenizer_config.json  the special tokens by name
//   chat_template.jinja    the vocab's chat template, or the one given
//
// and prints one pin per file: "<name>\t<bytes>\t<sha256>".
//
//   make-tokenizer-pack --vocab <vocab.gguf> --out <folder> [--template <file>]
//
// The three files are made before any is written, and the pins are printed
// once all three are in place: a vocab it cannot turn into a pack, or a disk
// that fills, leaves --out as it was (a folder it made is removed again).

#include "foundation/command_line.h"
#include "foundation/digest.h"
#include "foundation/program_outputs.h"
#include "foundation/format.h"

#include <gguf.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
// tokenizer.json has keys in sorted order: an ordered object takes quadratic
// time to fill with the 150,000 entries of a vocabulary.
using SortedJson = nlohmann::json;

// llama.cpp's token types.
constexpr std::int32_t kControlToken = 3;
constexpr std::int32_t kUserDefinedToken = 4;

// The split patterns of the pre-tokenizers this program knows, as the
// models' own tokenizer.json files write them.
const std::map<std::string, std::string>& splitPatterns() {
  static const std::map<std::string, std::string> patterns{
      {"qwen2",
       R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"},
      {"qwen35",
       R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?[\p{L}\p{M}]+|\p{N}| ?[^\s\p{L}\p{M}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"},
      {"llama-bpe",
       R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"},
  };
  return patterns;
}

// A chat template is a page or two of text.
constexpr std::size_t largestTemplateBytes = 1000 * 1000;

const dedava::CommandLine commandLine =
    dedava::CommandLine("make-tokenizer-pack",
                        "Turns one of llama.cpp's vocab-only GGUF files into a tokenizer pack (tokenizer.json, "
                        "tokenizer_config.json, chat_template.jinja) and prints one pin per file: name, bytes, "
                        "SHA-256.")
        .option("--vocab", "<vocab.gguf>", dedava::ArgumentValue::inputFile("a llama.cpp vocab-only GGUF file"),
                dedava::CommandLine::Presence::required)
        .option("--out", "<folder>", dedava::ArgumentValue::outputFolder("the folder of the pack"),
                dedava::CommandLine::Presence::required)
        .option("--template", "<file>",
                dedava::ArgumentValue::input("a chat template (Jinja text) in place of the vocab's own"));

struct GgufDeleter {
  void operator()(gguf_context* context) const { gguf_free(context); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufDeleter>;

std::int64_t requireKey(const gguf_context* vocab, const char* key, gguf_type type) {
  const std::int64_t id = gguf_find_key(vocab, key);
  if (id < 0 || gguf_get_kv_type(vocab, id) != type) {
    throw std::runtime_error(std::string("the vocab file has no ") + key + " of the expected type");
  }
  return id;
}

std::optional<std::string> optionalString(const gguf_context* vocab, const char* key) {
  const std::int64_t id = gguf_find_key(vocab, key);
  if (id < 0 || gguf_get_kv_type(vocab, id) != GGUF_TYPE_STRING) return std::nullopt;
  return std::string(gguf_get_val_str(vocab, id));
}

std::vector<std::string> stringArray(const gguf_context* vocab, const char* key) {
  const std::int64_t id = requireKey(vocab, key, GGUF_TYPE_ARRAY);
  if (gguf_get_arr_type(vocab, id) != GGUF_TYPE_STRING) throw std::runtime_error(std::string(key) + " holds no texts");
  std::vector<std::string> values;
  for (std::size_t i = 0; i < gguf_get_arr_n(vocab, id); ++i) values.emplace_back(gguf_get_arr_str(vocab, id, i));
  return values;
}

std::vector<std::int32_t> tokenTypes(const gguf_context* vocab, std::size_t count) {
  const std::int64_t id = requireKey(vocab, "tokenizer.ggml.token_type", GGUF_TYPE_ARRAY);
  if (gguf_get_arr_type(vocab, id) != GGUF_TYPE_INT32 || gguf_get_arr_n(vocab, id) != count) {
    throw std::runtime_error("tokenizer.ggml.token_type does not hold one 32-bit type per token");
  }
  const auto* data = static_cast<const std::int32_t*>(gguf_get_arr_data(vocab, id));
  return {data, data + count};
}

std::optional<std::string> tokenById(const gguf_context* vocab, const std::vector<std::string>& tokens,
                                     const char* key) {
  const std::int64_t id = gguf_find_key(vocab, key);
  if (id < 0 || gguf_get_kv_type(vocab, id) != GGUF_TYPE_UINT32) return std::nullopt;
  const std::uint32_t index = gguf_get_val_u32(vocab, id);
  if (index >= tokens.size()) return std::nullopt;
  return tokens[index];
}

SortedJson tokenizerJson(const gguf_context* vocab, const std::vector<std::string>& tokens) {
  const std::string model = optionalString(vocab, "tokenizer.ggml.model").value_or("");
  if (model != "gpt2") throw std::runtime_error("only byte-level BPE vocabularies (gpt2) are supported, not \"" + model + "\"");
  const std::string pre = optionalString(vocab, "tokenizer.ggml.pre").value_or("");
  auto pattern = splitPatterns().find(pre);
  if (pattern == splitPatterns().end()) throw std::runtime_error("the pre-tokenizer \"" + pre + "\" is not supported");
  const std::vector<std::int32_t> types = tokenTypes(vocab, tokens.size());

  SortedJson added = SortedJson::array();
  SortedJson vocabulary = SortedJson::object();
  for (std::size_t id = 0; id < tokens.size(); ++id) {
    vocabulary[tokens[id]] = id;
    if (types[id] != kControlToken && types[id] != kUserDefinedToken) continue;
    added.push_back({{"id", id}, {"content", tokens[id]}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", types[id] == kControlToken}});
  }
  SortedJson byteLevel{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
  return SortedJson{
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         SortedJson::array({{{"type", "Split"},
                       {"pattern", {{"Regex", pattern->second}}},
                       {"behavior", "Isolated"},
                       {"invert", false}},
                      byteLevel})}}},
      {"post_processor", nullptr},
      {"decoder", byteLevel},
      {"model",
       {{"type", "BPE"},
        {"dropout", nullptr},
        {"unk_token", nullptr},
        {"continuing_subword_prefix", ""},
        {"end_of_word_suffix", ""},
        {"fuse_unk", false},
        {"byte_fallback", false},
        {"ignore_merges", false},
        {"vocab", vocabulary},
        {"merges", stringArray(vocab, "tokenizer.ggml.merges")}}},
  };
}

Json tokenizerConfig(const gguf_context* vocab, const std::vector<std::string>& tokens) {
  Json config{{"add_bos_token", false}, {"add_eos_token", false}, {"add_prefix_space", false},
              {"clean_up_tokenization_spaces", false}, {"split_special_tokens", false},
              {"tokenizer_class", "PreTrainedTokenizerFast"}};
  const std::pair<const char*, const char*> specials[] = {{"bos_token", "tokenizer.ggml.bos_token_id"},
                                                          {"eos_token", "tokenizer.ggml.eos_token_id"},
                                                          {"pad_token", "tokenizer.ggml.padding_token_id"},
                                                          {"unk_token", "tokenizer.ggml.unknown_token_id"}};
  for (const auto& [name, key] : specials) {
    auto token = tokenById(vocab, tokens, key);
    config[name] = token ? Json(*token) : Json(nullptr);
  }
  return config;
}

std::string chatTemplate(const gguf_context* vocab, const dedava::CommandLineArguments& arguments) {
  if (arguments.has("--template")) return dedava::readWholeInput(arguments, "--template", largestTemplateBytes);
  auto text = optionalString(vocab, "tokenizer.chat_template");
  if (!text) throw std::runtime_error("the vocab file has no chat template; give one with --template");
  return *text;
}

struct PackFile {
  std::string name;
  std::string bytes;
};

// Writes the files into the folder (made when it is not there), all put in
// place once all are whole, then prints their pins. On a failure none is
// put in place, and the folder is removed when it was made.
void writePack(const fs::path& folder, const std::vector<PackFile>& files) {
  dedava::OutputFolder pack(folder);
  for (const auto& file : files) pack.write(file.name, file.bytes);
  pack.finish();
  for (const auto& file : files) {
    std::printf("%s\t%s\t%s\n", file.name.c_str(),
                dedava::formatInteger(static_cast<std::int64_t>(file.bytes.size())).c_str(),
                dedava::hexString(dedava::Sha256::of(file.bytes)).c_str());
  }
}

int makePack(const dedava::CommandLineArguments& arguments) {
  const fs::path vocabPath = *arguments.path("--vocab");
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  GgufPtr vocab(gguf_init_from_file(vocabPath.c_str(), params));
  if (!vocab) throw std::runtime_error("the vocab file " + vocabPath.string() + " is not a readable GGUF file");
  const std::vector<std::string> tokens = stringArray(vocab.get(), "tokenizer.ggml.tokens");
  writePack(*arguments.path("--out"), {{"chat_template.jinja", chatTemplate(vocab.get(), arguments)},
                                       {"tokenizer.json", tokenizerJson(vocab.get(), tokens).dump()},
                                       {"tokenizer_config.json", tokenizerConfig(vocab.get(), tokens).dump(2) + "\n"}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, makePack); }
