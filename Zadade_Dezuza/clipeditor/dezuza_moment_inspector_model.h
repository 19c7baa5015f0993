// The clip settings column beside the player, without drawing: which export
// formats are offered, how captions are treated, which lines "You get" lists,
// whether the player's picture differs from the exported file, the length
// warnings, the save status line, and the shown section (one setting for
// every clip, kept across launches).
//
// It holds no edit of its own: everything is derived from the clip's edit
// session on every reading, and every change goes through one of the
// session's named operations (one undo step each). A recording of unknown
// kind counts as video everywhere except in the offered formats.
#pragma once

#include "clipeditor/dezuza_moment_editor.h"
#include "media/media_file.h"
#include "ordering/moment_edit.h"
#include "runtime/settings_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

enum class DezuzaMomentInspectorSection { captions, exportSetup };

// "dezuza.inspector.section": "captions" or "exportSetup"; captions when
// nothing (or anything else) is stored.
struct DezuzaMomentInspectorSectionSetting {
  DezuzaMomentInspectorSectionSetting() = delete;
  static constexpr std::string_view defaultsKey = "dezuza.inspector.section";
  static std::string_view rawValue(DezuzaMomentInspectorSection section);
  // "Captions", "Export".
  static std::string_view title(DezuzaMomentInspectorSection section);
  static DezuzaMomentInspectorSection persisted(const SettingsStore& settings);
  // Throws SettingsStoreError when the settings cannot be written; the
  // value is then held as `refusal` says.
  static void store(SettingsStore& settings, DezuzaMomentInspectorSection section,
                    SettingsStore::Refusal refusal = SettingsStore::Refusal::forget);
};

// What the column shows for one edit of a recording of one kind.
struct DezuzaMomentInspectorContent {
  // How captions are treated, the first item of the captions section.
  enum class CaptionMode {
    audioCaptionVideo,  // a label: the captions are the video
    toggle,             // "Captions on the exported video"
    subtitleFileOnly,   // a note: captions go to the .srt file only
  };
  struct OutputLine {
    std::string symbol;  // the symbol's name ("rectangle.portrait")
    std::string text;
    bool operator==(const OutputLine&) const = default;
  };
  struct PresetChoice {
    ExportPreset::ID id;
    std::string title;  // the preset's display name
    bool operator==(const PresetChoice&) const = default;
  };

  static constexpr std::string_view title = "Clip settings";
  static constexpr std::string_view captionToggleTitle = "Captions on the exported video";
  static constexpr std::string_view captionToggleHelp = "Draw the captions onto the exported video (undoable).";
  static constexpr std::string_view styleLabel = "Style";
  static constexpr std::string_view styleNote = "Applies to this clip only.";
  static constexpr std::string_view fixWordsLabel = "Fix words";
  static constexpr std::string_view noTranscriptText =
      "No transcript is loaded for this recording, so there are no caption words to fix.";
  static constexpr std::string_view formatLabel = "Format";
  static constexpr std::string_view formatHelp = "How this clip is exported";
  static constexpr std::string_view shapeHelp = "Keep the original shape, or a square video framed shot by shot";
  static constexpr std::string_view youGetLabel = "You get";
  static constexpr std::string_view previewNoteText = "Preview Export renders the exact file.";

  // The export is a vertical video made of the audio and its captions.
  bool audioCaptionVideo = false;
  // Whether the export draws captions on the picture.
  bool burnsCaptions = false;
  CaptionMode captionMode = CaptionMode::toggle;
  // The caption mode's text: the audio label, the toggle's note (which
  // follows the toggle) or the subtitle-file note.
  std::string captionModeText;
  bool captionToggleIsOn = false;
  // The "Style" block: the gallery and its note.
  bool showsStyle = false;

  std::vector<PresetChoice> offeredPresets;
  ExportPreset::ID selectedPreset = ExportPreset::ID::vertical;
  // The "Original" / "1:1" picker, and which of the two is chosen.
  bool showsShapePicker = false;
  DezuzaMomentFrameChoice frameChoice = DezuzaMomentFrameChoice::source;
  std::vector<OutputLine> exportOutputs;
  bool previewDiffersFromExport = false;
  std::vector<std::string> lengthWarnings;

  static DezuzaMomentInspectorContent derive(const DezuzaMomentEdit& edit, std::optional<MediaFile::Kind> sourceKind);
};

// The line under the column: whether the edit is on disk.
struct DezuzaMomentInspectorStatus {
  std::string text;  // "Edits are not saved", "Edits saved", "No edits yet"
  std::string help;  // the session's reason, or the revision sentence
  bool operator==(const DezuzaMomentInspectorStatus&) const = default;

  static DezuzaMomentInspectorStatus of(const DezuzaMomentEditor& editor);
};

// The column accepts input only while the edit is loaded.
bool dezuzaInspectorIsEnabled(const DezuzaMomentEditor& editor);

}  // namespace dedava::dezuza
