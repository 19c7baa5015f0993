/*
 * Checks the dates at which a schedule asks for a redraw, given an anchor time, a calendar and a
 * start. The sequence opens with the start itself, goes on with the minute marks counted from the
 * anchor while the anchor's day lasts, and then keeps to midnights of the calendar's zone.
 * Expected times are written in local time and turned into UTC by small helpers, so they don't
 * depend on the calendar under test.
 */
#include "library/dezuza_recency_schedule.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono;
using Mode = DezuzaRecencySchedule::UpdateMode;

// The clock fields are added as durations, so they may run past a day: hour -1 on the 11th is
// 23:00 on the 10th, which is how Berlin's midnight comes out in UTC.
TimePoint utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  return TimePoint(sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second));
}

// Berlin is UTC+1 in March 2025.
TimePoint berlin(unsigned day, int hour, int minute, int second) { return utc(2025, 3, day, hour - 1, minute, second); }

// Stops early when the sequence ends, so a short sequence shows up as a list of the wrong length.
std::vector<TimePoint> firstDates(const DezuzaRecencySchedule& schedule, TimePoint start, std::size_t count,
                                  Mode mode = Mode::normal) {
  auto entries = schedule.entries(start, mode);
  std::vector<TimePoint> dates;
  while (dates.size() < count) {
    const auto next = entries.next();
    if (!next) break;
    dates.push_back(*next);
  }
  return dates;
}

TEST(RecencyScheduleTests, RedrawsOnTheAnchorsMinuteMarksUntilMidnightThenAtMidnights) {
  const DezuzaRecencySchedule schedule{berlin(10, 10, 0, 30), DezuzaCalendar("Europe/Berlin")};
  auto entries = schedule.entries(berlin(10, 10, 5, 10), Mode::normal);
  // 900 dates reach well past the last minute mark at index 835 and leave 64 midnights after it.
  std::vector<TimePoint> dates;
  while (dates.size() < 900) dates.push_back(*entries.next());
  EXPECT_EQ(dates[0], berlin(10, 10, 5, 10));
  EXPECT_EQ(dates[1], berlin(10, 10, 5, 30));  // the first mark of the anchor after the start
  EXPECT_EQ(dates[2], berlin(10, 10, 6, 30));
  const auto lastMark = std::find(dates.begin(), dates.end(), berlin(10, 23, 59, 30));
  ASSERT_NE(lastMark, dates.end());
  // Index 0 is the start and index 1 is 10:05:30; 23:59:30 comes 834 minutes later, hence 835.
  EXPECT_EQ(lastMark - dates.begin(), 835);  // every minute from 10:05:30 to 23:59:30
  EXPECT_EQ(*(lastMark + 1), berlin(11, 0, 0, 0));
  EXPECT_EQ(*(lastMark + 2), berlin(12, 0, 0, 0));
  EXPECT_EQ(*(lastMark + 3), berlin(13, 0, 0, 0));
  // No neighbour is equal or earlier, so the dates strictly increase, also where marks give way to
  // midnights.
  EXPECT_EQ(std::adjacent_find(dates.begin(), dates.end(), std::greater_equal<>()), dates.end());
}

TEST(RecencyScheduleTests, NextDatesFromEachKindOfStart) {
  const DezuzaCalendar calendar("Europe/Berlin");
  const TimePoint anchor = berlin(10, 10, 0, 30);
  struct Case {
    const char* name;
    TimePoint anchor;
    TimePoint start;
    std::vector<TimePoint> dates;
  };
  // The anchor itself is not a date: five minutes before it, the next date is the anchor plus 60
  // seconds. An anchor of an earlier day, or the minimum time, gives midnights only.
  const std::vector<Case> cases{
      {"ten seconds after the anchor", anchor, anchor + seconds(10), {anchor + seconds(10), anchor + seconds(60)}},
      {"on a minute mark", anchor, anchor + seconds(120), {anchor + seconds(120), anchor + seconds(180)}},
      {"an anchor in the future", anchor, anchor - minutes(5), {anchor - minutes(5), anchor + seconds(60)}},
      {"a future anchor after midnight",
       berlin(11, 0, 0, 30),
       berlin(10, 23, 59, 50),
       {berlin(10, 23, 59, 50), berlin(11, 0, 0, 0), berlin(11, 0, 1, 30)}},
      {"an anchor of an earlier day",
       berlin(8, 22, 0, 0),
       berlin(10, 10, 5, 10),
       {berlin(10, 10, 5, 10), berlin(11, 0, 0, 0), berlin(12, 0, 0, 0)}},
      {"an undated session", TimePoint::min(), berlin(10, 10, 5, 10), {berlin(10, 10, 5, 10), berlin(11, 0, 0, 0)}},
  };
  for (const auto& c : cases) {
    const DezuzaRecencySchedule schedule{c.anchor, calendar};
    EXPECT_EQ(firstDates(schedule, c.start, c.dates.size()), c.dates) << c.name;
    EXPECT_EQ(firstDates(schedule, c.start, c.dates.size(), Mode::lowFrequency), c.dates) << c.name;
  }
}

TEST(RecencyScheduleTests, ADayWithoutMidnightStartsAtItsFirstTime) {
  // Sao Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018 (UTC-3 to UTC-2).
  const DezuzaCalendar saoPaulo("America/Sao_Paulo");
  const TimePoint lateEvening = utc(2018, 11, 4, 2, 0, 0);  // 23:00 on the 3rd
  const TimePoint firstHour = utc(2018, 11, 4, 3, 0, 0);    // 01:00 on the 4th
  EXPECT_EQ(saoPaulo.nextMidnight(lateEvening), firstHour);
  EXPECT_EQ(saoPaulo.startOfDay(utc(2018, 11, 4, 15, 0, 0)), firstHour);

  const DezuzaRecencySchedule schedule{utc(2018, 11, 2, 12, 0, 0), saoPaulo};
  // The anchor is two days old, so no minute marks come in. The last date is midnight on the 5th,
  // 02:00 UTC at the new offset of UTC-2.
  EXPECT_EQ(firstDates(schedule, lateEvening, 3),
            (std::vector<TimePoint>{lateEvening, firstHour, utc(2018, 11, 5, 2, 0, 0)}));
}

}  // namespace
}  // namespace dedava::dezuza
