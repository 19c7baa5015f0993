// How the clip view's editor column shares its height among its rows, and the
// height rules of the player box. Pure arithmetic in points on doubles,
// nothing rounded; the column widget (qt/dezuza_editor_column_layout.h) asks
// its rows and calls these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace DezuzaEditorColumnAllocation {

// What one row tells the layout when a height is offered.
struct RowProbe {
  double minimum = 0;  // its height for a zero-height proposal
  double maximum = 0;  // its height for an unbounded proposal (may be infinite)
  double priority = 0;
};

// Every row starts at its minimum; the free height goes to the highest
// priority first, in equal shares among the rows of one level, a row leaving
// the share once it reaches its maximum. A remainder under 1 point stays
// unallocated; when the minimums do not fit, every row keeps its minimum.
// A free height that is not finite counts as none (nothing is shared).
std::vector<double> allocate(const std::vector<double>& minimums, const std::vector<double>& maxima,
                             const std::vector<double>& priorities, double available);

// The row heights for an offered height: none gives every row its ideal
// height; otherwise the allocation of the offered height less the gaps.
// A non-finite offered height counts as none.
std::vector<double> heights(const std::vector<RowProbe>& rows, const std::vector<double>& ideals,
                            std::optional<double> available, double spacing);

// The column's height for the row heights: their sum plus the gaps.
double columnHeight(const std::vector<double>& rowHeights, double spacing);

}  // namespace DezuzaEditorColumnAllocation

// The player box's height range and the divider's rules.
struct DezuzaPlayerHeight {
  static constexpr double columnSpacing = 12;
  static constexpr double minimumPinned = 120;
  static constexpr double accessibilityStep = 40;

  struct Range {
    double minimum = 0;
    double ideal = 0;
    double maximum = 0;
    bool operator==(const Range&) const = default;
  };

  // compactAudio: an audio-only recording that can play (the audio card).
  // Compact: 80/88/100; not pinned (pinned <= 0): 120/340/420; pinned:
  // 120/h/h with h the larger of the pin and 120.
  static Range range(bool compactAudio, double pinnedPlayerHeight);
  // The player may be resized (the divider is shown) unless it is the audio card.
  static bool isResizable(bool compactAudio) { return !compactAudio; }
  static bool isPinned(bool compactAudio, double pinnedPlayerHeight) {
    return isResizable(compactAudio) && pinnedPlayerHeight > 0;
  }
  // The player row's layout priority: 1 while pinned, else 0.
  static double priority(bool pinned) { return pinned ? 1 : 0; }

  // The pin while dragging: the start height moved by the drag, at least 120.
  static double draggedPin(double startHeight, double translationY);
  // The accessibility adjustments: the box height 40 points up or down, at least 120.
  static double incremented(double playerBoxHeight);
  static double decremented(double playerBoxHeight);
  // "Video 340 points tall": the box height rounded half away from zero.
  static std::string accessibilityValue(double playerBoxHeight);
};

}  // namespace dedava::dezuza
