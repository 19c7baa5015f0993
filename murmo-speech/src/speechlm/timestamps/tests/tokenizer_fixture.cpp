/*
 * Trains small SentencePiece models on demand and remembers their paths per kind and per piece
 * count. A request takes the lock, looks in its map and, on a miss, trains from the corpus into a
 * temporary folder. The wide kind goes through the sized path, which in turn asks for the
 * character model to learn how many symbols it must add. The folder goes away at exit, so a
 * returned path is good only while the process runs.
 */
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
  // The process id keeps test processes that run at once apart: each writes its own corpus.txt and
  // removes the whole folder at its end.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("murmo-timestamps-tokenizers-" + std::to_string(::getpid()));
  TrainingFolder() { std::filesystem::create_directories(path); }
  ~TrainingFolder() {
    // With an error_code the removal reports failure without throwing; an exception leaving a
    // destructor would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& training_folder() {
  static const TrainingFolder training;
  return training.path;
}

std::filesystem::path train(const std::string& name, const std::string& options) {
  const std::filesystem::path corpus = training_folder() / "corpus.txt";
  {
    // The inner scope closes the stream, so the whole corpus is on disk before the trainer opens
    // it.
    std::ofstream out(corpus);
    for (int repeat = 0; repeat < 4; ++repeat) {
      for (const char* line : kCorpus) out << line << '\n';
    }
  }
  const std::filesystem::path prefix = training_folder() / name;
  const std::string args = "--input=" + corpus.string() + " --model_prefix=" + prefix.string() +
                           " --num_threads=1 --character_coverage=1.0 --seed_sentencepiece_size=10000"
                           " --shuffle_input_sentence=false --minloglevel=2 " + options;
  const auto status = sentencepiece::SentencePieceTrainer::Train(args);
  if (!status.ok()) throw std::runtime_error("training the test tokenizer failed: " + status.ToString());
  return prefix.string() + ".model";
}

constexpr const char* kCharacterOptions = "--model_type=char --hard_vocab_limit=false --add_dummy_prefix=false";

// Recursive because the wide kind nests on one thread: tokenizer_model calls
// sized_tokenizer_model, which calls tokenizer_model again for the characters.
std::recursive_mutex& fixture_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path tokenizer_model(TokenizerKind kind) {
  std::lock_guard lock(fixture_mutex());
  static std::map<TokenizerKind, std::filesystem::path> models;
  if (const auto it = models.find(kind); it != models.end()) return it->second;
  std::filesystem::path model;
  switch (kind) {
    case TokenizerKind::mixed:
      model = train("mixed", "--model_type=unigram --vocab_size=200 --hard_vocab_limit=false");
      break;
    case TokenizerKind::characters:
      model = train("characters", std::string(kCharacterOptions) + " --vocab_size=80");
      break;
    case TokenizerKind::wide:
      model = sized_tokenizer_model(4099);
      break;
    case TokenizerKind::byteFallback:
      model = train("byte-fallback",
                    "--model_type=unigram --vocab_size=500 --hard_vocab_limit=false --byte_fallback=true");
      break;
  }
  // Stored only after training succeeded; if it throws, the kind stays absent and the next call
  // trains again.
  return models.emplace(kind, model).first->second;
}

std::filesystem::path sized_tokenizer_model(int pieces) {
  std::lock_guard lock(fixture_mutex());
  static std::map<int, std::filesystem::path> models;
  if (const auto it = models.find(pieces); it != models.end()) return it->second;
  // User-defined symbols fill the character model up to the piece count.
  const int characters = timestamps::load_tokenizer(tokenizer_model(TokenizerKind::characters).string())->GetPieceSize();
  std::string symbols;
  // With 80 character pieces and 83 wanted this gives "sym0,sym1,sym2". If the character model
  // already has enough pieces the list stays empty and the option is left out.
  for (int i = 0; characters + i < pieces; ++i) symbols += (i == 0 ? "" : ",") + std::string("sym") + std::to_string(i);
  const std::string options = std::string(kCharacterOptions) + " --vocab_size=" + std::to_string(pieces) +
                              (symbols.empty() ? "" : " --user_defined_symbols=" + symbols);
  return models.emplace(pieces, train("sized-" + std::to_string(pieces), options)).first->second;
}

std::shared_ptr<sentencepiece::SentencePieceProcessor> tokenizer(TokenizerKind kind) {
  return murmo_speech::speechlm::timestamps::load_tokenizer(tokenizer_model(kind).string());
}

}  // namespace timestamps_test
