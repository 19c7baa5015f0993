// What one session card of the library screen shows at one moment: its
// name, the poster's badges, the fact line or the reason the session could
// not be read, the notes on an unreadable export history or clip list, the
// texts read to assistive tools, and the two ends of its hovered look. Pure
// functions of the entry, the card's current time and the calendar.
#pragma once

#include "library/dezuza_calendar.h"
#include "library/dezuza_library_entry.h"
#include "look/symbol_name.h"
#include "look/theme_colors.h"

#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// A badge on the poster: the symbol and the label in white on a capsule of `fill`.
struct DezuzaPosterBadge {
  std::string label;
  SymbolName symbol;
  ColorRef fill;
  std::string help;  // its tooltip; empty for none
  bool operator==(const DezuzaPosterBadge&) const = default;
};

struct DezuzaLibraryCard {
  static constexpr std::string_view identifier = "dezuza.library.card";
  static constexpr std::string_view momentFailureIdentifier = "dezuza.library.momentFailure";
  static constexpr std::string_view openActionName = "Open";
  static constexpr std::string_view openHelp = "Double-click to open";
  static constexpr std::string_view actionsHelp = "Recording actions";
  static constexpr std::string_view outdatedText = "Read by an earlier version";
  static constexpr std::string_view openToContinueText = "Open to continue";
  static constexpr std::string_view exportsUnreadablePrefix = "Export history unreadable \u2014 ";
  static constexpr std::string_view unfinishedHelp =
      "This session has unfinished processing. Opening picks up where it left off.";
  static constexpr std::string_view unfinishedMissingHelp =
      "This session has unfinished processing. It can pick up where it left off once its recordings are back.";

  std::string name;
  bool isOpenable = false;
  std::optional<DezuzaPosterBadge> unfinishedBadge;  // top-leading
  std::optional<DezuzaPosterBadge> clipsBadge;       // bottom-leading, first
  std::optional<DezuzaPosterBadge> exportsBadge;     // bottom-leading, second
  std::optional<std::string> loadFailure;            // in red in place of the fact line
  std::string factLine;                              // shown without a load failure
  std::string dateHelp;  // the fact line's tooltip: the date with its time, empty for the distant past
  std::optional<std::string> exportsFailure;  // "Export history unreadable — …"
  std::optional<std::string> momentFailure;
  std::string accessibilityValue;
  std::string help;          // "Double-click to open", or empty when it cannot be opened
  std::string actionsLabel;  // "Actions for <name>"

  bool showsPlayMark(bool hovered) const { return hovered && isOpenable; }
  bool operator==(const DezuzaLibraryCard&) const = default;

  static DezuzaLibraryCard make(const DezuzaLibraryEntry& entry, TimePoint now, const DezuzaCalendar& calendar);

  // The texts, as the card composes them.
  static std::string metaLine(const DezuzaLibraryEntry& entry, TimePoint now, const DezuzaCalendar& calendar);
  static std::string summaryLine(const DezuzaLibraryEntry& entry, TimePoint now, const DezuzaCalendar& calendar);
  // "Failed", "2 of 5 failed"; none without failed recordings.
  static std::optional<std::string> failureNote(const DezuzaLibraryEntry& entry);
  // "Recording missing", "2 of 4 recordings in the Trash", …; none when all are there.
  static std::optional<std::string> missingNote(const DezuzaLibraryEntry& entry);
  // "1 clip", "7 clips": the count and the noun, plural unless it is exactly 1.
  static std::string counted(int count, std::string_view noun);
  // The relative time of the entry's change; none for the distant past.
  static std::optional<std::string> relativeTime(const DezuzaLibraryEntry& entry, TimePoint now,
                                                 const DezuzaCalendar& calendar);
};

// The card's frame at rest and under the pointer; the widget eases between
// the two over 0.14 s (ease-out).
struct DezuzaLibraryCardLook {
  ColorRef border;
  double borderWidth = 1;
  double shadowOpacity = 0;  // black
  double shadowRadius = 0;
  double shadowOffsetY = 0;  // downward
  double lift = 0;           // drawn this much higher
  bool operator==(const DezuzaLibraryCardLook&) const = default;

  static constexpr double cornerRadius = 14;
  static constexpr double hoverSeconds = 0.14;
  static DezuzaLibraryCardLook resting();
  static DezuzaLibraryCardLook hovered();
};

}  // namespace dedava::dezuza
