/*
 * Turns the flow's source reports into rows for display: each report gives a symbol with its
 * colour, a status line and, where the flow holds a status for that recording, a word for why it
 * can't be reached. The functions are static and keep nothing between calls, so each call of
 * sourceRows gives a fresh snapshot in the order of the reports.
 */
#include "mainwindow/dezuza_session_details.h"

namespace dedava::dezuza {

using Kind = DezuzaSourceReport::State::Kind;

std::string DezuzaSessionDetails::sectionTitle(std::size_t reports) {
  return reports == 1 ? "Recording" : "Recordings";
}

DezuzaSessionDetails::Glyph DezuzaSessionDetails::benignStateGlyph(const DezuzaSourceReport::State& state) {
  switch (state.kind) {
    case Kind::analyzing: return {"waveform", ThemeColor::blue};
    case Kind::clipped: return {"checkmark.circle.fill", ThemeColor::green};
    case Kind::refused: return {"hand.raised", ThemeColor::secondaryLabel};
    case Kind::failed: return {"exclamationmark.triangle.fill", ThemeColor::red};
    case Kind::outdated: return {"clock.arrow.circlepath", ThemeColor::orange};
    // Waiting and running share one glyph, so the row's status line has to tell them apart.
    case Kind::clipPending:
    case Kind::clipping: return {"scissors", ThemeColor::blue};
    case Kind::noSpeech: return {"speaker.slash", ThemeColor::secondaryLabel};
  }
  // Reached only by a value outside the kinds above; gives an empty symbol name in the secondary
  // colour.
  return {};
}

std::optional<std::string> DezuzaSessionDetails::availabilityWord(DezuzaRecordingAvailability::Kind kind) {
  using Availability = DezuzaRecordingAvailability::Kind;
  switch (kind) {
    case Availability::present: return std::nullopt;
    case Availability::differentFile: return "Replaced by another file";
    case Availability::unreadable: return "Can't be read";
    case Availability::missing: return "Missing";
    case Availability::inTrash: return "In the Trash";
  }
  return std::nullopt;
}

std::vector<DezuzaSessionDetails::Row> DezuzaSessionDetails::sourceRows(const DezuzaModel& model,
                                                                        const DezuzaFlow& flow) {
  const auto& statuses = flow.recordingStatuses.get();
  std::vector<Row> rows;
  for (const auto& report : flow.sourceReports.get()) {
    Row row;
    row.id = report.id;
    row.name = report.displayName;
    row.glyph = benignStateGlyph(report.state);
    row.status = report.statusText();
    row.statusIsFailure = report.state.kind == Kind::failed;
    // A report without an entry keeps no availability word and no Locate, just like a present
    // recording.
    if (const auto status = statuses.find(report.id); status != statuses.end()) {
      row.availability = availabilityWord(status->second.availability.kind());
      // Needs both: a recording in the Trash gets its word but no Locate while the model can't
      // locate recordings.
      row.offersLocate = row.availability.has_value() && model.canLocateRecordings();
    }
    row.locateHelp = "Choose where " + report.displayName + " is now: the file, or a folder it was copied into.";
    row.revealLabel = "Show " + report.displayName + " in File Manager";
    row.proposalDetails = report.proposalDetails;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dedava::dezuza
