#include "library/dezuza_recency_schedule.h"

#include <algorithm>

namespace dedava::dezuza {

std::optional<TimePoint> DezuzaRecencySchedule::Entries::next() {
  if (!pending_) return std::nullopt;
  const TimePoint current = *pending_;
  const std::optional<TimePoint> midnight = calendar_.nextMidnight(current);
  if (anchor_ < calendar_.startOfDay(current)) {
    pending_ = midnight;  // an earlier day: only midnights change its texts
    return current;
  }
  // The first minute mark of the anchor later than now (a later anchor: its first mark).
  const auto elapsedMinutes = std::chrono::floor<std::chrono::minutes>(current - anchor_).count();
  const auto steps = std::max<std::int64_t>(elapsedMinutes + 1, 1);
  const TimePoint candidate = anchor_ + std::chrono::minutes(steps);
  pending_ = midnight ? std::min(candidate, *midnight) : candidate;
  return current;
}

}  // namespace dedava::dezuza
