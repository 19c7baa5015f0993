// The caption and framing settings a clip export was made with, kept in its
// export-history entry. Derived from the clip's edit by one rule, so that the
// same rule applied to the clip's current edit tells whether the clip changed
// since that export: the caption style counts only where captions are drawn
// (burned, or the vertical preset, which shows them anyway), the picture
// shape only for the X preset, and the word corrections in one fixed order.
#pragma once

#include "foundation/json_value.h"
#include "ordering/moment_edit.h"
#include "rendering/caption_style.h"
#include "rendering/caption_word_edit.h"

#include <optional>
#include <vector>

namespace dedava {

struct DezuzaExportRendering {
  bool burnCaptions = false;
  std::optional<CaptionStyle::ID> captionStyleID;
  std::optional<DezuzaMomentFrameChoice> frameChoice;
  std::vector<DezuzaCaptionWordEdit> captionWordEdits;  // by segment id, then word index

  DezuzaExportRendering() = default;
  // Reads only the edit's burnCaptions, captionStyleID, exportPresetID,
  // frameChoice and captionWordEdits; the corrections are sorted stably, so
  // two corrections of the same word keep their order.
  explicit DezuzaExportRendering(const DezuzaMomentEdit& edit);

  bool operator==(const DezuzaExportRendering&) const = default;
  // Absent optionals leave their key out; "captionWordEdits" is always written.
  Json toJson() const;
  static DezuzaExportRendering fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava
