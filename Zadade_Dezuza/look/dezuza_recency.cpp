/*
 * Turns a past moment into display text, choosing between a fixed phrase, an ICU relative phrase
 * and an absolute date. The day count taken in the caller's time zone picks the branch, and
 * smaller units are measured only when that count is below one. A helper that meets an ICU failure
 * returns nothing, and the label then falls back to the absolute date.
 */
#include "look/dezuza_recency.h"

#include "look/zone_calendar.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <optional>

namespace dedava::dezuza {
namespace {

UDate icuDate(DezuzaRecency::Date when) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

icu::UnicodeString unicode(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Full unit names, named words where the locale has them ("yesterday").
std::optional<std::string> relativePhrase(const icu::Locale& locale, double offset, URelativeDateTimeUnit unit) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text;
  formatter.format(offset, unit, text, status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8(text);
}

// The date relative to now by the largest whole unit between them, counted
// in the calendar (the date is earlier than now).
std::optional<std::string> phraseRelativeToNow(icu::Calendar& calendar, const icu::Locale& locale, UDate date,
                                               UDate now) {
  static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
      {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR, UDAT_REL_UNIT_HOUR},
      {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  };
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(date, status);
  for (const auto& [field, unit] : units) {
    // fieldDifference also moves the calendar forward by the units it counts, so each smaller unit
    // sees only the remainder. From 09:50 to 11:05 on one day, days give 0 and hours give 1; the
    // sign is flipped because ICU reads negative offsets as past.
    const int32_t count = calendar.fieldDifference(now, field, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (count != 0) return relativePhrase(locale, -count, unit);
  }
  return relativePhrase(locale, 0, UDAT_REL_UNIT_SECOND);
}

}  // namespace

DezuzaRecency::Locale DezuzaRecency::Locale::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString zoneID;
  zone->getID(zoneID);
  return Locale{icu::Locale::getDefault().getName(), utf8(zoneID)};
}

std::string DezuzaRecency::label(Date date, Date now, std::string_view timeZoneID) {
  return label(date, now, timeZoneID, Locale::current());
}

std::string DezuzaRecency::label(Date date, Date now, std::string_view timeZoneID, const Locale& locale) {
  const auto calendar = zoneCalendar(timeZoneID);
  const icu::Locale words(locale.identifier.c_str());
  // Midnights are counted, not 24-hour spans: 23:50 to 00:05 the next day gives 1, so the label is
  // the phrase for yesterday after only 15 minutes. Without a calendar the count is 0 and no
  // phrase is made, which leaves "just now" or the absolute date.
  const int days = calendar ? wholeDaysBetween(*calendar, icuDate(date), icuDate(now)).value_or(0) : 0;
  if (days >= 7) return abbreviatedDateTime(date, locale);
  std::optional<std::string> phrase;
  if (days >= 1) {
    phrase = relativePhrase(words, -days, UDAT_REL_UNIT_DAY);
  } else {
    if (date > now - std::chrono::seconds(60)) return std::string(justNow);  // never overflows
    if (calendar) phrase = phraseRelativeToNow(*calendar, words, icuDate(date), icuDate(now));
  }
  return phrase ? *phrase : abbreviatedDateTime(date, locale);
}

std::string DezuzaRecency::abbreviatedDateTime(Date date) { return abbreviatedDateTime(date, Locale::current()); }

std::string DezuzaRecency::abbreviatedDateTime(Date date, const Locale& locale) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale.identifier.c_str())));
  if (!format) return {};
  // The formatter takes ownership of the zone. ICU answers an identifier it doesn't know with a
  // zone that behaves as GMT.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(unicode(locale.timeZoneID)));
  icu::UnicodeString text;
  format->format(icuDate(date), text);
  return utf8(text);
}

}  // namespace dedava::dezuza
