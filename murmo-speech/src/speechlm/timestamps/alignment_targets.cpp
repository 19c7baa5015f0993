/*
 * Turns a speaker-tagged transcript into label sequences for CTC alignment, and splits long frame
 * ranges into windows with context. alignment_targets() leads the way: it groups the parsed units
 * by speaker, gets their tokens from stream_unit_tokens(), puts blanks between them and checks the
 * length with minimum_frames(). Renumbering to compact classes comes last, because the class list
 * is shared by all streams and needs the tokens of each. A character that the tokenizer cannot
 * reproduce becomes the unknown token, while a word whose tokens do not fit its stream raises an
 * error. No state is kept between calls.
 */
#include "speechlm/timestamps/alignment_targets.h"

#include <sentencepiece_processor.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace murmo_speech::speechlm::timestamps {
namespace {

// Three bytes in UTF-8, so normalized_text() has to step over it by its size, not by one char.
const std::string kWordBoundary = "\u2581";

std::string joined_lexical(const std::string& text) {
  std::string out;
  for (const std::string& c : lexical_characters(text)) out += c;
  return out;
}

// Encoding a lone character can put a separate word-boundary piece in front of it. That piece is
// dropped, or it would become a label of its own, so the result may be empty.
std::vector<std::int32_t> piece_ids(const sentencepiece::SentencePieceProcessor& processor, const std::string& text) {
  std::vector<int> ids;
  if (!processor.Encode(text, &ids).ok()) throw std::runtime_error("SentencePiece could not encode a character");
  std::vector<std::int32_t> kept;
  for (int id : ids) {
    if (processor.IdToPiece(id) != kWordBoundary) kept.push_back(id);
  }
  return kept;
}

}  // namespace

std::shared_ptr<sentencepiece::SentencePieceProcessor> load_tokenizer(const std::string& model_path) {
  auto processor = std::make_shared<sentencepiece::SentencePieceProcessor>();
  if (!processor->Load(model_path).ok()) throw std::runtime_error("cannot load SentencePiece model " + model_path);
  return processor;
}

std::string normalized_text(const sentencepiece::SentencePieceProcessor& processor, const std::string& text) {
  std::vector<int> ids;
  if (!processor.Encode(text, &ids).ok()) throw std::runtime_error("SentencePiece could not normalise a character");
  std::string out;
  for (int id : ids) {
    const std::string piece = processor.IdToPiece(id);
    // A byte piece ("<0xE0>") stands for its byte, so the bytes of a
    // character the vocabulary lacks join into that character again.
    if (processor.IsByte(id)) {
      // In "<0xE0>" the two characters from position 3 are "E0", so byte 224 is appended.
      out += static_cast<char>(std::stoi(piece.substr(3, 2), nullptr, 16));
      continue;
    }
    for (std::size_t pos = 0; pos < piece.size();) {
      if (piece.compare(pos, kWordBoundary.size(), kWordBoundary) == 0) {
        out += ' ';
        pos += kWordBoundary.size();
      } else {
        out += piece[pos++];
      }
    }
  }
  return out;
}

// Prefers the piece that is exactly this character, then its encoding, and accepts either only if
// it decodes to the same text. The result is never empty: whatever fails yields the unknown id, so
// the unit still owns a label.
std::vector<std::int32_t> character_token_ids(const sentencepiece::SentencePieceProcessor& processor,
                                              const std::string& unit_text, std::int32_t blank_id, bool thai) {
  const std::int32_t unknown = processor.unk_id();
  const std::int32_t whole = processor.PieceToId(unit_text);
  const std::vector<std::int32_t> candidate =
      whole != unknown ? std::vector<std::int32_t>{whole} : piece_ids(processor, unit_text);
  const bool usable = !candidate.empty() && std::none_of(candidate.begin(), candidate.end(), [&](std::int32_t id) {
    return id == unknown || id < 0 || id >= blank_id;
  });
  if (!usable) return {unknown};
  std::string decoded;
  if (!processor.Decode(std::vector<int>(candidate.begin(), candidate.end()), &decoded).ok()) return {unknown};
  std::string reference = unit_text;
  // The tokenizer's normalisation may rewrite a Thai character (NFKC splits U+0E33 into U+0E4D and
  // U+0E32), so the decoded text is compared with the normalised form instead of the raw one.
  if (thai) {
    try {
      reference = joined_lexical(normalized_text(processor, unit_text));
    } catch (const std::runtime_error&) {
      return {unknown};
    }
  }
  return joined_lexical(decoded) == reference ? candidate : std::vector<std::int32_t>{unknown};
}

