/*
 * Resolves a locale name afresh for each text and hands it to ICU, which writes the money amount
 * or clock time. Both formatters share one lookup, which takes the first usable name from the C
 * library, the environment or a fixed default. Nothing is kept between calls. When ICU fails, the
 * error is logged and the caller still gets a string: code and plain number for money, an empty
 * text for a time.
 */
#include "session/locale_text.h"

#include "foundation/core_log.h"
#include "foundation/format.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace dedava::dezuza {

namespace {

constexpr std::string_view fallbackLocale = "en_US";

// "de_DE.UTF-8@euro" → "de_DE"; the POSIX names "C" and "POSIX" and an empty
// text name no locale.
std::string posixLocaleName(const char* name) {
  // getenv answers null for an unset variable, and building a std::string from null is undefined.
  if (name == nullptr) return {};
  std::string text(name);
  // Without a "." or "@" the search gives npos and the whole name stays. "C.UTF-8" is cut to "C"
  // here, so the next test drops it too.
  text = text.substr(0, text.find_first_of(".@"));
  if (text == "C" || text == "POSIX") return {};
  return text;
}

const char* environmentVariable(int category) {
  switch (category) {
    case LC_MONETARY: return "LC_MONETARY";
    case LC_TIME: return "LC_TIME";
    default: return "LC_MESSAGES";
  }
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace

std::string DezuzaLocaleText::localeID(int category) {
  // A null second argument makes setlocale report the category without changing it. A process that
  // never set its locale reports "C", which counts as no name and lets the environment decide.
  std::string name = posixLocaleName(std::setlocale(category, nullptr));
  for (const char* variable : {"LC_ALL", environmentVariable(category), "LANG"}) {
    // Tested before each read, so the first usable name wins. LC_ALL=C names no locale and is
    // passed over: with LC_TIME unset and LANG=fr_FR.UTF-8 the result is "fr_FR".
    if (!name.empty()) break;
    name = posixLocaleName(std::getenv(variable));
  }
  if (name.empty()) name = fallbackLocale;
  return name;
}

std::string DezuzaLocaleText::currency(double amount, std::string_view isoCode, int fractionDigits) {
  UErrorCode status = U_ZERO_ERROR;
  // The length goes along because a string_view need not end in a null character.
  const icu::CurrencyUnit unit(icu::StringPiece(isoCode.data(), static_cast<int32_t>(isoCode.size())), status);
  const icu::Locale locale(localeID(LC_MONETARY).c_str());
  const auto formatted = icu::number::NumberFormatter::withLocale(locale)
                             .unit(unit)
                             .precision(icu::number::Precision::fixedFraction(fractionDigits))
                             .formatDouble(amount, status);
  // The ICU calls share one status and do nothing once it holds a failure, so the single check
  // below covers the unit, the formatting and this conversion.
  icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status)) {
    CoreLog::error("Locale text: ICU could not format an amount of money (" + std::string(u_errorName(status)) + ").");
    return std::string(isoCode) + " " + formatFixed(amount, fractionDigits);
  }
  return utf8(text);
}

std::string DezuzaLocaleText::shortTimeOfDay(std::chrono::system_clock::time_point when) {
  const icu::Locale locale(localeID(LC_TIME).c_str());
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  if (!format) {
    CoreLog::error("Locale text: ICU has no short time format for " + localeID(LC_TIME) + ".");
    return {};
  }
  // The host's zone as it is now (TZ included), not the one ICU cached first.
  format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  // UDate counts milliseconds since the Unix epoch as a double; fractions of a millisecond are cut
  // off.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(milliseconds), text);
  return utf8(text);
}

}  // namespace dedava::dezuza
