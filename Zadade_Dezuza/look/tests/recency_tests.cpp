/*
 * Checks the words that tell how long ago something was. The label is worked out from a date, a
 * present moment passed in, the zone in which days are counted, and a locale that supplies the
 * words and the zone for written-out dates. Within one calendar day it speaks of minutes or hours,
 * then of yesterday and of days up to six, and from seven days on it gives the date itself. As the
 * present is an argument, no result depends on the clock.
 */
#include "look/dezuza_recency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dedava::dezuza {
namespace {

using namespace std::chrono;
using Date = DezuzaRecency::Date;

// A wall-clock time in UTC.
Date utc(year_month_day day, hours hour, minutes minute = minutes(0), seconds second = seconds(0)) {
  // Turning the calendar day into sys_days gives its midnight in UTC, to which the time of day is
  // added.
  return sys_days(day) + hour + minute + second;
}

// The locale's name, then the zone in which it writes absolute dates; that zone is separate from
// the one passed for counting days.
const DezuzaRecency::Locale english{"en_US", "UTC"};
// An ordinary space looks the same on the screen but would make the comparison fail.
const std::string narrowSpace = "\u202F";  // ICU 72 puts it between the time and AM/PM

struct Case {
  const char* what;
  Date date;
  Date now;
  // The zone whose midnights separate one day from the next for this case.
  const char* zone;
  std::string expected;
};

TEST(DezuzaRecency, LabelsFollowTheDayDistanceInTheGivenZone) {
  const Date noon = utc(2026y / 3 / 14, hours(12));
  // Units are cut to whole ones: 3 h 59 min is "3 hours ago". A date later than the present reads
  // "just now". Mar 8, 23:59 is only five and a half days before noon on Mar 14, yet six calendar
  // days; Mar 7 is seven and is written out, though less than 168 hours have passed.
  const Case cases[] = {
      {"59 s back", noon - seconds(59), noon, "UTC", "just now"},
      {"exactly 60 s back", noon - seconds(60), noon, "UTC", "1 minute ago"},
      {"the same instant", noon, noon, "UTC", "just now"},
      {"later the same day", noon + hours(3), noon, "UTC", "just now"},
      {"a later day", noon + days(2), noon, "UTC", "just now"},
      {"earlier the same day, minutes", noon - minutes(5) - seconds(30), noon, "UTC", "5 minutes ago"},
      {"earlier the same day, hours (whole ones)", noon - hours(3) - minutes(59), noon, "UTC", "3 hours ago"},
      {"just after midnight, from just before it", utc(2026y / 3 / 13, hours(23), minutes(50)),
       utc(2026y / 3 / 14, hours(0), minutes(10)), "UTC", "yesterday"},
      {"two calendar days", noon - days(2), noon, "UTC", "2 days ago"},
      {"six calendar days", utc(2026y / 3 / 8, hours(23), minutes(59)), noon, "UTC", "6 days ago"},
      {"seven calendar days", utc(2026y / 3 / 7, hours(15), minutes(4)), noon, "UTC",
       "Mar 7, 2026, 3:04" + narrowSpace + "PM"},
      {"a year back", utc(2025y / 1 / 2, hours(9), minutes(30)), noon, "UTC", "Jan 2, 2025, 9:30" + narrowSpace + "AM"},
      // 23:30 and 00:30 UTC are 18:30 and 19:30 of one day in New York.
      {"one day apart in UTC", utc(2026y / 1 / 10, hours(23), minutes(30)), utc(2026y / 1 / 11, hours(0), minutes(30)),
       "UTC", "yesterday"},
      {"the same day in New York", utc(2026y / 1 / 10, hours(23), minutes(30)),
       utc(2026y / 1 / 11, hours(0), minutes(30)), "America/New_York", "1 hour ago"},
      // Days follow calendar boundaries, not 24-hour periods: 25 h back is two days here.
      {"25 hours over two midnights", utc(2026y / 3 / 12, hours(23), minutes(30)),
       utc(2026y / 3 / 14, hours(0), minutes(30)), "UTC", "2 days ago"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(DezuzaRecency::label(item.date, item.now, item.zone, english), item.expected) << item.what;
  }
}

TEST(DezuzaRecency, WordsAndDatesComeFromTheLocale) {
  const DezuzaRecency::Locale german{"de_DE", "Europe/Berlin"};
  const Date now = utc(2026y / 3 / 14, hours(12));
  // One day back is a word of the language, not a count with a unit.
  EXPECT_EQ(DezuzaRecency::label(now - days(1), now, "Europe/Berlin", german), "gestern");
  EXPECT_EQ(DezuzaRecency::label(now - minutes(2), now, "Europe/Berlin", german), "vor 2 Minuten");
  // "just now" is the program's own text; the absolute date is shown in the locale's zone (UTC+1 in March).
  EXPECT_EQ(DezuzaRecency::label(now - seconds(5), now, "Europe/Berlin", german), "just now");
  // Feb 1 lies 41 days back, well past the limit of six, so the date is written out, in the German
  // order and with a 24-hour clock.
  EXPECT_EQ(DezuzaRecency::label(utc(2026y / 2 / 1, hours(8)), now, "Europe/Berlin", german), "01.02.2026, 09:00");
  // The absolute date ignores the zone days are counted in.
  EXPECT_EQ(DezuzaRecency::label(utc(2026y / 2 / 1, hours(8)), now, "Asia/Tokyo", german), "01.02.2026, 09:00");
}

TEST(DezuzaRecency, TheDistantPastIsADateAndAnUnknownZoneCountsInUtc) {
  const Date now = utc(2026y / 3 / 14, hours(12));
  // The earliest moment the type can hold. Only that some text comes back is required, since its
  // wording is not fixed here.
  EXPECT_FALSE(DezuzaRecency::label(Date::min(), now, "UTC", english).empty());
  // Thirteen hours before noon is 23:00 on the day before in UTC, so the unknown zone has to give
  // "yesterday" and not a count of hours.
  EXPECT_EQ(DezuzaRecency::label(now - hours(13), now, "No/Such_Zone", english), "yesterday");
}

}  // namespace
}  // namespace dedava::dezuza
