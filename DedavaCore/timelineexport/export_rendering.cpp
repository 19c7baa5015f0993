/*
 * Reduces a clip edit to the settings that show in its export, and carries that reduced form to
 * and from JSON. The constructor drops settings without effect and sorts the corrections, which is
 * what makes two reductions comparable. Reading back applies neither step and keeps the stored
 * values and order.
 */
#include "timelineexport/export_rendering.h"

#include "foundation/json_codec.h"

#include <algorithm>

namespace dedava {

DezuzaExportRendering::DezuzaExportRendering(const DezuzaMomentEdit& edit)
    : burnCaptions(edit.burnCaptions), captionWordEdits(edit.captionWordEdits) {
  if (edit.burnCaptions || edit.exportPresetID == ExportPreset::ID::vertical) captionStyleID = edit.captionStyleID;
  if (edit.exportPresetID == ExportPreset::ID::x) frameChoice = edit.frameChoice;
  // Sorts this object's own copy, so the edit keeps its order. As segment and word, (2,5), (1,9),
  // (2,1) become (1,9), (2,1), (2,5).
  std::stable_sort(captionWordEdits.begin(), captionWordEdits.end(),
                   [](const DezuzaCaptionWordEdit& first, const DezuzaCaptionWordEdit& second) {
                     if (first.segmentID != second.segmentID) return first.segmentID < second.segmentID;
                     return first.wordIndex < second.wordIndex;
                   });
}

Json DezuzaExportRendering::toJson() const {
  return JsonObjectWriter()
      .set("burnCaptions", burnCaptions)
      .set("captionStyleID", captionStyleID)
      .set("frameChoice", frameChoice)
      .set("captionWordEdits", captionWordEdits)
      .take();
}

DezuzaExportRendering DezuzaExportRendering::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  DezuzaExportRendering rendering;
  rendering.burnCaptions = reader.required<bool>("burnCaptions");
  rendering.captionStyleID = reader.optional<CaptionStyle::ID>("captionStyleID");
  rendering.frameChoice = reader.optional<DezuzaMomentFrameChoice>("frameChoice");
  rendering.captionWordEdits = reader.required<std::vector<DezuzaCaptionWordEdit>>("captionWordEdits");
  return rendering;
}

}  // namespace dedava
