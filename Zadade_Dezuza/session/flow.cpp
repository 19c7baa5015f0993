/*
 * Turns the stored state of one session into the answers its window needs, mostly by working them
 * out afresh from the observed fields on each call. The spend line is the exception: it is stored,
 * and each write of the spend composes it again. The retry questions rest on two shared answers,
 * whether the phase and failure permit a retry and which recordings failed, so buttons and notes
 * built on them agree. Problem notes are held twice, in a kept list and in the observed lines, and
 * the functions at the end change both together.
 */
#include "session/flow.h"

#include "session/locale_text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace dedava::dezuza {

std::string_view DezuzaFlow::label(Phase phase) {
  switch (phase) {
    case Phase::starting: return "starting";
    case Phase::importing: return "importing";
    case Phase::analyzing: return "analyzing";
    case Phase::clipping: return "clipping";
    case Phase::complete: return "complete";
    case Phase::failed: return "failed";
  }
  return "unknown";
}

// Members initialise in the order the class declares them, so startedAt calls the parameter
// `clock` before now_, declared near the end, moves it away. With now_ declared first, that call
// would use a moved-from function.
DezuzaFlow::DezuzaFlow(std::vector<std::filesystem::path> droppedURLs,
                       std::optional<std::filesystem::path> resumedPackageURL,
                       std::optional<std::string> resumedSessionName, Now clock)
    : droppedURLs(std::move(droppedURLs)),
      resumedPackageURL(std::move(resumedPackageURL)),
      resumedSessionName(std::move(resumedSessionName)),
      startedAt(clock()),
      now_(std::move(clock)) {}

void DezuzaFlow::setPhase(Phase phase) {
  // Read before the write, because the test below needs the phase being left: failed to analyzing
  // restarts the time, failed to complete does not.
  const Phase old = phase_.get();
  phase_.set(phase);
  if (isTerminal(old) && !isTerminal(phase)) startedAt.set(now());
  if (phase == Phase::complete) failureRetryAt.set(std::nullopt);
}

void DezuzaFlow::setSpend(DezuzaRunSpend spend) {
  spend_.set(std::move(spend));
  refreshSpendLine();
}

// Several edits made in one `change` reach the listeners as a single write, and the spend line is
// composed once.
void DezuzaFlow::changeSpend(const std::function<void(DezuzaRunSpend&)>& change) {
  DezuzaRunSpend changed = spend_.get();
  change(changed);
  setSpend(std::move(changed));
}

void DezuzaFlow::refreshSpendLine() {
  // `streamed` tells nobody when it changes, so whoever writes it must call this function to bring
  // the line up to date.
  const std::optional<double> estimate = streamed ? streamed->estimatedUSD : std::nullopt;
  std::string line;
  for (const auto& part : {spend().soFar(streamed.has_value(), estimate), spend().left(estimate)}) {
    if (!part) continue;
    if (!line.empty()) line += " \u00b7 ";
    line += *part;
  }
  spendLine_.set(line.empty() ? std::nullopt : std::optional<std::string>(std::move(line)));
}

bool DezuzaFlow::permitsFailedSourceRetry() const {
  if (!isTerminal()) return false;
  const auto& shown = failure.get();
  // A terminal run whose failure has another stage, such as analysis, is refused here; it is
  // retried as a whole.
  return !shown || shown->stage == DezuzaFailure::Stage::clipping;
}

bool DezuzaFlow::canRetryFailedSources() const {
  return generatedWorkIsAuthorized && permitsFailedSourceRetry() && !failedSourceIDs().empty();
}

// Three passes share `taken`, so a recording keeps its first place. With reports A and B, clipping
// failed for B and an unreported C, and analysis failed for A and B, the result is B, C, A.
std::vector<Uuid> DezuzaFlow::failedSourceIDs() const {
  std::vector<Uuid> result;
  std::unordered_set<Uuid> taken;
  auto take = [&](const Uuid& id) {
    if (taken.insert(id).second) result.push_back(id);
  };
  auto clippingFailed = [&](const Uuid& id) {
    const auto entry = enrichment.get().find(id);
    return entry != enrichment.get().end() && entry->second.state.kind == DezuzaEnrichmentState::Kind::failed;
  };
  for (const DezuzaSourceReport& report : sourceReports.get()) {
    if (clippingFailed(report.id)) take(report.id);
  }
  for (const auto& [id, summary] : enrichment.get()) {
    if (clippingFailed(id)) take(id);
  }
  for (const Uuid& id : analysisFailedSourceIDs.get()) take(id);
  return result;
}

