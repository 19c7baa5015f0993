// The record of one session run: everything the window shows about the open
// session, from the drop of its recordings (or the reopening of a library
// session) until the run completed or failed, and for as long as the session
// stays open afterwards. A passive store shared by the session model, the
// window and the run's tasks: it starts no work and holds no task.
//
// Observed fields are Observables that tell their listeners only when a
// written value differs from the stored one (a failure compares stage and
// message, so an equal failure with a new ID is stored silently). `phase`,
// `spend` and `spendLine` are written through their setters, which carry the
// side effects below. The fields marked "not observed" are plain members.
// Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "foundation/uuid.h"
#include "library/dezuza_curation.h"
#include "library/dezuza_export_mark.h"
#include "library/dezuza_recording_availability.h"
#include "llmserving/llm_stream_progress.h"
#include "ordering/moment_edit.h"
#include "rendering/export_support.h"
#include "session/reader_activity.h"
#include "session/run_spend.h"
#include "session/source_enrichment.h"
#include "session/source_report.h"
#include "shell/dezuza_failure.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaFlow {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = Clock::time_point;
  // Where the record reads the current time (the session model passes its
  // executor's wall clock).
  using Now = std::function<TimePoint()>;

  // The run's lifecycle. A new session goes starting → importing → analyzing
  // → clipping → complete; a reopened one continues from starting with the
  // work it still owes; any phase may end in failed; a retry takes a
  // terminal run back to analyzing or clipping.
  enum class Phase {
    starting,   // the record exists, nothing imported yet
    importing,  // recordings are being imported into the session's project
    analyzing,  // recordings are being transcribed and analysed
    clipping,   // clips are being found and ordered
    complete,   // the run ended
    failed,     // the run stopped with a failure
  };
  static std::string_view label(Phase phase);
  static bool isTerminal(Phase phase) { return phase == Phase::complete || phase == Phase::failed; }

  static constexpr std::string_view startingText = "Starting…";

  DezuzaFlow(std::vector<std::filesystem::path> droppedURLs, std::optional<std::filesystem::path> resumedPackageURL,
             std::optional<std::string> resumedSessionName, Now clock = &Clock::now);
  DezuzaFlow(const DezuzaFlow&) = delete;
  DezuzaFlow& operator=(const DezuzaFlow&) = delete;

  // Fixed at construction: the recordings dropped for a new session (empty
  // for a reopened one), and the package and name of the reopened session.
  const std::vector<std::filesystem::path> droppedURLs;
  const std::optional<std::filesystem::path> resumedPackageURL;
  const std::optional<std::string> resumedSessionName;

  TimePoint now() const { return now_(); }

  // Start of the current run; the window shows the time since.
  Observable<TimePoint> startedAt;

  Phase phase() const { return phase_.get(); }
  // Stores the phase (telling listeners when it changed). Leaving a terminal
  // phase for another one restarts `startedAt`; entering `complete` clears
  // `failureRetryAt`, also when the run was complete already.
  void setPhase(Phase phase);
  [[nodiscard]] ObservationToken observePhase(Observable<Phase>::Listener listener) {
    return phase_.observe(std::move(listener));
  }

  Observable<std::optional<DezuzaFailure>> failure;
  Observable<bool> orderingIsOutdated{false};
  Observable<bool> reorderRequested{false};
  Observable<std::optional<TimePoint>> failedSourceRetryAt;
  Observable<std::optional<TimePoint>> failureRetryAt;
  // The status of a completed session while its folder is missing, so that
  // it can come back with the folder.
  Observable<std::optional<std::string>> settledStatusBeforeFolderWent;
  Observable<std::vector<Uuid>> analysisFailedSourceIDs;  // in project order
  Observable<std::string> statusDetail{std::string(startingText)};
  Observable<std::optional<std::string>> connectionNotice;
  Observable<std::optional<DezuzaReaderActivity>> readerActivity;
  // The latest reading of a streamed answer; not observed (the spend line is).
  std::optional<LLMStreamProgress::Reading> streamed;

  const DezuzaRunSpend& spend() const { return spend_.get(); }
  // Stores the spend (telling listeners when it differs), then recomposes
  // the spend line, also when it did not change.
  void setSpend(DezuzaRunSpend spend);
  // One change of the spend made on a copy, stored as by setSpend.
  void changeSpend(const std::function<void(DezuzaRunSpend&)>& change);
  [[nodiscard]] ObservationToken observeSpend(Observable<DezuzaRunSpend>::Listener listener) {
    return spend_.observe(std::move(listener));
  }

  // The spend text the window shows; written only by refreshSpendLine().
  const std::optional<std::string>& spendLine() const { return spendLine_.get(); }
  [[nodiscard]] ObservationToken observeSpendLine(Observable<std::optional<std::string>>::Listener listener) {
    return spendLine_.observe(std::move(listener));
  }
  // The spent-so-far and remaining-credit texts of the spend, with the
  // streamed reading's estimate, joined by " · "; none when both are absent.
  void refreshSpendLine();

  Observable<std::int64_t> importCompleted{0};
  Observable<std::int64_t> importTotal{0};
  Observable<std::optional<double>> analysisFraction{0.0};  // none: not measurable
  Observable<std::optional<double>> clippingFraction{0.0};
  Observable<std::optional<TimePoint>> orderingStartedAt;
  // The clip list in display order, always rebuilt whole from the project.
  Observable<std::vector<DezuzaMoment>> moments;
  // For each clip a re-reading replaced, the clip that replaced it; not observed.
  std::map<Uuid, Uuid> momentReplacements;
  Observable<std::optional<DezuzaCuration>> curation;
  // Removed clips named by the curation that the session no longer holds.
  Observable<std::set<Uuid>> unresolvedCuratedMomentIDs;
  Observable<std::map<Uuid, DezuzaMomentEdit>> presentationEdits;
  Observable<std::vector<DezuzaExportRecord>> exportRecords;
  Observable<std::map<Uuid, DezuzaSourceEnrichment>> enrichment;
  Observable<std::set<Uuid>> retryRequestedSources;
  Observable<std::vector<DezuzaSourceReport>> sourceReports;  // in project order
  Observable<std::int64_t> pickedRecordingCount{0};
  Observable<std::vector<std::string>> problemMessages;
  Observable<std::vector<std::string>> audioNotes;
  // Every note given to appendProblemNote, so that a rebuild of the problem
  // lines can add them again; not observed.
  std::vector<std::string> appendedProblemNotes;
  Observable<std::map<Uuid, DezuzaRecordingStatus>> recordingStatuses;
  Observable<std::set<Uuid>> unreachableRecordingIDs;
  Observable<std::optional<Uuid>> projectID;
  Observable<std::optional<std::filesystem::path>> packageURL;
  // Whether language-model work may run for this session; not observed.
  bool generatedWorkIsAuthorized = true;

  bool isTerminal() const { return isTerminal(phase()); }
  // Terminal, and either no failure or a failure of the clipping stage: the
  // failed recordings may be retried one by one.
  bool permitsFailedSourceRetry() const;
  // Retrying the failed recordings would act now: it is permitted, some
  // failed, and the session may run the AI (a session reopened under another
  // AI setup may not).
  bool canRetryFailedSources() const;
  // Recordings whose clip finding failed (reported recordings in report
  // order, then the others by ID), then those whose analysis failed.
  std::vector<Uuid> failedSourceIDs() const;
  // Reported recordings, in report order, whose reading is outdated.
  std::vector<Uuid> outdatedSourceIDs() const;
  // "Still failing after the Retry at 3:07 PM." while failed recordings
  // remain after a retry of them.
  std::optional<std::string> failedSourceRetryNote() const;
  // The same after a retry of the whole run that failed again.
  std::optional<std::string> failureRetryNote() const;
  // The status detail, and the connection notice after a space when there is one.
  std::string statusLine() const;

  // The clip now standing for `momentID`: the clip itself while listed,
  // else the clip that replaced it, following replacements; none when the
  // chain ends without a listed clip or loops.
  std::optional<Uuid> survivingMomentID(const Uuid& momentID) const;
  // The saved trim when it is finite and not empty, else the clip's own range.
  DezuzaExportSupport::Range shownRange(const DezuzaMoment& moment) const;
  using FileExists = DezuzaExportMark::FileExists;
  // Exported, edited since export, or none without an export still on disk.
  std::optional<DezuzaExportMark::Kind> exportMark(const DezuzaMoment& moment, const FileExists& fileExists) const;
  // The export the clip list links to: the newest one that matches the clip
  // now, else the newest one still on disk.
  std::optional<DezuzaExportRecord> shownExport(const DezuzaMoment& moment, const FileExists& fileExists) const;
  // The reported recordings, or the picked count before there are reports.
  std::int64_t recordingCount() const;

  // Adds a problem line that rebuilding the problem lines keeps, as it is
  // given: the same note given twice shows twice.
  void appendProblemNote(const std::string& note);
  // The same unless the note was given already and is still listed: for a
  // caller that may meet the same trouble again (a save retried and refused
  // the same way), so the person reads it once.
  void appendProblemNoteOnce(const std::string& note);
  // Takes back a note given earlier, every copy of it, once what it says is
  // no longer true: it leaves the notes and the problem lines.
  void takeBackProblemNote(const std::string& note);

  // The window's lines about the session's recordings (flow_problem_lines.cpp),
  // derived on demand from the observed fields above.
  // The run's problem notes, the audio notes, then one sentence per
  // recording that is not available (in the file manager's order of names),
  // leaving out those the failed-recording lines show and, after a failure,
  // those unreachable when the session was reopened.
  std::vector<std::string> shownProblemMessages() const;
  // One line per failed recording that has one, at most three, then
  // "2 more in Details (ⓘ in the toolbar)." for the rest.
  std::vector<std::string> failedSourceLines() const;
  std::string failedSourceRetryTitle() const;  // "Retry 2 failed recordings"
  // The reasons of outdated readings, or the line about an outdated
  // strongest-first order when no reading is outdated.
  std::vector<std::string> outdatedReadingLines() const;
  std::string outdatedRereadTitle() const;  // "Re-read 2 recordings", "Redo strongest-first order"
  // The next step the user can take for the recording; none when there is none.
  std::optional<std::string> recoveryAction(const Uuid& recordingID) const;
  // The recording's problem sentence ending with its next step; none when it
  // has no status.
  std::optional<std::string> recordingProblem(const Uuid& recordingID) const;

 private:
  static std::optional<std::string> retryNote(const std::optional<TimePoint>& at);
  std::optional<DezuzaMomentEdit> savedEdit(const Uuid& momentID) const;

  Now now_;
  Observable<Phase> phase_{Phase::starting};
  Observable<DezuzaRunSpend> spend_;
  Observable<std::optional<std::string>> spendLine_;
};

}  // namespace dedava::dezuza
