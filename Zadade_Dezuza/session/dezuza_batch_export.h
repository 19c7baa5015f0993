// The record of one Export All: the folder it writes into, one item per
// clip of the session with that clip's state, the progress of the clip
// being exported, when Retry was last used and whether a pass is running;
// and the texts the Export All sheet shows of it (summary, folder line,
// retry note and retry button title). The session model keeps the current
// one in `batchExport`; the Export All run (clip export) creates and drives
// it, the sheet observes it. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/job.h"
#include "foundation/uuid.h"
#include "rendering/export_result.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaBatchExport {
  using TimePoint = std::chrono::system_clock::time_point;

  // A clip's state in this Export All.
  struct State {
    enum class Kind {
      exported,    // files written and recorded in the export history
      failed,      // not exported; `message` says why and what to do
      unrecorded,  // files written, the history append failed (`recordError`)
      waiting,     // waits for its turn in a pass
      exporting,   // being exported now
      cancelled,   // the pass was cancelled before the clip got through
    };

    Kind kind = Kind::waiting;
    std::filesystem::path mediaURL;                            // exported
    std::vector<std::filesystem::path> outputURLs;             // exported: media, captions, note
    std::string message;                                       // failed, unrecorded
    std::optional<DezuzaExportLedgerRecordError> recordError;  // unrecorded

    static State exported(std::filesystem::path mediaURL, std::vector<std::filesystem::path> outputURLs);
    static State failed(std::string message);
    static State unrecorded(DezuzaExportLedgerRecordError error, std::string message);
    static State waiting() { return {}; }
    static State exporting() { return State{Kind::exporting, {}, {}, {}, std::nullopt}; }
    static State cancelled() { return State{Kind::cancelled, {}, {}, {}, std::nullopt}; }

    // The clip's files exist: exported or unrecorded.
    bool isDelivered() const { return kind == Kind::exported || kind == Kind::unrecorded; }
    // Retry would act on the clip: failed, unrecorded or cancelled.
    bool needsRetry() const { return kind == Kind::failed || kind == Kind::unrecorded || kind == Kind::cancelled; }

    // Payloads compared field by field (an error by its record, container and text).
    bool operator==(const State& other) const;
  };

  struct Item {
    Uuid momentID;
    std::optional<std::string> title;  // the clip's display title when the record was made
    State state;
    bool operator==(const Item&) const = default;
  };

  // One item per clip, in the given order, each waiting.
  DezuzaBatchExport(std::filesystem::path destination, const std::vector<DezuzaMoment>& moments);
  DezuzaBatchExport(const DezuzaBatchExport&) = delete;
  DezuzaBatchExport& operator=(const DezuzaBatchExport&) = delete;

  // Observed fields.
  Observable<std::filesystem::path> destination;  // a retry in another folder replaces it
  Observable<std::vector<Item>> items;            // never change in number or order
  Observable<std::optional<TimePoint>> retriedAt;
  Observable<bool> isRunning{false};
  Observable<std::vector<Uuid>> runMomentIDs;  // the latest pass's clips, in export order
  Observable<std::optional<DezuzaExportProgress>> currentProgress;

  // Not observed: the latest pass (kept to cancel it), and the clips that
  // failed because their recording is not available.
  std::optional<Job<void>> task;
  std::set<Uuid> recordingFailureIDs;

  // Gives the state to the first item of the clip; nothing without one.
  void setState(State state, const Uuid& momentID);
  // Hears every change of the observed fields; ends with the token.
  [[nodiscard]] ObservationToken observe(std::function<void(ObservedChange)> listener);

  // Derived afresh on every read.
  std::int64_t deliveredCount() const;
  std::int64_t unrecordedCount() const;
  std::int64_t retryCount() const;
  std::int64_t notExportedCount() const;    // failed and cancelled
  std::optional<Item> currentItem() const;  // the first exporting item
  // The 1-based place of the current item's clip in runMomentIDs.
  std::optional<std::int64_t> currentPosition() const;
  // Exported items' media, and unrecorded items' record media, in item order.
  std::vector<std::filesystem::path> deliveredMediaURLs() const;
  // Some clip failed for a reason another folder might cure.
  bool offersAnotherFolder() const;
  // "4 of 5 clips exported · 1 not recorded in the Library · 1 not exported".
  std::string summary() const;
  // "Saved to Exports and Old", "Nothing was saved to Exports".
  std::string folderLine() const;
  // "Still not exported after the Retry at 3:07 PM." once a retry left
  // something to retry and no pass runs.
  std::optional<std::string> retryNote() const;
  // "Retry Library Recording", "Retry 3", "Retry 3 Not Exported"; none with
  // nothing to retry.
  std::optional<std::string> retryTitle() const;
  // The clips the latest pass has not got through (waiting or exporting), for
  // the log when it is stopped: "2 of 5 clips: 4 “Grandfather” (<id>, being
  // exported), 5 “Rivers” (<id>)", each by its place in the pass, its title
  // and its id; none when every clip of the pass got through.
  std::optional<std::string> unfinishedClipsText() const;
};

std::string_view toString(DezuzaBatchExport::State::Kind kind);

}  // namespace dedava::dezuza
