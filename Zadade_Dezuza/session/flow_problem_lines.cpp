// What the window says about the session's recordings: the problem sentence
// of each recording that is not available with the next step the user can
// take, the lines of failed recordings and of readings made by an earlier
// version, and the titles of the buttons that act on them.
#include "session/flow.h"

#include "foundation/format.h"
#include "look/dezuza_branding.h"
#include "project/recording_relink.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Only a count of 1 stays singular: 1 gives "Retry 1 failed recording", 0 and 2 take the "s". The
// noun must form its plural that way.
std::string countedTitle(const std::string& verb, std::size_t count, const std::string& noun) {
  return verb + " " + formatInteger(static_cast<std::int64_t>(count)) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

// Returns a lower-case phrase without a full stop, for use inside the sentence recordingProblem
// builds. The cases run from the session's retry buttons to a single clip, and the first that
// applies wins.
std::optional<std::string> DezuzaFlow::recoveryAction(const Uuid& recordingID) const {
  if (canRetryFailedSources() && contains(failedSourceIDs(), recordingID)) return "click " + failedSourceRetryTitle();
  // Reached also when the recording did fail but its own retry is not permitted, as after a
  // failure in the analysis stage; then the Retry of the whole run is the step to name.
  const auto& shown = failure.get();
  if (phase() == Phase::failed && shown &&
      (shown->stage == DezuzaFailure::Stage::libraryOpen || shown->stage == DezuzaFailure::Stage::analysis)) {
    return "click Retry";
  }
  const auto& clips = moments.get();
  if (std::any_of(clips.begin(), clips.end(), [&](const DezuzaMoment& m) { return m.sourceAssetID == recordingID; })) {
    return "select one of its clips and click Try Again";
  }
  return std::nullopt;
}

std::optional<std::string> DezuzaFlow::recordingProblem(const Uuid& recordingID) const {
  const auto& statuses = recordingStatuses.get();
  const auto found = statuses.find(recordingID);
  if (found == statuses.end()) return std::nullopt;
  const DezuzaRecordingStatus& status = found->second;
  // An availability without a problem sentence gives the bare name, so the result is empty only
  // for a recording without a status. shownProblemMessages relies on that.
  return status.availability.problem(status.name, status.savedURL, recoveryAction(recordingID)).value_or(status.name);
}

std::vector<std::string> DezuzaFlow::shownProblemMessages() const {
  // Hides only the sentences made from recording statuses; problem notes and audio notes are shown
  // regardless.
  std::set<Uuid> hidden;
  if (phase() == Phase::failed) hidden = unreachableRecordingIDs.get();
  if (permitsFailedSourceRetry()) {
    for (const Uuid& id : failedSourceIDs()) hidden.insert(id);
  }
  std::vector<std::pair<Uuid, std::string>> shown;
  for (const auto& [id, status] : recordingStatuses.get()) {
    if (!hidden.contains(id)) shown.emplace_back(id, status.name);
  }
  // The map yields recordings by ID, and the stable sort keeps that order between equal names, so
  // the lines do not swap places from one call to the next.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& first, const auto& second) {
    return RecordingRelink::displayNameOrder(first.second, second.second) < 0;
  });
  std::vector<std::string> lines = problemMessages.get();
  lines.insert(lines.end(), audioNotes.get().begin(), audioNotes.get().end());
  // The dereference holds because each ID here was taken from recordingStatuses, which
  // recordingProblem looks up again.
  for (const auto& [id, name] : shown) lines.push_back(*recordingProblem(id));
  return lines;
}

std::vector<std::string> DezuzaFlow::failedSourceLines() const {
  const std::vector<Uuid> failed = failedSourceIDs();
  const bool hasClips = !moments.get().empty();
  std::vector<std::string> lines;
  for (const DezuzaSourceReport& report : sourceReports.get()) {
    if (!contains(failed, report.id)) continue;
    if (auto problem = recordingProblem(report.id)) {
      lines.push_back(std::move(*problem));
    } else if (hasClips) {
      lines.push_back(report.displayName + ": " + report.statusText());
    }
  }
  if (lines.size() <= 3) return lines;
  // Counted before the cut: 5 lines become the first 3 and "2 more", 4 become 3 and "1 more".
  const auto more = static_cast<std::int64_t>(lines.size() - 3);
  lines.resize(3);
  lines.push_back(formatInteger(more) + " more in Details (\u24D8 in the toolbar).");
  return lines;
}

std::string DezuzaFlow::failedSourceRetryTitle() const {
  // Counts recordings that have no line in failedSourceLines too, so the number can exceed the
  // lines shown.
  return countedTitle("Retry", failedSourceIDs().size(), "failed recording");
}

std::vector<std::string> DezuzaFlow::outdatedReadingLines() const {
  std::vector<std::string> lines;
  for (const Uuid& id : outdatedSourceIDs()) {
    const auto summary = enrichment.get().find(id);
    if (summary != enrichment.get().end() && summary->second.state.kind == DezuzaEnrichmentState::Kind::outdated) {
      lines.push_back(summary->second.state.text);
    }
  }
  if (lines.empty() && orderingIsOutdated.get()) {
    lines.push_back("The strongest-first order was made by an earlier version of " +
                    std::string(DezuzaBranding::productName) + ". The clips keep it until you redo it.");
  }
  return lines;
}

std::string DezuzaFlow::outdatedRereadTitle() const {
  const std::size_t outdated = outdatedSourceIDs().size();
  // Does not look at orderingIsOutdated, so the title reads the same when nothing is outdated;
  // outdatedReadingLines is what tells the two cases apart.
  if (outdated == 0) return "Redo strongest-first order";
  return countedTitle("Re-read", outdated, "recording");
}

}  // namespace dedava::dezuza