std::vector<Uuid> DezuzaFlow::outdatedSourceIDs() const {
  std::vector<Uuid> result;
  for (const DezuzaSourceReport& report : sourceReports.get()) {
    const auto entry = enrichment.get().find(report.id);
    if (entry != enrichment.get().end() && entry->second.state.kind == DezuzaEnrichmentState::Kind::outdated) {
      result.push_back(report.id);
    }
  }
  return result;
}

std::optional<std::string> DezuzaFlow::retryNote(const std::optional<TimePoint>& at) {
  if (!at) return std::nullopt;
  return "Still failing after the Retry at " + DezuzaLocaleText::shortTimeOfDay(*at) + ".";
}

// Unlike canRetryFailedSources, this does not ask whether generated work is authorized, so the
// note can show while the retry itself is unavailable.
std::optional<std::string> DezuzaFlow::failedSourceRetryNote() const {
  if (!permitsFailedSourceRetry() || failedSourceIDs().empty()) return std::nullopt;
  return retryNote(failedSourceRetryAt.get());
}

std::optional<std::string> DezuzaFlow::failureRetryNote() const {
  if (phase() != Phase::failed || !failure.get()) return std::nullopt;
  return retryNote(failureRetryAt.get());
}

std::string DezuzaFlow::statusLine() const {
  if (!connectionNotice.get()) return statusDetail.get();
  return statusDetail.get() + " " + *connectionNotice.get();
}

// The list is searched before the replacements, so a clip still listed wins over a recorded
// replacement. With A replaced by B and B by C, and only C listed, A gives C. With A to B and B
// back to A, the walk stops at B because A was visited.
std::optional<Uuid> DezuzaFlow::survivingMomentID(const Uuid& momentID) const {
  std::set<Uuid> visited;
  Uuid current = momentID;
  while (true) {
    for (const DezuzaMoment& moment : moments.get()) {
      if (moment.id() == current) return current;
    }
    visited.insert(current);
    const auto replacement = momentReplacements.find(current);
    if (replacement == momentReplacements.end() || visited.contains(replacement->second)) return std::nullopt;
    current = replacement->second;
  }
}

std::optional<DezuzaMomentEdit> DezuzaFlow::savedEdit(const Uuid& momentID) const {
  const auto found = presentationEdits.get().find(momentID);
  if (found == presentationEdits.get().end()) return std::nullopt;
  return found->second;
}

DezuzaExportSupport::Range DezuzaFlow::shownRange(const DezuzaMoment& moment) const {
  if (const auto edit = savedEdit(moment.id()); edit && edit->hasPlayableTrim())
    return {edit->trimStart, edit->trimEnd};
  return {moment.candidate.start, moment.candidate.end};
}

std::optional<DezuzaExportMark::Kind> DezuzaFlow::exportMark(const DezuzaMoment& moment,
                                                             const FileExists& fileExists) const {
  return DezuzaExportMark::mark(moment, savedEdit(moment.id()), exportRecords.get(), fileExists);
}

std::optional<DezuzaExportRecord> DezuzaFlow::shownExport(const DezuzaMoment& moment,
                                                          const FileExists& fileExists) const {
  return DezuzaExportMark::shownExport(moment, savedEdit(moment.id()), exportRecords.get(), fileExists);
}

std::int64_t DezuzaFlow::recordingCount() const {
  const auto reports = static_cast<std::int64_t>(sourceReports.get().size());
  return reports > 0 ? reports : pickedRecordingCount.get();
}

void DezuzaFlow::appendProblemNote(const std::string& note) {
  // The kept list is written first, so a listener told of the new line already finds the note
  // there.
  appendedProblemNotes.push_back(note);
  problemMessages.modify([&](std::vector<std::string>& messages) { messages.push_back(note); });
}

void DezuzaFlow::appendProblemNoteOnce(const std::string& note) {
  // Looks in the kept list, not the shown lines, so an equal line that came from elsewhere does
  // not suppress the note.
  if (std::find(appendedProblemNotes.begin(), appendedProblemNotes.end(), note) != appendedProblemNotes.end()) return;
  appendProblemNote(note);
}

void DezuzaFlow::takeBackProblemNote(const std::string& note) {
  // A note that was never kept leaves the shown lines untouched, even if one of them has the same
  // text.
  if (std::erase(appendedProblemNotes, note) == 0) return;
  std::vector<std::string> messages = problemMessages.get();
  std::erase(messages, note);
  problemMessages.set(std::move(messages));
}

}  // namespace dedava::dezuza
