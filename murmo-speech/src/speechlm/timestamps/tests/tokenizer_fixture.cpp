#include "tokenizer_fixture.h"

#include "speechlm/timestamps/alignment_targets.h"

namespace timestamps = murmo_speech::speechlm::timestamps;

#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace timestamps_test {
namespace {

constexpr const char* kCorpus[] = {
    "hello there how are you today",
    "the weather is nice and the sky is clear",
    "we are going to the market this morning",
    "she said hello and then walked away",
    "please pass the salt and the pepper",
    "今日は晴れです。明日も晴れでしょう。",
    "私は東京に住んでいます。",
    "ありがとうございます。よろしくお願いします。",
    "我们今天去公园散步。",
    "你好，欢迎来到北京。",
    "中文字符用于测试分词。",
    "สวัสดีครับ ยินดีต้อนรับ",
    "วันนี้อากาศดีมาก",
    "ขอบคุณมากค่ะ",
};

// The process's training folder, removed at exit.
struct TrainingFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("murmo-timestamps-tokenizers-" + std::to_string(::getpid()));
  TrainingFolder() { std::filesystem::create_directories(path); }
  ~TrainingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::filesystem::path train(TokenizerKind kind) {
  static const TrainingFolder training;
  const std::filesystem::path& folder = training.path;
  const std::filesystem::path corpus = folder / "corpus.txt";
  {
    std::ofstream out(corpus);
    for (int repeat = 0; repeat < 4; ++repeat) {
      for (const char* line : kCorpus) out << line << '\n';
    }
  }
  const std::string name = kind == TokenizerKind::mixed ? "mixed" : kind == TokenizerKind::wide ? "wide" : "characters";
  const std::filesystem::path prefix = folder / name;
  std::string args = "--input=" + corpus.string() + " --model_prefix=" + prefix.string() +
                     " --num_threads=1 --character_coverage=1.0 --seed_sentencepiece_size=10000"
                     " --shuffle_input_sentence=false --minloglevel=2";
  if (kind == TokenizerKind::mixed) {
    args += " --model_type=unigram --vocab_size=200 --hard_vocab_limit=false";
  } else if (kind == TokenizerKind::characters) {
    args += " --model_type=char --vocab_size=80 --hard_vocab_limit=false --add_dummy_prefix=false";
  } else {
    // Symbols fill the character model up to 4099 pieces.
    const int characters = timestamps::load_tokenizer(tokenizer_model(TokenizerKind::characters).string())->GetPieceSize();
    std::string symbols;
    for (int i = 0; characters + i < 4099; ++i) symbols += (i == 0 ? "" : ",") + std::string("sym") + std::to_string(i);
    args += " --model_type=char --vocab_size=4099 --hard_vocab_limit=false --add_dummy_prefix=false"
            " --user_defined_symbols=" + symbols;
  }
  const auto status = sentencepiece::SentencePieceTrainer::Train(args);
  if (!status.ok()) throw std::runtime_error("training the test tokenizer failed: " + status.ToString());
  return prefix.string() + ".model";
}

}  // namespace

std::filesystem::path tokenizer_model(TokenizerKind kind) {
  static std::recursive_mutex mutex;
  static std::map<TokenizerKind, std::filesystem::path> models;
  std::lock_guard lock(mutex);
  auto it = models.find(kind);
  if (it == models.end()) it = models.emplace(kind, train(kind)).first;
  return it->second;
}

std::shared_ptr<sentencepiece::SentencePieceProcessor> tokenizer(TokenizerKind kind) {
  return murmo_speech::speechlm::timestamps::load_tokenizer(tokenizer_model(kind).string());
}

}  // namespace timestamps_test
