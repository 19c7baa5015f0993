/*
 * Collapses whitespace in the recognized text and in each timed word through one shared helper;
 * with the setting off, text and timings pass through unchanged.
 */
#include "asr/postproc.h"

#include <algorithm>

namespace murmo_speech::asr::postproc {

namespace {

// The range '\t' to '\r' also takes in line feed, vertical tab and form feed. Bytes of multi-byte
// UTF-8 characters never match, so a no-break space stays.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (const char c : text) {
    if (is_ascii_space(c)) {
      // A gap is written only before a later character, so "  a \t b " gives "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

Postprocessor::Postprocessor(const PostprocConfig& config, ggml_runtime::BackendManager* /*manager*/,
                             bool concurrent, const BatchingConfig& batching)
    : config_(config), batching_(batching), concurrent_(concurrent) {}

std::string Postprocessor::apply(std::string_view text, const AsrRequestOptions& /*options*/,
                                 std::vector<WordTiming>* timings, const std::string& /*language*/) const {
  if (!config_.normalize_whitespace) return std::string(text);
  if (timings != nullptr) {
    for (WordTiming& timing : *timings) timing.word = normalize_whitespace(timing.word);
    // Erasing must follow normalising: a word of blanks only becomes empty there.
    timings->erase(std::remove_if(timings->begin(), timings->end(),
                                  [](const WordTiming& timing) { return timing.word.empty(); }),
                   timings->end());
  }
  return normalize_whitespace(text);
}

}  // namespace murmo_speech::asr::postproc
