/*
 * Turns a clip edit, its export preset and the recording's kind into the texts, flags and choices
 * of the settings column. Content::derive looks the preset up once and hands it, with the audio
 * flag, to two helpers for the output lines and the preview flag. All three repeat the same tests
 * for captions and shape, so a changed rule has to change in each. The status and enabled
 * functions read the edit session instead, and the shown section goes through the settings store
 * as a string.
 */
#include "clipeditor/dezuza_moment_inspector_model.h"

#include "runtime/settings_store.h"

#include <algorithm>
#include <string>

namespace dedava::dezuza {

namespace {

using Content = DezuzaMomentInspectorContent;
using Kind = MediaFile::Kind;

const Content::OutputLine kSubtitleFileLine{"doc.text", "A separate .srt subtitle file"};

// Lists the picture or sound first, then drawn captions, then the subtitle file, which ends every
// list.
std::vector<Content::OutputLine> outputLines(const DezuzaMomentEdit& edit, const ExportPreset& preset, bool audio) {
  if (audio) {
    // For audio the preset alone decides: frame choice and burnCaptions are not looked at, and any
    // preset but vertical gives the M4A line.
    if (edit.exportPresetID == ExportPreset::ID::vertical) {
      return {{"rectangle.portrait", "9:16 video of your audio, with the captions on screen"}, kSubtitleFileLine};
    }
    return {{"waveform", "M4A audio"}, kSubtitleFileLine};
  }
  std::vector<Content::OutputLine> lines;
  // The preset's portrait shape is tested first, so a square choice still held in the edit has no
  // effect under such a preset.
  if (preset.aspect == ExportPreset::Aspect::portrait916) {
    lines.push_back({"rectangle.portrait", "9:16 video, framed shot by shot"});
  } else if (preset.offersAspectChoice && edit.frameChoice == DezuzaMomentFrameChoice::square11) {
    lines.push_back({"square", "1:1 video, framed shot by shot"});
  } else {
    lines.push_back({"rectangle", "Video in the original shape"});
  }
  // burnCaptions may be on in an edit whose preset has no captions; the policy test keeps the line
  // out then.
  if (preset.captionPolicy != ExportPreset::CaptionPolicy::none && edit.burnCaptions) {
    lines.push_back({"captions.bubble", "Captions drawn on the video"});
  }
  lines.push_back(kSubtitleFileLine);
  return lines;
}

bool previewDiffers(const DezuzaMomentEdit& edit, const ExportPreset& preset, bool audio) {
  if (audio) return edit.exportPresetID == ExportPreset::ID::vertical;
  if (preset.aspect != ExportPreset::Aspect::source) return true;
  if (preset.captionPolicy != ExportPreset::CaptionPolicy::none && edit.burnCaptions) return true;
  return preset.offersAspectChoice && edit.frameChoice == DezuzaMomentFrameChoice::square11;
}

}  // namespace

// These strings are what the settings hold, so renaming one makes a stored "exportSetup" read back
// as captions.
std::string_view DezuzaMomentInspectorSectionSetting::rawValue(DezuzaMomentInspectorSection section) {
  return section == DezuzaMomentInspectorSection::exportSetup ? "exportSetup" : "captions";
}

std::string_view DezuzaMomentInspectorSectionSetting::title(DezuzaMomentInspectorSection section) {
  return section == DezuzaMomentInspectorSection::exportSetup ? "Export" : "Captions";
}

DezuzaMomentInspectorSection DezuzaMomentInspectorSectionSetting::persisted(const SettingsStore& settings) {
  return settings.string(std::string(defaultsKey)) == rawValue(DezuzaMomentInspectorSection::exportSetup)
             ? DezuzaMomentInspectorSection::exportSetup
             : DezuzaMomentInspectorSection::captions;
}

void DezuzaMomentInspectorSectionSetting::store(SettingsStore& settings, DezuzaMomentInspectorSection section,
                                                SettingsStore::Refusal refusal) {
  settings.setString(std::string(defaultsKey), std::string(rawValue(section)), refusal);
}

Content Content::derive(const DezuzaMomentEdit& edit, std::optional<Kind> sourceKind) {
  const ExportPreset preset = ExportPreset::preset(edit.exportPresetID);
  const bool audio = sourceKind == Kind::audio;
  const bool hasCaptions = preset.captionPolicy != ExportPreset::CaptionPolicy::none;
  Content content;
  content.audioCaptionVideo = audio && edit.exportPresetID == ExportPreset::ID::vertical;
  // An audio recording ignores the edit's switch: with the vertical preset and burnCaptions off,
  // this is true while captionToggleIsOn below is false.
  content.burnsCaptions = audio ? content.audioCaptionVideo : hasCaptions && edit.burnCaptions;
  content.captionToggleIsOn = edit.burnCaptions;
  if (content.audioCaptionVideo) {
    content.captionMode = CaptionMode::audioCaptionVideo;
    content.captionModeText =
        "For audio, the captions are the video: the " + preset.displayName + " export draws them on screen.";
  } else if (!audio && hasCaptions) {
    content.captionMode = CaptionMode::toggle;
    content.captionModeText =
        edit.burnCaptions ? "The player shows these captions as you edit. Preview Export renders the exact file."
                          : "Captions will be saved in a separate .srt subtitle file.";
  } else {
    // Reached by audio with any preset but vertical, and by video whose preset has no captions.
    content.captionMode = CaptionMode::subtitleFileOnly;
    content.captionModeText = "Captions are saved in a separate .srt subtitle file. You can fix its words below.";
  }
  content.showsStyle = content.burnsCaptions;

  // Without a known kind there is nothing to filter by, so all presets are offered.
  const std::vector<ExportPreset::ID> offered =
      sourceKind ? ExportPreset::applicableIDs(*sourceKind)
                 : std::vector<ExportPreset::ID>(ExportPreset::allIDs.begin(), ExportPreset::allIDs.end());
  for (ExportPreset::ID id : offered) content.offeredPresets.push_back({id, ExportPreset::preset(id).displayName});
  content.selectedPreset = edit.exportPresetID;
  // Audio gets no shape picker even when the preset offers the choice; frameChoice is filled in
  // regardless.
  content.showsShapePicker = preset.offersAspectChoice && !audio;
  content.frameChoice = edit.frameChoice;
  content.exportOutputs = outputLines(edit, preset, audio);
  content.previewDiffersFromExport = previewDiffers(edit, preset, audio);
  const double length = edit.trimEnd - edit.trimStart;
  // A trim whose end lies before its start counts as zero length: start 12 and end 10 give -2,
  // passed on as 0.
  content.lengthWarnings = preset.lengthWarnings(length < 0 ? 0 : length);
  return content;
}

DezuzaMomentInspectorStatus DezuzaMomentInspectorStatus::of(const DezuzaMomentEditor& editor) {
  // A blocking reason comes before the revision, so an edit with earlier changes still reads as
  // not saved while the session reports one.
  if (auto reason = editor.exportBlockedReason()) return {"Edits are not saved", *reason};
  const std::uint64_t revision = editor.revision.get();
  // The condition groups as (revision > 0 || stored draft). A saved edit that was loaded and not
  // yet changed therefore reads "Edits saved" with revision 0 in the help.
  return {revision > 0 || editor.hasStoredDraft.get() ? "Edits saved" : "No edits yet",
          "Every change is saved to the session immediately (revision " + std::to_string(revision) + ")."};
}

bool dezuzaInspectorIsEnabled(const DezuzaMomentEditor& editor) {
  return editor.loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready;
}

}  // namespace dedava::dezuza