std::vector<std::int32_t> encode_text(const sentencepiece::SentencePieceProcessor& processor, const std::string& text) {
  std::vector<int> ids;
  if (!processor.Encode(text, &ids).ok()) throw std::runtime_error("SentencePiece could not encode the transcript");
  return {ids.begin(), ids.end()};
}

// Returns one token list per entry of unit_indices, in that order; alignment_targets() uses the
// position as the owner. One character unit is enough to switch the whole stream to unit-by-unit
// encoding.
std::vector<std::vector<std::int32_t>> stream_unit_tokens(const sentencepiece::SentencePieceProcessor& processor,
                                                          const std::vector<TranscriptWord>& units,
                                                          const std::vector<std::int32_t>& unit_indices,
                                                          std::int32_t blank_id) {
  std::vector<std::vector<std::int32_t>> result;
  const bool has_characters =
      std::any_of(unit_indices.begin(), unit_indices.end(), [&](std::int32_t i) { return units[i].kind != 0; });
  if (has_characters) {
    for (std::int32_t index : unit_indices) {
      const TranscriptWord& unit = units[index];
      if (unit.kind != 0) {
        result.push_back(character_token_ids(processor, unit.text, blank_id, unit.kind == 2));
      } else {
        // A list with a single word unit takes the word path below, so the recursion goes one
        // level deep.
        result.push_back(stream_unit_tokens(processor, units, {index}, blank_id).front());
      }
    }
    return result;
  }
  std::string joined;
  for (std::size_t i = 0; i < unit_indices.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += units[unit_indices[i]].text;
  }
  const std::vector<std::int32_t> full = encode_text(processor, joined);
  // Checking the joined encoding is enough, since the words' own ids must equal it in the end.
  if (std::any_of(full.begin(), full.end(), [&](std::int32_t id) { return id < 0 || id >= blank_id; })) {
    throw std::runtime_error("Tokenizer produced IDs outside the non-blank CTC vocabulary.");
  }
  std::vector<std::int32_t> concatenated;
  for (std::int32_t index : unit_indices) {
    std::vector<std::int32_t> ids = encode_text(processor, units[index].text);
    if (ids.empty()) throw std::runtime_error("SentencePiece produced an empty word tokenization.");
    concatenated.insert(concatenated.end(), ids.begin(), ids.end());
    result.push_back(std::move(ids));
  }
  // Each token needs a single owner, so word limits must also be token limits. Words encoded as
  // {5, 6} and {9} pass if the joined text gives {5, 6, 9}; a different split across the space
  // would leave a token without a clear word.
  if (concatenated != full) throw std::runtime_error("Per-word and full-stream SentencePiece tokenization disagree.");
  return result;
}

