// Script guard and loop guard.
#include "speechlm/guards.h"

#include "speechlm/utf8_decode.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <type_traits>

namespace murmo_speech::speechlm::guards {

// Decides from a language code whether output should be Latin script, tests text for that, and
// detects repetition in a token stream. LoopGuard::push drives two detectors: replay looks for
// 16-token windows that occurred earlier, and loop_period looks for a short cycle at the very end.
// The first hit latches until reset.
static_assert(std::is_same_v<std::int32_t, int>, "token histories are read as int");

namespace {

constexpr CodePointRange kLetterMarkRanges[] = {
#include "speechlm/letter_mark_table.inc"
};

constexpr CodePointRange kLatinRanges[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x00C0, 0x024F}, {0x0250, 0x02AF},
    {0x1E00, 0x1EFF}, {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F}, {0xFB00, 0xFB06},
};

constexpr std::array<std::string_view, 29> kLatinLanguages = {
    "en", "fr", "de", "it", "es", "pt", "nl", "pl", "tr", "sv", "da", "fi", "nb", "nn", "no",
    "cs", "hr", "sk", "sl", "et", "lv", "lt", "hu", "ro", "mt", "id", "vi", "tl", "fil"};

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  // Needs ranges sorted and disjoint: the last one starting at or before c is then the only
  // candidate. For 0x5B that is 0x41 to 0x5A, which ends too early, so the answer is false.
  const auto* found = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return found != std::begin(ranges) && c <= std::prev(found)->last;
}

}  // namespace

const CodePointRange* letter_mark_ranges(std::size_t* count) {
  *count = std::size(kLetterMarkRanges);
  return kLetterMarkRanges;
}

bool latin_script_language(std::string_view code) {
  std::string normalised(code);
  for (char& c : normalised) {
    if (c == '_') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (std::count(normalised.begin(), normalised.end(), '-') >= 2) return false;
  // Without a hyphen find returns npos, and substr keeps the whole code.
  const std::string_view first = std::string_view(normalised).substr(0, normalised.find('-'));
  if (first.empty()) return false;
  return std::find(kLatinLanguages.begin(), kLatinLanguages.end(), first) != kLatinLanguages.end();
}

bool script_guard(std::string_view language, bool disabled) { return !disabled && latin_script_language(language); }

bool is_latin_script(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = detail::utf8_step(text, at);
    if (!step.well_formed || step.code_point == U'\uFFFD') return false;
    at += step.length;
    // Only characters in the letter-and-mark table can fail; others, whatever their script, pass.
    if (in_ranges(kLetterMarkRanges, step.code_point) && !in_ranges(kLatinRanges, step.code_point)) return false;
  }
  return true;
}

namespace {

// Whether the tokens [end - window, end) repeat with this period.
bool repeats_with(const std::vector<int>& tokens, std::size_t end, std::size_t window, std::size_t period) {
  // The start is unsigned, so window must not exceed end; loop_period checks that first.
  for (std::size_t k = end - window; k + period < end; ++k) {
    if (tokens[k] != tokens[k + period]) return false;
  }
  return true;
}

}  // namespace

std::size_t loop_period(const std::vector<int>& tokens, std::size_t end) {
  end = std::min(end, tokens.size());
  if (end < 15) return 0;
  for (std::size_t p = 1; p <= 32; ++p) {
    // Period 2 needs 32 matching tokens, period 5 needs 20.
    const std::size_t window = p < 4 ? 32 : 4 * p;
    // Comparing the last token with the one a period earlier rules out most periods cheaply.
    if (end < window || end < p + 1 || tokens[end - 1 - p] != tokens[end - 1]) continue;
    if (!repeats_with(tokens, end, window, p)) continue;
    // Above 12 the window is at least 52 tokens, so a shorter divisor would have returned already.
    if (p < 4 || p > 12) return p;
    bool explained = false;
    for (std::size_t q = 1; q < p && !explained; ++q) {
      // Sixteen equal tokens match period 4, but period 1 explains them and needs 32, so they do
      // not count yet.
      explained = p % q == 0 && repeats_with(tokens, end, window, q);
    }
    if (!explained) return p;
  }
  return 0;
}

namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kHashPrime = 0x100000001B3ULL;
constexpr std::size_t kWindow = 16;
constexpr std::size_t kFlagCount = 256;
constexpr std::int32_t kRepeatsToFire = 231;  // 90 % of 256, rounded up

}  // namespace

bool LoopGuard::replay(std::size_t end) {
  end = std::min(end, tokens.size());
  for (std::size_t i = replayed; i < end; ++i) {
    if (i < kWindow - 1) {
      // A placeholder for positions without a full window keeps hashes indexed by token position.
      hashes.push_back(0);
      continue;
    }
    std::uint64_t h = kHashStart;
    for (std::size_t k = i + 1 - kWindow; k <= i; ++k) {
      h = (h ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(tokens[k]))) * kHashPrime;
    }
    hashes.push_back(h);
    // A window becomes known only 16 tokens later, so it never matches one it overlaps. At i = 31
    // the window 16 to 31 is compared with the one from 0 to 15.
    if (i >= 2 * kWindow - 1) seen.insert(hashes[i - kWindow]);
    const std::uint8_t flag = seen.count(h) != 0 ? 1 : 0;
    flags.push_back(flag);
    repeats += flag;
    if (flags.size() == kFlagCount + 1) {
      repeats -= flags.front();
      flags.pop_front();
    }
  }
  replayed = std::max<std::uint64_t>(replayed, end);
  // Flags start at token index 15, so this cannot fire before 271 tokens.
  return flags.size() == kFlagCount && repeats >= kRepeatsToFire;
}

bool LoopGuard::fires(std::size_t end) {
  if (end > replayed && replay(end)) return true;
  // Spaces the period search at least four tokens apart: pushes run it at 15, 19, 23 and so on.
  if (end < 15 || end - period_mark < 4) return false;
  period_mark = end;
  return loop_period(tokens, end) != 0;
}

bool LoopGuard::push(int token) {
  // Runs before the append, so a token that completes a loop is noticed at a later push at the
  // earliest.
  if (!fired) fired = fires(tokens.size());
  tokens.push_back(token);
  return fired;
}

void LoopGuard::reset() {
  tokens.clear();
  period_mark = 0;
  fired = false;
  // hashes and replayed must be reset along with tokens, since both refer to token positions.
  hashes.clear();
  seen.clear();
  seen.max_load_factor(1.0f);
  flags.clear();
  repeats = 0;
  replayed = 0;
}

}  // namespace murmo_speech::speechlm::guards
