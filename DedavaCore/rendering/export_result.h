// What one clip export delivered, where its progress bar stands, and every
// refusal of a clip or timeline export that the user is told about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/uuid.h"
#include "media/media_file.h"

namespace dedava {

struct DezuzaExportResult {
  std::filesystem::path mediaURL;  // the MP4 video or M4A audio file
  std::filesystem::path srtURL;
  std::filesystem::path provenanceURL;
  MediaFile::Kind sourceKind = MediaFile::Kind::video;

  // Media, SRT and provenance file, always in this order.
  std::vector<std::filesystem::path> outputURLs() const { return {mediaURL, srtURL, provenanceURL}; }
  bool operator==(const DezuzaExportResult&) const = default;
};

struct DezuzaExportProgress {
  // In the order an export passes through them; `saving` weighs nothing, so
  // reaching it fills the bar.
  enum class Stage { cutting = 0, findingShots = 1, rendering = 2, saving = 3 };
  static std::optional<Stage> stageFromRawValue(std::int64_t rawValue);

  // The stages one export passes through, turning a stage and the fraction
  // done within it into one overall fraction.
  struct Plan {
    std::vector<Stage> stages;  // always ends with saving

    Plan(bool cuts, bool findsShots, bool renders);
    // (weight of the plan's earlier stages + weight × clamped fraction) ÷ total
    // weight; 0 for a plan that weighs nothing.
    double progress(Stage stage, double fraction) const;
    bool operator==(const Plan&) const = default;
  };

  Stage stage = Stage::cutting;
  double fraction = 0;  // overall, 0 to 1

  // The progress to show after `next` arrives: the later stage and a fraction
  // that never drops; a late report of an earlier stage changes nothing.
  DezuzaExportProgress advanced(const DezuzaExportProgress& next) const;
  bool operator==(const DezuzaExportProgress&) const = default;
};

class DezuzaExportError : public std::runtime_error {
 public:
  enum class Kind {
    originalRecordingMissing,
    sourceChangedSinceAnalysis,
    captionEditsStale,
    captionBurnFailed,
    presetNotApplicableToAudio,
    captionsNotSupportedForPreset,
    reframeFailed,
    captionVideoFailed,
    timelineAudioStateUnknown,
    timelineProductionAudioUnsupported,
    timelineFrameRateStateUnknown,
    timelineSourceTimecodeUnreadable,
    clipBoundsNotOwnedByRecord,
    clipTitleMissing,
    clipEditNotSaved,
    cancelled,
    flowNotReady,
    snapshotMomentMismatch,
    sourceMissing,
    transcriptMissing,
    transcriptOutdated,
    noSpeechInExportedRange,
    invalidTrim,
    captionsRequestedForAudio,
    captionWordTimingsMissing,
    noMomentsForTimeline,
    destinationFull,
  };

  static DezuzaExportError originalRecordingMissing(std::string path);
  static DezuzaExportError sourceChangedSinceAnalysis(std::string name, std::string path);
  static DezuzaExportError captionEditsStale(std::int64_t count);
  static DezuzaExportError captionBurnFailed(std::string message);
  static DezuzaExportError presetNotApplicableToAudio(std::string presetName);
  static DezuzaExportError captionsNotSupportedForPreset(std::string presetName);
  static DezuzaExportError reframeFailed(std::string message);
  static DezuzaExportError captionVideoFailed(std::string message);
  static DezuzaExportError timelineAudioStateUnknown(std::string recordingName);
  static DezuzaExportError timelineProductionAudioUnsupported(std::string recordingName);
  static DezuzaExportError timelineFrameRateStateUnknown(std::string recordingName);
  static DezuzaExportError timelineSourceTimecodeUnreadable(std::string recordingName, std::string timecode);
  static DezuzaExportError clipBoundsNotOwnedByRecord(const Uuid& clipID);
  static DezuzaExportError clipTitleMissing(const Uuid& clipID);
  static DezuzaExportError clipEditNotSaved(std::string explanation);
  // The disk holding the export's folder filled up while the clip was
  // written there.
  static DezuzaExportError destinationFull(std::string folder);
  // The cases without payload.
  explicit DezuzaExportError(Kind kind);

  Kind kind() const { return kind_; }
  // The payload texts in case order (a count or UUID as its text).
  const std::vector<std::string>& payload() const { return payload_; }
  std::string errorDescription() const { return what(); }
  bool operator==(const DezuzaExportError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

 private:
  DezuzaExportError(Kind kind, std::vector<std::string> payload);
  static std::string describe(Kind kind, const std::vector<std::string>& payload);
  Kind kind_;
  std::vector<std::string> payload_;
};

}  // namespace dedava
