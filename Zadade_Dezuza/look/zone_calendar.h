// Days in the calendar of a time zone, for the texts and schedules that count
// them: the Gregorian calendar of the zone, the start of a day, and the whole
// days between two moments. A midnight the clock skips starts the day at the
// first time that exists; a repeated time is taken at its first occurrence.
#pragma once

#include <unicode/calendar.h>

#include <memory>
#include <optional>
#include <string_view>

namespace dedava::dezuza {

// None when ICU cannot make the zone's calendar.
std::unique_ptr<icu::Calendar> zoneCalendar(std::string_view timeZoneID);

// The start of the day of `when`, `days` days on; moves the calendar. None
// when ICU cannot tell.
std::optional<UDate> dayStart(icu::Calendar& calendar, UDate when, int days = 0);

// Calendar days from the day of `from` to the day of `to` (negative when `to`
// is earlier); moves the calendar. None when ICU cannot tell.
std::optional<int> wholeDaysBetween(icu::Calendar& calendar, UDate from, UDate to);

}  // namespace dedava::dezuza
