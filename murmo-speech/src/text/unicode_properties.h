// Unicode character properties of the speech library, read from sorted
// range tables generated at build time (Unicode 15.1; no ICU at run time).
#pragma once

#include <cstdint>

namespace murmo_speech::text {

// General category letter (L*), mark (M*) or number (N*).
bool is_lexical(char32_t code_point);
// General category letter (L*) or mark (M*).
bool is_letter_or_mark(char32_t code_point);
// General category Mn, Mc or Me.
bool is_combining_mark(char32_t code_point);
// The value 0-9 of a code point of general category Nd, or -1.
int decimal_digit_value(char32_t code_point);

}  // namespace murmo_speech::text
