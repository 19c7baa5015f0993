// CTC alignment targets: a tagged transcript becomes timing units, one
// stream per speaker with its blank-interleaved label sequence and a map
// from label positions back to units, and a compact class vocabulary. Also
// the small planning helpers around the CTC head (minimum frame count of a
// label sequence, head windows with context).
#pragma once

#include "speechlm/timestamps/transcript_text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace murmo_speech::speechlm::timestamps {

struct SpeakerStream {
  std::int32_t speaker = 0;
  std::vector<std::int32_t> unit_indices;  // into AlignmentTargets::units
  std::vector<std::int32_t> targets;       // blank, token, blank, ..., blank (compact ids, 0 = blank)
  std::vector<std::int32_t> owners;        // unit position per token position, -1 at blanks
};

struct AlignmentTargets {
  std::vector<TranscriptWord> units;
  std::vector<SpeakerStream> streams;      // in order of first appearance
  std::vector<std::int32_t> vocabulary;    // compact class -> tokenizer id; [0] is the blank id
};

struct HeadWindow {
  std::int32_t start = 0;
  std::int32_t end = 0;  // exclusive
  std::int32_t context_start = 0;
  std::int32_t context_end = 0;  // exclusive

  bool operator==(const HeadWindow&) const = default;
};

std::shared_ptr<sentencepiece::SentencePieceProcessor> load_tokenizer(const std::string& model_path);

// The processor's normalised text of `text`: the encoding's pieces joined,
// with the word-boundary mark read as a space.
std::string normalized_text(const sentencepiece::SentencePieceProcessor& processor, const std::string& text);

std::vector<std::int32_t> character_token_ids(const sentencepiece::SentencePieceProcessor& processor,
                                              const std::string& unit_text, std::int32_t blank_id, bool thai);
std::vector<std::int32_t> encode_text(const sentencepiece::SentencePieceProcessor& processor, const std::string& text);
std::vector<std::vector<std::int32_t>> stream_unit_tokens(const sentencepiece::SentencePieceProcessor& processor,
                                                          const std::vector<TranscriptWord>& units,
                                                          const std::vector<std::int32_t>& unit_indices,
                                                          std::int32_t blank_id);
AlignmentTargets alignment_targets(const sentencepiece::SentencePieceProcessor& processor,
                                   const std::string& transcript, std::int32_t blank_id, std::int64_t frame_count);

std::int64_t minimum_frames(const std::vector<std::int32_t>& extended_labels);
std::vector<HeadWindow> head_windows(std::int32_t frames, std::int32_t window, std::int32_t left_context,
                                     std::int32_t right_context);

}  // namespace murmo_speech::speechlm::timestamps
