// The session Details popover's content as values: one row per recording
// report (state symbol and colour, name, status line, the availability word
// with Locate… when the recording can't be reached, the reveal label and the
// proposal details), then the session's problem lines. Recomputed from the
// flow and the model on each read.
#pragma once

#include "look/theme_colors.h"
#include "session/model.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaSessionDetails {
  DezuzaSessionDetails() = delete;

  static constexpr std::string_view identifier = "dezuza.sessionDetailsPopover";
  static constexpr std::string_view problemsTitle = "Problems";
  static constexpr std::string_view proposalDetailsTitle = "Proposal details";
  static constexpr std::string_view locateTitle = "Locate\u2026";

  struct Glyph {
    std::string symbol;
    ThemeColor color = ThemeColor::secondaryLabel;
  };
  struct Row {
    Uuid id;
    std::string name;
    Glyph glyph;
    std::string status;
    bool statusIsFailure = false;             // drawn in red
    std::optional<std::string> availability;  // "Missing", …; none while present or unknown
    bool offersLocate = false;
    std::string locateHelp;   // "Choose where <name> is now: …"
    std::string revealLabel;  // "Show <name> in File Manager"
    std::vector<std::string> proposalDetails;
  };

  // "Recording" for exactly one report, else "Recordings".
  static std::string sectionTitle(std::size_t reports);
  static Glyph benignStateGlyph(const DezuzaSourceReport::State& state);
  // The availability word; none for a present recording.
  static std::optional<std::string> availabilityWord(DezuzaRecordingAvailability::Kind kind);
  static std::vector<Row> sourceRows(const DezuzaModel& model, const DezuzaFlow& flow);
};

}  // namespace dedava::dezuza