AlignmentTargets alignment_targets(const sentencepiece::SentencePieceProcessor& processor,
                                   const std::string& transcript, std::int32_t blank_id, std::int64_t frame_count) {
  AlignmentTargets result;
  result.units = timestamp_units(parse_sot_words(transcript));
  std::map<std::int32_t, std::size_t> stream_of_speaker;
  for (std::size_t i = 0; i < result.units.size(); ++i) {
    const std::int32_t speaker = result.units[i].speaker;
    // The map holds the index the new stream is about to get. Speakers 1, 0, 1 open two streams,
    // with units {0, 2} and {1}.
    auto [it, opened] = stream_of_speaker.try_emplace(speaker, result.streams.size());
    if (opened) result.streams.push_back(SpeakerStream{speaker, {}, {}, {}});
    result.streams[it->second].unit_indices.push_back(static_cast<std::int32_t>(i));
  }
  std::vector<std::int32_t> used;
  for (SpeakerStream& stream : result.streams) {
    const auto tokens = stream_unit_tokens(processor, result.units, stream.unit_indices, blank_id);
    // Still tokenizer ids at this point. With blank 100 and units {7, 8} and {7}, targets become
    // 100 7 100 8 100 7 100 and owners -1 0 -1 0 -1 1 -1. An owner is a position in unit_indices,
    // not an index into units.
    stream.targets = {blank_id};
    stream.owners = {-1};
    for (std::size_t position = 0; position < tokens.size(); ++position) {
      for (std::int32_t token : tokens[position]) {
        stream.targets.insert(stream.targets.end(), {token, blank_id});
        stream.owners.insert(stream.owners.end(), {static_cast<std::int32_t>(position), -1});
        used.push_back(token);
      }
    }
    // Works before the renumbering because only the equality of neighbouring tokens matters.
    if (frame_count < minimum_frames(stream.targets)) {
      const std::string name = stream.speaker < 0 ? std::string("None") : std::to_string(stream.speaker);
      throw std::runtime_error("Speaker " + name + " transcript is too long for the CTC timeline.");
    }
  }
  // Sorted and without duplicates, so that the binary search below finds each token's class.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  used.erase(std::remove(used.begin(), used.end(), blank_id), used.end());
  result.vocabulary = {blank_id};
  result.vocabulary.insert(result.vocabulary.end(), used.begin(), used.end());
  for (SpeakerStream& stream : result.streams) {
    for (std::int32_t& label : stream.targets) {
      if (label == blank_id) {
        label = 0;
      } else {
        // With used = {7, 8}, token 8 becomes class 2, and vocabulary[2] leads back to 8. The 1
        // makes room for the blank at class 0.
        label = 1 + static_cast<std::int32_t>(std::lower_bound(used.begin(), used.end(), label) - used.begin());
      }
    }
  }
  return result;
}

// Expects blanks at the even positions. The first token takes one frame, a later one takes one, or
// two if it equals its predecessor, as a blank must separate them: 0 1 0 1 0 2 0 needs 1 + 2 + 1 =
// 4. A lone blank needs none.
std::int64_t minimum_frames(const std::vector<std::int32_t>& x) {
  const std::size_t length = x.size();
  if (length < 2) return 0;
  if (length < 4) return 1;
  std::int64_t frames = 1;
  for (std::size_t t = 3; t < length; t += 2) frames += x[t] == x[t - 2] ? 2 : 1;
  return frames;
}

// The [start, end) ranges cover the frames without gap or overlap; only the contexts overlap. Ten
// frames with window 4, left 2 and right 1 give [0, 4), [4, 8) and [8, 10), with contexts [0, 5),
// [2, 9) and [6, 10).
std::vector<HeadWindow> head_windows(std::int32_t frames, std::int32_t window, std::int32_t left_context,
                                     std::int32_t right_context) {
  if (frames <= 0) return {};
  if (window <= 0 || window >= frames) return {{0, frames, 0, frames}};
  std::vector<HeadWindow> windows;
  // Counted in 64 bits because f + window could overflow 32 bits near the upper limit.
  for (std::int64_t f = 0; f < frames; f += window) {
    const std::int64_t end = std::min<std::int64_t>(frames, f + window);
    windows.push_back({static_cast<std::int32_t>(f), static_cast<std::int32_t>(end),
                       static_cast<std::int32_t>(std::max<std::int64_t>(0, f - left_context)),
                       static_cast<std::int32_t>(std::min<std::int64_t>(frames, end + right_context))});
  }
  return windows;
}

}  // namespace murmo_speech::speechlm::timestamps
