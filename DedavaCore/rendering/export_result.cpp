/*
 * Computes the progress figure and the message texts of an export. A Plan lists the stages one
 * export goes through; progress() turns a stage and the fraction done within it into one overall
 * number, and advanced() merges reports so that neither stage nor fraction goes back. On the
 * failure side, named factories pack their values into a payload, and the constructor hands kind
 * and payload to describe() once, which fixes the exception's text from then on.
 */
#include "rendering/export_result.h"

#include <algorithm>
#include <cmath>

#include "foundation/format.h"

namespace dedava {
namespace {

using Stage = DezuzaExportProgress::Stage;

// Weights are relative shares, divided by the sum over the plan, so they need not add up to a set
// total. Saving weighs 0: entering it already reads 1 when another stage is planned, and its own
// fraction changes nothing.
double weightOf(Stage stage) {
  switch (stage) {
    case Stage::cutting: return 3;
    case Stage::findingShots: return 4;
    case Stage::rendering: return 6;
    case Stage::saving: return 0;
  }
  return 0;
}

// A message without full stops and spaces at either end, so that the
// sentence around it does not end in "..".
std::string withoutEndStops(std::string_view message) {
  // Stops inside the text stay: "No space. Retry." becomes "No space. Retry". Text made up of
  // nothing but stops and spaces ends up empty.
  const auto isStop = [](char c) { return c == '.' || c == ' '; };
  while (!message.empty() && isStop(message.front())) message.remove_prefix(1);
  while (!message.empty() && isStop(message.back())) message.remove_suffix(1);
  return std::string(message);
}

}  // namespace

std::optional<Stage> DezuzaExportProgress::stageFromRawValue(std::int64_t rawValue) {
  // The range is checked first because the cast itself rejects nothing. The upper 3 is tied to the
  // four stages, so a further stage has to raise it.
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<Stage>(rawValue);
}

DezuzaExportProgress::Plan::Plan(bool cuts, bool findsShots, bool renders) {
  if (cuts) stages.push_back(Stage::cutting);
  if (findsShots) stages.push_back(Stage::findingShots);
  if (renders) stages.push_back(Stage::rendering);
  stages.push_back(Stage::saving);
}

double DezuzaExportProgress::Plan::progress(Stage stage, double fraction) const {
  double total = 0;
  double done = 0;
  bool inPlan = false;
  for (Stage planned : stages) {
    total += weightOf(planned);
    // Compares enum values, not positions in the list, so the enumerators have to follow the order
    // in which stages run.
    if (planned < stage) done += weightOf(planned);
    if (planned == stage) inPlan = true;
  }
  double part = 0;
  // A stage outside the plan adds no share of its own: findingShots with cutting and rendering
  // planned reads 3 / 9, the finished cutting part, whatever the fraction.
  if (inPlan) {
    // NaN is tested for explicitly, since std::min(NaN, 1.0) would hand it on. Infinity becomes 1.
    const double clamped = std::isnan(fraction) || fraction < 0 ? 0 : std::min(fraction, 1.0);
    part = weightOf(stage) * clamped;
  }
  // With cutting and rendering planned, rendering half done gives (3 + 3) / 9 = 0.667. A plan of
  // saving alone has a total of 0 and reads 0 instead of dividing by it.
  return total > 0 ? (done + part) / total : 0;
}

DezuzaExportProgress DezuzaExportProgress::advanced(const DezuzaExportProgress& next) const {
  // A report from an earlier stage is dropped whole, so one that arrives late cannot pull the
  // display back. Otherwise the larger fraction wins: rendering at 0.2 after cutting at 0.3 gives
  // rendering at 0.3.
  if (next.stage < stage) return *this;
  return {next.stage, std::max(fraction, next.fraction)};
}

// Suits kinds whose text takes no values. A kind that does take them still gets a message this
// way, with gaps where the values would stand.
DezuzaExportError::DezuzaExportError(Kind kind) : DezuzaExportError(kind, {}) {}

// The base class is initialised before the members, so describe() reads the payload before it is
// moved into payload_. Moving it any earlier would leave the message without its values.
DezuzaExportError::DezuzaExportError(Kind kind, std::vector<std::string> payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

DezuzaExportError DezuzaExportError::originalRecordingMissing(std::string path) {
  return {Kind::originalRecordingMissing, {std::move(path)}};
}
// Payload order is a contract with describe(), which reads by position: here the name comes first
// and the path second. Both are strings, so a swap would compile and garble the message.
DezuzaExportError DezuzaExportError::sourceChangedSinceAnalysis(std::string name, std::string path) {
  return {Kind::sourceChangedSinceAnalysis, {std::move(name), std::move(path)}};
}
// The count is stored as text, and describe() picks the singular wording by comparing it with "1".
DezuzaExportError DezuzaExportError::captionEditsStale(std::int64_t count) {
  return {Kind::captionEditsStale, {formatInteger(count)}};
}
DezuzaExportError DezuzaExportError::captionBurnFailed(std::string message) {
  return {Kind::captionBurnFailed, {std::move(message)}};
}
DezuzaExportError DezuzaExportError::presetNotApplicableToAudio(std::string presetName) {
  return {Kind::presetNotApplicableToAudio, {std::move(presetName)}};
}
DezuzaExportError DezuzaExportError::captionsNotSupportedForPreset(std::string presetName) {
  return {Kind::captionsNotSupportedForPreset, {std::move(presetName)}};
}
DezuzaExportError DezuzaExportError::reframeFailed(std::string message) {
  return {Kind::reframeFailed, {std::move(message)}};
}
DezuzaExportError DezuzaExportError::captionVideoFailed(std::string message) {
  return {Kind::captionVideoFailed, {std::move(message)}};
}
DezuzaExportError DezuzaExportError::timelineAudioStateUnknown(std::string recordingName) {
  return {Kind::timelineAudioStateUnknown, {std::move(recordingName)}};
}
DezuzaExportError DezuzaExportError::timelineProductionAudioUnsupported(std::string recordingName) {
  return {Kind::timelineProductionAudioUnsupported, {std::move(recordingName)}};
}
DezuzaExportError DezuzaExportError::timelineFrameRateStateUnknown(std::string recordingName) {
  return {Kind::timelineFrameRateStateUnknown, {std::move(recordingName)}};
}
DezuzaExportError DezuzaExportError::timelineSourceTimecodeUnreadable(std::string recordingName, std::string timecode) {
  return {Kind::timelineSourceTimecodeUnreadable, {std::move(recordingName), std::move(timecode)}};
}
DezuzaExportError DezuzaExportError::clipBoundsNotOwnedByRecord(const Uuid& clipID) {
  return {Kind::clipBoundsNotOwnedByRecord, {clipID.text()}};
}
DezuzaExportError DezuzaExportError::clipTitleMissing(const Uuid& clipID) {
  return {Kind::clipTitleMissing, {clipID.text()}};
}
DezuzaExportError DezuzaExportError::clipEditNotSaved(std::string explanation) {
  return {Kind::clipEditNotSaved, {std::move(explanation)}};
}

DezuzaExportError DezuzaExportError::destinationFull(std::string folder) {
  return {Kind::destinationFull, {std::move(folder)}};
}

std::string DezuzaExportError::describe(Kind kind, const std::vector<std::string>& payload) {
  // Missing values become empty strings, so a short payload is not indexed past its end.
  const std::string first = payload.empty() ? std::string() : payload[0];
  const std::string second = payload.size() < 2 ? std::string() : payload[1];
  // There is no default case, so compilers that check switches over enums can report a kind left
  // without a text.
  switch (kind) {
    case Kind::originalRecordingMissing:
      return "The original recording is missing at " + first + ". Restore it and retry.";
    case Kind::sourceChangedSinceAnalysis:
      return first + " has changed since this session analysed it: the file at " + second +
             " is not the same recording, so the clip times and transcript no longer line up with it. Put the "
             "original file back and export again, or start a new session from the changed file. Nothing was "
             "exported.";
    case Kind::captionEditsStale:
      if (first == "1") {
        return "1 caption correction no longer matches the transcript, which changed after it was made. Review it "
               "under Clip settings \u203A Captions \u203A Fix words, then export again. Nothing was exported.";
      }
      return first +
             " caption corrections no longer match the transcript, which changed after they were made. Review them "
             "under Clip settings \u203A Captions \u203A Fix words, then export again. Nothing was exported.";
    // The sentence supplies its own full stop after the message, which is why the message is
    // trimmed. The framing and caption-video failures below do the same.
    case Kind::captionBurnFailed:
      return "The caption render step failed: " + withoutEndStops(first) + ". Nothing was exported with captions.";
    case Kind::presetNotApplicableToAudio:
      return "The " + first +
             " preset needs video frames. Audio sources export as a caption-video (TikTok / Reels / Shorts preset) "
             "or as .m4a (Source file preset).";
    case Kind::captionsNotSupportedForPreset:
      return "The " + first + " preset ships subtitles as a separate .srt \u2014 captions are not burned in.";
    case Kind::reframeFailed:
      return "Framing the clip shot by shot failed: " + withoutEndStops(first) + ". Nothing was exported.";
    case Kind::captionVideoFailed:
      return "The caption-video render failed: " + withoutEndStops(first) + ". Nothing was exported.";
    case Kind::timelineAudioStateUnknown:
      return "Could not determine whether " + first +
             " carries an audio stream, so its timeline tracks cannot be written honestly. Nothing was exported.";
    case Kind::timelineProductionAudioUnsupported:
      return first +
             " uses a separate synchronized audio recording, which timeline export cannot currently preserve. "
             "Export rendered clips to keep the selected audio. Nothing was exported.";
    case Kind::timelineFrameRateStateUnknown:
      return "Could not read avg_frame_rate, r_frame_rate, and time_base for " + first +
             ", so its timeline timebase cannot be chosen honestly. Nothing was exported.";
    case Kind::timelineSourceTimecodeUnreadable:
      return first + " reports its start timecode as \u201C" + second +
             "\u201D, which cannot be read as HH:MM:SS:FF, so an editor could not line the timeline up with the "
             "media. Nothing was exported.";
    case Kind::clipBoundsNotOwnedByRecord:
      return "Clip " + first +
             " has been trimmed away from the range its edit record owns, so it cannot be exported automatically. "
             "Export it by hand, or reset the trim. Nothing was exported.";
    case Kind::clipTitleMissing:
      return "Clip " + first +
             " has no title, so its edit record is incomplete. Re-edit the source. Nothing was "
             "exported.";
    // The explanation stands as a sentence of its own here and is not trimmed, so it has to bring
    // its own full stop.
    case Kind::clipEditNotSaved:
      return first +
             " The timeline would cut that clip at its older trim, so nothing was exported. Retry Save in the clip, "
             "then export again.";
    case Kind::cancelled: return "Export cancelled.";
    case Kind::flowNotReady: return "Export is available once there are clips.";
    case Kind::snapshotMomentMismatch: return "The edit snapshot belongs to a different clip. Nothing was exported.";
    case Kind::sourceMissing: return "The clip's source file is no longer part of this project.";
    case Kind::transcriptMissing:
      return "No transcript is available for this recording, so the .srt cannot be written.";
    case Kind::transcriptOutdated:
      return "This recording's transcript was made by an earlier version and has to be made again before its clips "
             "can be exported. Click Retry for the failed recording; this clip and your edits to it are kept. "
             "Nothing was exported.";
    case Kind::noSpeechInExportedRange:
      return "The trimmed range contains no transcribed speech, so the clip's .srt cannot be written. Nothing was "
             "exported.";
    case Kind::invalidTrim:
      return "The trimmed range is not exportable \u2014 it must be at least 1 second inside the source.";
    case Kind::captionsRequestedForAudio:
      return "Captions cannot be burned into an audio-only export (there are no frames). Export produces .m4a + "
             ".srt.";
    case Kind::captionWordTimingsMissing:
      return "This transcript has no word-level timings in the exported range, so captions cannot be rendered. "
             "Export without captions, or re-transcribe.";
    case Kind::noMomentsForTimeline: return "There are no clips to place on a timeline yet.";
    case Kind::destinationFull:
      return "The disk holding " + first +
             " is full, so the clip could not be written there; nothing was exported. Free some space on it, or "
             "choose a folder on another disk, then export again.";
  }
  // Reached by a value with no case above; the message is then empty.
  return {};
}

}  // namespace dedava
