// Everything the user changed about one clip: trimmed bounds, caption word
// corrections, export preset, picture shape, burned captions, caption style
// and manual framing. The clip editor saves one per clip into the session's
// "moment-edits.json"; export and preview read it back. A snapshot pairs an
// edit with its clip and the editor revision it was taken at, so that a
// render knows exactly which state it used.
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "reframing/reframe_plan.h"
#include "rendering/caption_style.h"
#include "rendering/caption_word_edit.h"
#include "rendering/export_preset.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

// The picture shape the user chose for a preset that offers the choice.
enum class DezuzaMomentFrameChoice { source, square11 };

template <>
struct JsonEnumNames<DezuzaMomentFrameChoice> {
  static constexpr std::array<std::pair<DezuzaMomentFrameChoice, std::string_view>, 2> cases{{
      {DezuzaMomentFrameChoice::source, "source"},
      {DezuzaMomentFrameChoice::square11, "square11"},
  }};
};

struct DezuzaMomentEdit {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  double trimStart = 0;  // seconds in the recording
  double trimEnd = 0;
  std::vector<DezuzaCaptionWordEdit> captionWordEdits;
  ExportPreset::ID exportPresetID = ExportPreset::ID::source;
  DezuzaMomentFrameChoice frameChoice = DezuzaMomentFrameChoice::source;
  bool burnCaptions = false;
  CaptionStyle::ID captionStyleID = CaptionStyle::ID::tiktokPop;
  std::vector<ReframeOverride> framing;  // times on the recording's clock

  // Stores the values as given, unchecked, at the current schema version.
  static DezuzaMomentEdit make(double trimStart, double trimEnd, std::vector<DezuzaCaptionWordEdit> captionWordEdits,
                               ExportPreset::ID exportPresetID, DezuzaMomentFrameChoice frameChoice,
                               bool burnCaptions, CaptionStyle::ID captionStyleID,
                               std::vector<ReframeOverride> framing);

  // Both bounds finite and the start before the end.
  bool hasPlayableTrim() const;
  // The shape the renderer reframes to: 9:16 for the vertical preset, 1:1
  // for X with the square choice, none otherwise.
  std::optional<ExportPreset::Aspect> reframeAspect() const;
  // The framing overrides, in order, with their times on the clock of the
  // clip that starts at `clipStart` (recording seconds); untimed overrides
  // stay untimed. (A member function cannot share the field's name.)
  std::vector<ReframeOverride> framingInClipStartingAt(double clipStart) const;

  bool operator==(const DezuzaMomentEdit&) const = default;
  // All nine keys in field order, "framing" even when empty.
  Json toJson() const;
  // Refuses another schema version ("Unsupported moment edit schema version
  // 2.") before looking at anything else, and a trim that is not finite; a
  // missing or null "framing" reads as no overrides.
  static DezuzaMomentEdit fromJson(const Json& json, const JsonPath& path);
};

// An edit as the editor held it at one revision; never stored.
struct DezuzaMomentEditSnapshot {
  Uuid momentID;
  std::uint64_t revision = 0;
  DezuzaMomentEdit edit;

  bool operator==(const DezuzaMomentEditSnapshot&) const = default;
};

}  // namespace dedava
