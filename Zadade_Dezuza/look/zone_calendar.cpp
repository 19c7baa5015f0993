/*
 * Counts days by the calendar's own fields rather than by 24-hour steps, so a day shortened or
 * lengthened by a clock change still counts as one. zoneCalendar makes the calendar the other two
 * work on, and both leave it at another time.
 */
#include "look/zone_calendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace dedava::dezuza {

std::unique_ptr<icu::Calendar> zoneCalendar(std::string_view timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  const auto zone =
      icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())));
  // The calendar adopts the zone object and deletes it.
  auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone(zone), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

std::optional<UDate> dayStart(icu::Calendar& calendar, UDate when, int days) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(when, status);
  const int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const int32_t dayOfYear = calendar.get(UCAL_DAY_OF_YEAR, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Clearing drops the time of day, so the fields set next mean the day's first moment.
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, year);
  // The sum may leave the year: the lenient calendar reads day 366 of a 365-day year as 1 January
  // of the next.
  calendar.set(UCAL_DAY_OF_YEAR, dayOfYear + days);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start;
}

std::optional<int> wholeDaysBetween(icu::Calendar& calendar, UDate from, UDate to) {
  const auto fromStart = dayStart(calendar, from);
  const auto toStart = dayStart(calendar, to);
  if (!fromStart || !toStart) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(*fromStart, status);
  const int32_t days = calendar.fieldDifference(*toStart, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return days;
}

}  // namespace dedava::dezuza
