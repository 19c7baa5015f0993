// SentencePiece tokenizers for the word-timestamp tests, trained at test
// time with the trainer library on a small fixed corpus (one thread, fixed
// options), so no model file is kept in the repository.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace timestamps_test {

enum class TokenizerKind {
  // Unigram pieces over English, Japanese, Chinese and Thai lines.
  mixed,
  // One piece per character, no word-boundary mark before the first word.
  characters,
  // Characters plus user-defined symbols: exactly 4099 pieces.
  wide,
  // The mixed pieces with byte fallback: a character the corpus lacks
  // encodes as the pieces of its UTF-8 bytes.
  byteFallback,
};

// The trained model file (trained once per process and kind).
std::filesystem::path tokenizer_model(TokenizerKind kind);
std::shared_ptr<sentencepiece::SentencePieceProcessor> tokenizer(TokenizerKind kind);
// A character model filled up with symbols to exactly `pieces` pieces (at
// least the character model's own count).
std::filesystem::path sized_tokenizer_model(int pieces);

}  // namespace timestamps_test
