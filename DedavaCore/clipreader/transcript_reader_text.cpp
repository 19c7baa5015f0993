#include "clipreader/transcript_reader_text.h"

#include "foundation/format.h"

#include <cmath>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dedava::TranscriptReader {

namespace {

// Letters, marks and digits: the Unicode alphanumerics set.
bool isAlphanumeric(UChar32 scalar) {
  const auto mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(scalar) & mask) != 0;
}

}  // namespace

std::string Source::clock(double seconds) {
  if (!std::isfinite(seconds)) return "-:--:--";
  double whole = std::floor(seconds);
  if (whole < 0) whole = 0;
  // Past 2^62 s the hour count no longer matters to anyone; keep it defined.
  constexpr double limit = 4611686018427387904.0;
  const auto total = static_cast<std::int64_t>(whole < limit ? whole : limit);
  return formatInteger(total / 3600) + ":" + formatZeroPadded(total / 60 % 60, 2) + ":" + formatZeroPadded(total % 60, 2);
}

std::vector<std::string> spokenTokens(std::string_view text) {
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  lowered.toLower(icu::Locale::getRoot());
  std::vector<std::string> tokens;
  icu::UnicodeString run;
  auto flush = [&] {
    if (run.isEmpty()) return;
    std::string token;
    run.toUTF8String(token);
    tokens.push_back(std::move(token));
    run.remove();
  };
  for (int32_t index = 0; index < lowered.length();) {
    const UChar32 scalar = lowered.char32At(index);
    if (isAlphanumeric(scalar)) {
      run.append(scalar);
    } else {
      flush();
    }
    index += U16_LENGTH(scalar);
  }
  flush();
  return tokens;
}

}  // namespace dedava::TranscriptReader
