/*
 * Shares a column's height among its rows and works out the player box's height limits and spoken
 * value. Heights are first reduced by the gaps between rows, then allocated level by level in
 * descending priority. The player functions are independent of that allocation and hold no state.
 */
#include "clipdetail/dezuza_editor_column_allocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>

namespace dedava::dezuza {

namespace DezuzaEditorColumnAllocation {

std::vector<double> allocate(const std::vector<double>& minimums, const std::vector<double>& maxima,
                             const std::vector<double>& priorities, double available) {
  // The shortest list sets the row count, so surplus entries in the other two are ignored and no
  // index runs past an end.
  const std::size_t count = std::min({minimums.size(), maxima.size(), priorities.size()});
  std::vector<double> result(minimums.begin(), minimums.begin() + static_cast<std::ptrdiff_t>(count));
  if (!std::isfinite(available)) return result;
  // Negative when the minimums already exceed the offer; the sharing loop is then never entered.
  double remainder = available - std::accumulate(result.begin(), result.end(), 0.0);

  // Distinct priorities, highest first. Sorting has to come before unique, which only removes
  // neighbouring duplicates.
  std::vector<double> levels(priorities.begin(), priorities.begin() + static_cast<std::ptrdiff_t>(count));
  std::sort(levels.begin(), levels.end(), std::greater<>());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  for (const double level : levels) {
    std::vector<std::size_t> candidates;
    for (std::size_t row = 0; row < count; ++row) {
      if (priorities[row] == level && maxima[row] > result[row]) candidates.push_back(row);
    }
    // Each pass either uses up the remainder or fills at least one row, which then leaves. With
    // minimums 0 and 0, maxima 30 and 200 and 100 available, the first share is 50: the rows get
    // 30 and 50. The 20 left goes to the second row, giving 30 and 70.
    while (remainder >= 1 && !candidates.empty()) {
      const double share = remainder / static_cast<double>(candidates.size());
      std::vector<std::size_t> next;
      for (const std::size_t row : candidates) {
        const double growth = std::min(share, maxima[row] - result[row]);
        result[row] += growth;
        remainder -= growth;
        if (maxima[row] - result[row] >= 1) next.push_back(row);
      }
      candidates = std::move(next);
    }
  }
  return result;
}

std::vector<double> heights(const std::vector<RowProbe>& rows, const std::vector<double>& ideals,
                            std::optional<double> available, double spacing) {
  if (!available || !std::isfinite(*available)) return ideals;
  std::vector<double> minimums, maxima, priorities;
  for (const RowProbe& row : rows) {
    minimums.push_back(row.minimum);
    maxima.push_back(row.maximum);
    priorities.push_back(row.priority);
  }
  // The empty case is handled apart because size() - 1 on an unsigned zero would wrap to a huge
  // number. Three rows with spacing 12 give 24.
  const double gaps = rows.empty() ? 0 : spacing * static_cast<double>(rows.size() - 1);
  return allocate(minimums, maxima, priorities, *available - gaps);
}

double columnHeight(const std::vector<double>& rowHeights, double spacing) {
  const double gaps = rowHeights.empty() ? 0 : spacing * static_cast<double>(rowHeights.size() - 1);
  return std::accumulate(rowHeights.begin(), rowHeights.end(), 0.0) + gaps;
}

}  // namespace DezuzaEditorColumnAllocation

DezuzaPlayerHeight::Range DezuzaPlayerHeight::range(bool compactAudio, double pinnedPlayerHeight) {
  if (compactAudio) return {80, 88, 100};
  if (!isPinned(compactAudio, pinnedPlayerHeight)) return {120, 340, 420};
  // A pin of 90 is raised to 120, so the range never has an ideal below its minimum.
  const double pinned = std::max(pinnedPlayerHeight, minimumPinned);
  return {minimumPinned, pinned, pinned};
}

double DezuzaPlayerHeight::draggedPin(double startHeight, double translationY) {
  return std::max(startHeight + translationY, minimumPinned);
}

double DezuzaPlayerHeight::incremented(double playerBoxHeight) {
  return std::max(playerBoxHeight + accessibilityStep, minimumPinned);
}

double DezuzaPlayerHeight::decremented(double playerBoxHeight) {
  return std::max(playerBoxHeight - accessibilityStep, minimumPinned);
}

std::string DezuzaPlayerHeight::accessibilityValue(double playerBoxHeight) {
  // Converting a NaN or infinite double to an integer is undefined, so such a height is read out
  // as 0.
  const double rounded = std::isfinite(playerBoxHeight) ? std::round(playerBoxHeight) : 0;
  return "Video " + std::to_string(static_cast<long long>(rounded)) + " points tall";
}

}  // namespace dedava::dezuza
