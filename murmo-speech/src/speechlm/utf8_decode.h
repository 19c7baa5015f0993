// One step of the library's UTF-8 reading: the character at a byte position,
// or the ill-formed sequence there taken by the maximal-prefix rule (one byte
// when the lead or the second byte is bad). Private to the speech-LM sources.
#pragma once

#include <cstddef>
#include <string_view>

namespace murmo_speech::speechlm::detail {

struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when ill-formed
  std::size_t length = 0;   // bytes consumed, at least 1
  bool well_formed = false;
  bool cut_off = false;     // a valid prefix that the end of the text cut short
};

// Length of the sequence a lead byte starts (0 for a byte that cannot lead).
inline std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether a byte may follow the lead as its second byte.
inline bool utf8_second_byte_allowed(unsigned char lead, unsigned char next) {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  return next >= low && next <= high;
}

inline Utf8Step utf8_step(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t need = utf8_sequence_length(lead);
  if (need == 1) return {lead, 1, true, false};
  if (need == 0) return {U'\uFFFD', 1, false, false};
  char32_t value = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < need; ++k) {
    if (at + k >= text.size()) return {U'\uFFFD', k, false, true};
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    const bool allowed = k == 1 ? utf8_second_byte_allowed(lead, next) : (next >= 0x80 && next <= 0xBF);
    if (!allowed) return {U'\uFFFD', k, false, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need, true, false};
}

}  // namespace murmo_speech::speechlm::detail
