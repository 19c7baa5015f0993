/*
 * Builds the note that travels with an exported clip and writes it as JSON. The constructors
 * freeze the clip's text, its original and exported range and, for a reframed picture, a rounded
 * summary of the framing plan; toJson nests the shots in the reframe part and that in the whole,
 * and write puts the text on disk. The summary is computed when the note is constructed, so an
 * output size that is not a usable number fails there, before any file is written.
 */
#include "clipexport/dezuza_export_provenance.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "rendering/export_support.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace dedava::dezuza {

namespace {

// To the nearest thousandth, halves away from zero.
double thousandths(double value) { return std::round(value * 1000) / 1000; }

// Checks the range first because converting a double that does not fit an integer is undefined.
// The two bounds differ on purpose: the lowest value is exact as a double, but the highest rounds
// up to 2^63, which no longer fits, hence >= there. 1080.9 gives 1080.
std::int64_t wholePixels(double size) {
  if (!std::isfinite(size) || size < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
      size >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    throw std::invalid_argument(
        "The framing plan's output size is not a finite number of pixels, so it can't be "
        "summarised.");
  }
  return static_cast<std::int64_t>(size);  // truncated toward zero
}

// [x, y, width, height] of the rectangle with its sides made positive.
std::array<double, 4> roundedRegion(const FrameRect& rect) {
  // A negative side means that the origin is the far edge: x 0.8 with width -0.3 becomes x 0.5
  // with width 0.3. Position and size are rounded separately.
  const double x = std::min(rect.origin.x, rect.origin.x + rect.size.width);
  const double y = std::min(rect.origin.y, rect.origin.y + rect.size.height);
  return {thousandths(x), thousandths(y), thousandths(std::abs(rect.size.width)),
          thousandths(std::abs(rect.size.height))};
}

}  // namespace

// The fixed-size regions are copied into plain lists of numbers, one list per panel in the order
// of the panels.
Json DezuzaExportProvenance::Reframe::Shot::toJson() const {
  std::vector<std::vector<double>> regionList;
  for (const auto& region : regions) regionList.emplace_back(region.begin(), region.end());
  return JsonObjectWriter()
      .set("start", start)
      .set("end", end)
      .set("kind", kind)
      .set("regions", regionList)
      .set("manual", manual)
      .take();
}

// Takes the values as they are, without rounding or counting; parts given as none stay absent from
// this object.
DezuzaExportProvenance::Reframe::Reframe(std::int64_t outputWidth, std::int64_t outputHeight, Mode mode,
                                         std::optional<std::map<std::string, std::int64_t>> shots,
                                         std::optional<std::int64_t> sampledFrames,
                                         std::optional<std::int64_t> failedFrames,
                                         std::optional<std::vector<Shot>> plan)
    : outputWidth(outputWidth),
      outputHeight(outputHeight),
      mode(mode),
      shots(std::move(shots)),
      sampledFrames(sampledFrames),
      failedFrames(failedFrames),
      plan(std::move(plan)) {}

// Starts with an empty count and an empty list rather than none, because the loop dereferences
// both. A plan without shots therefore yields empty parts, not absent ones.
DezuzaExportProvenance::Reframe::Reframe(const ReframePlan& framing)
    : outputWidth(wholePixels(framing.outputSize.width)),
      outputHeight(wholePixels(framing.outputSize.height)),
      mode(Mode::shotByShot),
      shots(std::map<std::string, std::int64_t>{}),
      sampledFrames(framing.sampledFrames),
      failedFrames(framing.failedFrames),
      plan(std::vector<Shot>{}) {
  for (const auto& shot : framing.shots) {
    // A kind seen for the first time is counted up from 0, so three shots of one kind and one of
    // another give 3 and 1.
    ++(*shots)[std::string(enumName(shot.kind))];
    Shot summary{thousandths(shot.start), thousandths(shot.end), shot.kind, {}, shot.manual};
    // The panels are taken at the middle of the shot, so a shot from 4 to 10 seconds is described
    // by its framing at 7. A framing that moves within the shot is noted by that one moment only.
    for (const auto& panel : framing.regions((shot.start + shot.end) * 0.5).panels) {
      summary.regions.push_back(roundedRegion(panel.source));
    }
    plan->push_back(std::move(summary));
  }
}

