// When a session card's "updated … ago" texts need redrawing: once a minute,
// on the minute marks of the card's own date, while that date lies in the
// current calendar day, and only at each midnight once it lies in an earlier
// day. The card's timer asks the sequence for its next date after each redraw.
#pragma once

#include "library/dezuza_calendar.h"

#include <optional>

namespace dedava::dezuza {

struct DezuzaRecencySchedule {
  // How often the toolkit wants redraws; both give the same dates.
  enum class UpdateMode { normal, lowFrequency };

  // A forward-only sequence of redraw dates; its only state is the pending date.
  class Entries {
   public:
    // The next date, each later than the one before; none once the sequence ended.
    std::optional<TimePoint> next();

   private:
    friend struct DezuzaRecencySchedule;
    Entries(TimePoint anchor, DezuzaCalendar calendar, TimePoint start)
        : anchor_(anchor), calendar_(std::move(calendar)), pending_(start) {}
    TimePoint anchor_;
    DezuzaCalendar calendar_;
    std::optional<TimePoint> pending_;
  };

  TimePoint anchor;  // the date the card's texts refer to
  DezuzaCalendar calendar;

  // The first date is `start` itself.
  Entries entries(TimePoint start, UpdateMode mode) const { return Entries(anchor, calendar, start); }
};

}  // namespace dedava::dezuza
