// Calendar days in one time zone, for texts and groupings that follow the
// user's clock: where a day starts, how many calendar days lie between two
// dates and when the next midnight falls. A day whose midnight the clock
// skips starts at the first time that exists; a time that occurs twice is
// taken at its first occurrence.
#pragma once

#include "foundation/json_value.h"

#include <optional>
#include <string>

namespace dedava::dezuza {

class DezuzaCalendar {
 public:
  // The zone by its identifier ("Europe/Berlin"); an unknown one is UTC.
  explicit DezuzaCalendar(std::string zoneID);
  // This computer's time zone now.
  static DezuzaCalendar current();

  const std::string& zoneID() const { return zoneID_; }

  TimePoint startOfDay(TimePoint when) const;
  // Calendar days from the start of `from`'s day to the start of `to`'s day
  // (negative when `to` is earlier); none when it cannot be told.
  std::optional<int> wholeDays(TimePoint from, TimePoint to) const;
  // The first start of a day strictly after `when`; none when there is none.
  std::optional<TimePoint> nextMidnight(TimePoint when) const;

  bool operator==(const DezuzaCalendar&) const = default;

 private:
  std::string zoneID_;
};

}  // namespace dedava::dezuza
