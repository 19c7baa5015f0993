#include "library/dezuza_calendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace dedava {

namespace {

UDate icuDate(TimePoint when) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

TimePoint timePoint(UDate date) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(date)))));
}

std::unique_ptr<icu::Calendar> calendarIn(const std::string& zoneID) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

// Moves the calendar to the start of its day, `days` days on.
std::optional<UDate> dayStart(icu::Calendar& calendar, UDate when, int days) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(when, status);
  const int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const int32_t dayOfYear = calendar.get(UCAL_DAY_OF_YEAR, status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, year);
  calendar.set(UCAL_DAY_OF_YEAR, dayOfYear + days);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start;
}

}  // namespace

DezuzaCalendar::DezuzaCalendar(std::string zoneID) : zoneID_(std::move(zoneID)) {}

DezuzaCalendar DezuzaCalendar::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return DezuzaCalendar(text);
}

TimePoint DezuzaCalendar::startOfDay(TimePoint when) const {
  const auto calendar = calendarIn(zoneID_);
  const auto start = calendar ? dayStart(*calendar, icuDate(when), 0) : std::nullopt;
  return start ? timePoint(*start) : when;
}

std::optional<int> DezuzaCalendar::wholeDays(TimePoint from, TimePoint to) const {
  const auto calendar = calendarIn(zoneID_);
  if (!calendar) return std::nullopt;
  const auto fromStart = dayStart(*calendar, icuDate(from), 0);
  const auto toStart = dayStart(*calendar, icuDate(to), 0);
  if (!fromStart || !toStart) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(*fromStart, status);
  const int32_t days = calendar->fieldDifference(*toStart, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return days;
}

std::optional<TimePoint> DezuzaCalendar::nextMidnight(TimePoint when) const {
  const auto calendar = calendarIn(zoneID_);
  if (!calendar) return std::nullopt;
  const auto next = dayStart(*calendar, icuDate(when), 1);
  if (!next || timePoint(*next) <= when) return std::nullopt;
  return timePoint(*next);
}

}  // namespace dedava