Json DezuzaExportProvenance::Reframe::toJson() const {
  Json object = JsonObjectWriter()
                    .set("outputWidth", outputWidth)
                    .set("outputHeight", outputHeight)
                    .set("mode", mode)
                    .set("shots", shots)
                    .set("sampledFrames", sampledFrames)
                    .set("failedFrames", failedFrames)
                    .take();
  // Added by hand so that the key is left out when there is no plan, while an empty plan still
  // writes an empty list.
  if (plan) {
    Json shotList = Json::array();
    for (const auto& shot : *plan) shotList.push_back(shot.toJson());
    object["plan"] = std::move(shotList);
  }
  return object;
}

// The original range is handed in apart from the moment and is not taken from its candidate;
// userTrimmed is derived from the same four times that are stored.
DezuzaExportProvenance::DezuzaExportProvenance(const DezuzaMoment& moment, double exportedStart, double exportedEnd,
                                               double originalStart, double originalEnd, bool captionsBurned,
                                               std::string sourceFileName, std::string preset,
                                               std::optional<Reframe> reframe, std::int64_t captionEditedWordCount,
                                               const std::optional<FFmpegTool::ClipFinish>& finish,
                                               TimePoint exportedAt)
    : exportedAt(exportedAt),
      sourceFileName(std::move(sourceFileName)),
      momentTitle(moment.candidate.title),
      category(moment.candidate.category),
      reason(moment.candidate.reason),
      quote(moment.candidate.quote),
      originalStart(originalStart),
      originalEnd(originalEnd),
      exportedStart(exportedStart),
      exportedEnd(exportedEnd),
      userTrimmed(DezuzaExportSupport::userTrimmed(exportedStart, exportedEnd, originalStart, originalEnd)),
      captionsBurned(captionsBurned),
      captionEditedWordCount(captionEditedWordCount),
      preset(std::move(preset)),
      reframe(std::move(reframe)) {
  // Without a finish both fields keep their declared defaults.
  if (finish) {
    loudness = finish->loudness;
    toneMappedFrom = finish->toneMapped;
  }
}

Json DezuzaExportProvenance::toJson() const {
  // The clip's own part reads as a cut of a timeline's note does.
  std::optional<std::string> categoryText;
  if (category) categoryText = std::string(enumName(*category));
  // Filled by position, with several neighbours of the same type: two swapped times or texts would
  // still compile and end up under the wrong key.
  const DezuzaTimelineExportProvenance::Cut clip{sourceFileName, momentTitle, categoryText,  reason,      quote,
                                                 originalStart,  originalEnd, exportedStart, exportedEnd, userTrimmed};
  Json object = clip.toJson();
  object.update(JsonObjectWriter()
                    .set("generator", generator)
                    .set("exportedAt", exportedAt)
                    .set("captionsBurned", captionsBurned)
                    .set("captionEditedWordCount", captionEditedWordCount)
                    .set("preset", preset)
                    .set("loudness", loudness)
                    .set("toneMappedFrom", toneMappedFrom)
                    .take());
  // Present only for a reframed picture, so a reader has to allow for a note without this key.
  if (reframe) object["reframe"] = reframe->toJson();
  return object;
}

// The whole text is built before the write is called, so an error while building it leaves the
// file as it was.
void DezuzaExportProvenance::write(const std::filesystem::path& file) const {
  DurableFile::write(dumpJsonSpacedPretty(toJson()), file, DurableFile::Access::published);
}

}  // namespace dedava::dezuza
