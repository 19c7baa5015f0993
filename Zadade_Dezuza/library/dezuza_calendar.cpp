/*
 * Answers calendar-day questions by turning a TimePoint into ICU milliseconds, letting the zone
 * calendar helpers do the day arithmetic and converting the result back. Each query obtains its
 * calendar anew from the stored zone identifier, which is the object's only state. Without a
 * result, startOfDay hands back its input, while the other two queries return nothing.
 */
#include "library/dezuza_calendar.h"

#include "look/zone_calendar.h"

#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace dedava::dezuza {

namespace {

UDate icuDate(TimePoint when) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

TimePoint timePoint(UDate date) {
  // UDate is a double; floor rounds towards the earlier millisecond before 1970 too, so -0.5
  // becomes -1 and not 0.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(date)))));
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
  const auto calendar = zoneCalendar(zoneID_);
  const auto start = calendar ? dayStart(*calendar, icuDate(when)) : std::nullopt;
  return start ? timePoint(*start) : when;
}

std::optional<int> DezuzaCalendar::wholeDays(TimePoint from, TimePoint to) const {
  const auto calendar = zoneCalendar(zoneID_);
  if (!calendar) return std::nullopt;
  return wholeDaysBetween(*calendar, icuDate(from), icuDate(to));
}

std::optional<TimePoint> DezuzaCalendar::nextMidnight(TimePoint when) const {
  const auto calendar = zoneCalendar(zoneID_);
  if (!calendar) return std::nullopt;
  const auto next = dayStart(*calendar, icuDate(when), 1);
  // The comparison uses the full-precision time, since icuDate drops anything below a millisecond;
  // it guarantees a result strictly after `when`.
  if (!next || timePoint(*next) <= when) return std::nullopt;
  return timePoint(*next);
}

}  // namespace dedava::dezuza
