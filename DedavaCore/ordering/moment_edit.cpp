/*
 * Builds one clip's edit, answers questions about its trim, shape and framing, and converts it to
 * and from JSON. Building accepts any values, while reading insists on the current schema version
 * and a finite trim. Whether the trim can be played is a separate question, left to
 * hasPlayableTrim.
 */
#include "ordering/moment_edit.h"

#include "foundation/json_codec.h"

#include <cmath>
#include <string>

namespace dedava {

DezuzaMomentEdit DezuzaMomentEdit::make(double trimStart, double trimEnd,
                                        std::vector<DezuzaCaptionWordEdit> captionWordEdits,
                                        ExportPreset::ID exportPresetID, DezuzaMomentFrameChoice frameChoice,
                                        bool burnCaptions, CaptionStyle::ID captionStyleID,
                                        std::vector<ReframeOverride> framing) {
  // Values go to members by position, so this list must follow the declaration order. Swapping the
  // two trims would still compile, as both are doubles.
  return {currentSchemaVersion, trimStart,    trimEnd,        std::move(captionWordEdits), exportPresetID,
          frameChoice,          burnCaptions, captionStyleID, std::move(framing)};
}

bool DezuzaMomentEdit::hasPlayableTrim() const {
  // The finite tests matter for infinities, since minus infinity to 5 would pass the comparison
  // alone. Equal bounds, such as 10 and 10, are not playable.
  return std::isfinite(trimStart) && std::isfinite(trimEnd) && trimStart < trimEnd;
}

std::optional<ExportPreset::Aspect> DezuzaMomentEdit::reframeAspect() const {
  // The frame choice counts only for x; a square choice kept with another preset has no effect.
  // There is no default label, so a compiler that checks enum switches can point out a new preset.
  switch (exportPresetID) {
    case ExportPreset::ID::vertical:
      return ExportPreset::Aspect::portrait916;
    case ExportPreset::ID::x:
      if (frameChoice == DezuzaMomentFrameChoice::square11) return ExportPreset::Aspect::square11;
      return std::nullopt;
    case ExportPreset::ID::youtube:
    case ExportPreset::ID::source:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<ReframeOverride> DezuzaMomentEdit::framingInClipStartingAt(double clipStart) const {
  std::vector<ReframeOverride> moved;
  moved.reserve(framing.size());
  // The stored overrides stay on the recording's clock, so each call converts from the original
  // times and shifts never add up.
  for (const ReframeOverride& override : framing) moved.push_back(override.inClip(clipStart));
  return moved;
}

Json DezuzaMomentEdit::toJson() const {
  return JsonObjectWriter()
      .set("schemaVersion", schemaVersion)
      .set("trimStart", trimStart)
      .set("trimEnd", trimEnd)
      .set("captionWordEdits", captionWordEdits)
      .set("exportPresetID", exportPresetID)
      .set("frameChoice", frameChoice)
      .set("burnCaptions", burnCaptions)
      .set("captionStyleID", captionStyleID)
      .set("framing", framing)
      .take();
}

DezuzaMomentEdit DezuzaMomentEdit::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  DezuzaMomentEdit edit;
  const auto version = reader.required<std::int64_t>("schemaVersion");
  // The version is not copied into the edit: once it passes this test it equals the member's
  // default.
  if (version != currentSchemaVersion) {
    throw JsonDecodeError::dataCorrupted(path.key("schemaVersion").text(),
                                         "Unsupported moment edit schema version " + std::to_string(version) + ".");
  }
  edit.trimStart = reader.required<double>("trimStart");
  edit.trimEnd = reader.required<double>("trimEnd");
  // Only finiteness is checked, not order: a trim from 20 to 10 is read, and hasPlayableTrim then
  // reports false.
  if (!std::isfinite(edit.trimStart) || !std::isfinite(edit.trimEnd)) {
    throw JsonDecodeError::dataCorrupted(path.key("trimEnd").text(), "Moment edit trim is not finite.");
  }
  edit.captionWordEdits = reader.required<std::vector<DezuzaCaptionWordEdit>>("captionWordEdits");
  edit.exportPresetID = reader.required<ExportPreset::ID>("exportPresetID");
  edit.frameChoice = reader.required<DezuzaMomentFrameChoice>("frameChoice");
  edit.burnCaptions = reader.required<bool>("burnCaptions");
  edit.captionStyleID = reader.required<CaptionStyle::ID>("captionStyleID");
  // The other eight keys are required, so the struct's defaults never stand in for a missing one.
  edit.framing = reader.valueOr<std::vector<ReframeOverride>>("framing", {});
  return edit;
}

}  // namespace dedava
