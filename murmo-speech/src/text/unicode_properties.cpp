/*
 * Answers each property query by binary search over a table of inclusive code point ranges. The
 * search relies on the ranges being sorted and not overlapping.
 */
#include "text/unicode_properties.h"

#include <algorithm>
#include <iterator>

namespace murmo_speech::text {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// A run of digits with consecutive values, counted up from first_value.
struct DigitRange {
  char32_t first;
  char32_t last;
  int first_value;
};

#include "unicode_tables.inc"

// Binary search for the range whose first code point is the last one <= c.
template <typename Range, std::size_t N>
const Range* find_range(const Range (&ranges)[N], char32_t c) {
  const Range* end = ranges + N;
  const Range* it = std::upper_bound(ranges, end, c, [](char32_t value, const Range& r) { return value < r.first; });
  // Every range starts above c, so there is none to step back to.
  if (it == ranges) return nullptr;
  --it;
  return c <= it->last ? it : nullptr;
}

}  // namespace

bool is_lexical(char32_t code_point) { return find_range(kLexicalRanges, code_point) != nullptr; }

bool is_letter_or_mark(char32_t code_point) { return find_range(kLetterOrMarkRanges, code_point) != nullptr; }

bool is_combining_mark(char32_t code_point) { return find_range(kCombiningMarkRanges, code_point) != nullptr; }

int decimal_digit_value(char32_t code_point) {
  const DigitRange* range = find_range(kDecimalDigitRanges, code_point);
  if (range == nullptr) return -1;
  // In a range starting at U+0660 with first_value 0, U+0663 gives 0 + 3 = 3.
  return range->first_value + static_cast<int>(code_point - range->first);
}

}  // namespace murmo_speech::text
