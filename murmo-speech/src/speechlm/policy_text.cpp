// Text policy: whitespace, UTF-8 repair, speaker tags, the response stream,
// near-silence and token usage.
#include "speechlm/policy.h"

#include "speechlm/utf8_decode.h"

#include <cmath>

namespace murmo_speech::speechlm::policy {

using detail::utf8_step;

// Cleans decoded model output and judges samples and token counts. Stripping, repair and the
// response stream walk the text one UTF-8 step at a time through utf8_step, and stripping and the
// stream share this whitespace test, so they agree on what counts as blank. Ill-formed bytes are
// never whitespace: stripping stops at them and the stream passes them on as visible. The only
// state kept between calls is in ResponseTextStream, whose pieces must arrive in order.
bool py_isspace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

std::size_t strip_front(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = utf8_step(text, at);
    if (!step.well_formed || !py_isspace(step.code_point)) break;
    at += step.length;
  }
  return at;
}

// End of the text once trailing whitespace characters are dropped; never
// goes below begin.
std::size_t strip_back(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    int continuation = 0;
    // Steps back over at most three continuation bytes to reach a possible lead byte. For "a"
    // followed by U+3000 (E3 80 80), end is 4 and start moves from 3 to 1.
    while (start > begin && continuation < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
      ++continuation;
    }
    const auto step = utf8_step(text.substr(0, end), start);
    // The decoded character must end exactly at end. A space followed by a stray 0x80 decodes as a
    // one-byte space that stops short, so the stray byte and the space before it both stay.
    if (!step.well_formed || start + step.length != end || !py_isspace(step.code_point)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string py_strip(std::string_view text) {
  const std::size_t begin = strip_front(text);
  return std::string(text.substr(begin, strip_back(text, begin) - begin));
}

std::string py_rstrip(std::string_view text) { return std::string(text.substr(0, strip_back(text, 0))); }

std::string response_text(std::string_view text) { return py_strip(text); }

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string repair(std::string_view text, bool drop_cut_off_end) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = utf8_step(text, at);
    if (step.well_formed) {
      // Well-formed bytes are copied unchanged. For "abc" followed by E2 82, utf8_finish returns
      // "abc", while utf8_lossy marks the unfinished end with a replacement character.
      out.append(text.substr(at, step.length));
    } else if (!(drop_cut_off_end && step.cut_off)) {
      out.append(kReplacement);
    }
    at += step.length;
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view text) { return repair(text, false); }

std::string utf8_finish(std::string_view text) { return repair(text, true); }

std::size_t utf8_pending(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t trailing = 0;
  while (trailing < text.size() && trailing < 3 && (byte(text.size() - 1 - trailing) & 0xC0) == 0x80) ++trailing;
  // Three continuation bytes can at most complete a four-byte character, and a text made only of
  // continuation bytes has no lead, so nothing is pending in either case.
  if (trailing >= 3 || trailing == text.size()) return 0;
  const std::size_t lead_at = text.size() - 1 - trailing;
  const unsigned char lead = byte(lead_at);
  const std::size_t length = detail::utf8_sequence_length(lead);
  if (length <= trailing + 1) return 0;
  // Some second bytes can never lead to a valid character: in UTF-8, E0 must be followed by A0 to
  // BF, so E0 80 is not worth waiting for. With E2 82 the result is 2, as one more byte can
  // complete it.
  if (trailing >= 1 && !detail::utf8_second_byte_allowed(lead, byte(lead_at + 1))) return 0;
  return trailing + 1;
}

std::string strip_speaker_tags(std::string_view text) {
  static constexpr std::string_view kTag = "<spk:";
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // The shortest tag, "<spk:0>", has 7 bytes, and this test also keeps the prefix comparison
    // inside the text.
    bool tag = text.size() - at >= 7;
    for (std::size_t k = 0; tag && k < kTag.size(); ++k) tag = lower(text[at + k]) == kTag[k];
    std::size_t end = at + kTag.size();
    if (tag) {
      while (end < text.size() && is_digit(text[end])) ++end;
      tag = end > at + kTag.size() && end < text.size() && text[end] == '>';
    }
    if (!tag) {
      // After a failed match only one byte is copied and the scan resumes at the next, so
      // "<<spk:1>" leaves "<". A tag without digits stays in the text.
      out.push_back(text[at++]);
      continue;
    }
    // Spaces after a tag go and those before it stay: "Hi <SPK:12>  there " becomes "Hi there".
    at = end + 1;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Pushing " Hi " returns "Hi" and holds the last space; pushing "there" then returns " there".
// Whitespace still held when the stream ends is never returned. Pieces should end on character
// boundaries, since a split character is not recognized as whitespace.
std::string ResponseTextStream::push(std::string_view piece) {
  std::string out;
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto step = utf8_step(piece, at);
    const std::string_view bytes = piece.substr(at, step.length);
    at += step.length;
    if (step.well_formed && py_isspace(step.code_point)) {
      if (started) pending.append(bytes);
      continue;
    }
    out.append(pending);
    out.append(bytes);
    pending.clear();
    started = true;
  }
  return out;
}

bool near_silent(const float* samples, std::size_t count) {
  // Returning here also avoids dividing by zero below.
  if (count == 0) return true;
  double sum_squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = samples[i];
    if (!std::isfinite(value) || std::fabs(value) >= 0.001) return false;
    sum_squares += value * value;
  }
  // Both tests must pass: a constant 0.0005 is under the peak limit, but its root mean square of
  // 0.0005 is far above 3e-5.
  return std::sqrt(sum_squares / static_cast<double>(count)) < 3e-5;
}

std::optional<std::string> finite_samples_error(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::isfinite(samples[i])) continue;
    return "invalid audio: sample " + std::to_string(i) + " is " + (std::isnan(samples[i]) ? "NaN" : "infinite") +
           "; every sample must be a finite number";
  }
  return std::nullopt;
}

Usage decode_usage(std::int64_t text_tokens, std::int64_t audio_tokens, std::int64_t completion_tokens, bool stopped) {
  Usage usage;
  usage.prompt_tokens = text_tokens + audio_tokens;
  // A stopped pass counts one token more, so 10 completion tokens are reported as 11.
  usage.completion_tokens = stopped ? completion_tokens + 1 : completion_tokens;
  usage.audio_tokens = audio_tokens;
  return usage;
}

void add_usage(std::optional<Usage>& total, const std::optional<Usage>& add) {
  if (!add) return;
  if (!total) {
    total = add;
    return;
  }
  total->prompt_tokens += add->prompt_tokens;
  total->completion_tokens += add->completion_tokens;
  // The first known audio count stays, even if it is 0, while prompt tokens are summed in full.
  // Two passes with 10 text, 100 audio and 5 completion tokens total 220 prompt, 10 completion and
  // 100 audio tokens.
  if (!total->audio_tokens) total->audio_tokens = add->audio_tokens;
}

}  // namespace murmo_speech::speechlm::policy
