// The clip inspector's model: what the column offers and shows for each
// recording kind, preset, caption burning and frame choice; the save status
// of a real edit session on a real session folder; and the shown section,
// kept across launches.
#include "clipeditor/dezuza_moment_inspector_model.h"

#include "clipeditor/dezuza_moment_edit_store.h"
#include "moment_edit_files.h"
#include "runtime/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

using Content = DezuzaMomentInspectorContent;
using Mode = Content::CaptionMode;
using Kind = MediaFile::Kind;
using ID = ExportPreset::ID;
using Frame = DezuzaMomentFrameChoice;

// Both sessions in the status test use this clip, so the second one finds the draft that the first
// one saved.
const Uuid kInspectorClip = *Uuid::parse("1F6B3D80-94A2-4C5E-B7D1-2E8F0A6C4B59");

// Closes each expected list of outputs in the table below, whether captions are drawn on the video
// or not.
const Content::OutputLine kSrt{"doc.text", "A separate .srt subtitle file"};
const Content::OutputLine kOriginal{"rectangle", "Video in the original shape"};
const Content::OutputLine kBurned{"captions.bubble", "Captions drawn on the video"};
const Content::OutputLine kVertical{"rectangle.portrait", "9:16 video, framed shot by shot"};
// Expected when the caption switch is offered and on. The next text belongs to the switch when it
// is off, and the third to presets that leave no choice because captions can't be drawn.
const std::string kBurnNote = "The player shows these captions as you edit. Preview Export renders the exact file.";
const std::string kOffNote = "Captions will be saved in a separate .srt subtitle file.";
const std::string kSrtOnlyNote = "Captions are saved in a separate .srt subtitle file. You can fix its words below.";

// The trim starts at 100 and ends at 100 plus the length, so the default gives 100–130 and a
// length of -30 gives 100–70, an end before the start.
DezuzaMomentEdit editOf(ID preset, bool burnCaptions, Frame frame, double length = 30) {
  return DezuzaMomentEdit::make(100, 100 + length, {}, preset, frame, burnCaptions, CaptionStyle::ID::electricBlue, {});
}

TEST(MomentInspectorModel, WhatTheColumnShowsByKindPresetCaptionsAndFrame) {
  struct Case {
    const char* name;
    // nullopt stands for a recording whose kind is not known; the last row expects it to be
    // treated like video.
    std::optional<Kind> kind;
    DezuzaMomentEdit edit;
    // Compared in order as well as in content. Audio leaves out X and YouTube.
    std::vector<ID> offered;
    Mode mode;
    std::string modeText;
    // Tells whether captions are really drawn, which can differ from the stored switch: audio with
    // the vertical preset draws them although the edit says false, and YouTube draws none although
    // it says true. The loop checks burnsCaptions against this value too.
    bool showsStyle;
    // True in the two X rows alone. With the other presets a stored 1:1 has no effect on the
    // outputs, as the YouTube and source file rows show.
    bool showsShapePicker;
    std::vector<Content::OutputLine> outputs;
    // True in the rows where captions are drawn or the picture is reframed, so vertical video has
    // the note even without captions.
    bool previewNote;
  } cases[] = {
      {"audio, vertical: the captions are the video",
       Kind::audio,
       editOf(ID::vertical, false, Frame::source),
       {ID::vertical, ID::source},
       Mode::audioCaptionVideo,
       "For audio, the captions are the video: the TikTok / Reels / Shorts export draws them on screen.",
       true,
       false,
       {{"rectangle.portrait", "9:16 video of your audio, with the captions on screen"}, kSrt},
       true},
      {"audio, source file: M4A and the subtitles",
       Kind::audio,
       editOf(ID::source, true, Frame::source),
       {ID::vertical, ID::source},
       Mode::subtitleFileOnly,
       kSrtOnlyNote,
       false,
       false,
       {{"waveform", "M4A audio"}, kSrt},
       false},
      {"video, YouTube with captions stored on: none drawn",
       Kind::video,
       editOf(ID::youtube, true, Frame::square11),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::subtitleFileOnly,
       kSrtOnlyNote,
       false,
       false,
       {kOriginal, kSrt},
       false},
      {"video, X at 1:1 with captions",
       Kind::video,
       editOf(ID::x, true, Frame::square11),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kBurnNote,
       true,
       true,
       {{"square", "1:1 video, framed shot by shot"}, kBurned, kSrt},
       true},
      {"video, X in the original shape without captions",
       Kind::video,
       editOf(ID::x, false, Frame::source),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kOffNote,
       false,
       true,
       {kOriginal, kSrt},
       false},
      {"video, source file with captions",
       Kind::video,
       editOf(ID::source, true, Frame::source),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kBurnNote,
       true,
       false,
       {kOriginal, kBurned, kSrt},
       true},
      {"video, source file keeps a stored 1:1 out of sight",
       Kind::video,
       editOf(ID::source, false, Frame::square11),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kOffNote,
       false,
       false,
       {kOriginal, kSrt},
       false},
      {"video, vertical",
       Kind::video,
       editOf(ID::vertical, true, Frame::source),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kBurnNote,
       true,
       false,
       {kVertical, kBurned, kSrt},
       true},
      {"unknown kind: every preset, read as video",
       std::nullopt,
       editOf(ID::vertical, false, Frame::source),
       {ID::vertical, ID::x, ID::youtube, ID::source},
       Mode::toggle,
       kOffNote,
       false,
       false,
       {kVertical, kSrt},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Content content = Content::derive(c.edit, c.kind);
    // The choices also carry a title, so the ids are collected first and compared as one list.
    std::vector<ID> offered;
    for (const auto& choice : content.offeredPresets) offered.push_back(choice.id);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(content.captionMode, c.mode);
    EXPECT_EQ(content.captionModeText, c.modeText);
    EXPECT_EQ(content.showsStyle, c.showsStyle);
    EXPECT_EQ(content.burnsCaptions, c.showsStyle);
    EXPECT_EQ(content.showsShapePicker, c.showsShapePicker);
    EXPECT_EQ(content.exportOutputs, c.outputs);
    EXPECT_EQ(content.previewDiffersFromExport, c.previewNote);
  }
  // The loop compares ids only, so the title is checked here. X stands second in the order for
  // video, hence index 1.
  EXPECT_EQ(Content::derive(editOf(ID::x, true, Frame::source), Kind::video).offeredPresets[1],
            (Content::PresetChoice{ID::x, "X"}));
}

// The limits are told by their texts: 200 s is 3:20 and over 3 minutes, 150 s is 2:30 and over
// 2:20. YouTube gives no warning even at 4000 s.
TEST(MomentInspectorModel, LengthWarningsForTheChosenPlatforms) {
  struct Case {
    ID preset;
    double length;
    std::vector<std::string> warnings;
  } cases[] = {
      {ID::vertical,
       200,
       {"3:20 is over the 3-minute limit for Reels and Shorts. Shorten it using the timeline or transcript."}},
      {ID::x, 150, {"2:30 is over the 2:20 limit for X without Premium. Shorten it using the timeline or transcript."}},
      {ID::youtube, 4000, {}},
      {ID::vertical, -30, {}},  // an end before the start counts as length 0
  };
  for (const Case& c : cases) {
    // The whole list is compared, so an extra warning fails as well as a missing one.
    EXPECT_EQ(Content::derive(editOf(c.preset, true, Frame::source, c.length), Kind::video).lengthWarnings, c.warnings);
  }
}

TEST(MomentInspectorModel, TheStatusLineFollowsTheEditSession) {
  const auto folder = testing::freshSessionFolder("inspector-status");
  // Not loaded yet, which is the state the first two expectations need. The steps after it build
  // on each other: loaded, changed, opened again, and at last without its folder.
  DezuzaMomentEditor fresh(kInspectorClip, testing::defaultEdit(10, 40), folder);
  EXPECT_FALSE(dezuzaInspectorIsEnabled(fresh)) << "disabled while loading";
  EXPECT_EQ(DezuzaMomentInspectorStatus::of(fresh),
            (DezuzaMomentInspectorStatus{"Edits are not saved", "The edit draft is still loading."}));
  fresh.load();
  EXPECT_TRUE(dezuzaInspectorIsEnabled(fresh));
  EXPECT_EQ(
      DezuzaMomentInspectorStatus::of(fresh),
      (DezuzaMomentInspectorStatus{"No edits yet", "Every change is saved to the session immediately (revision 0)."}));
  // The default burns captions, so this is a real change: it writes the draft and moves the
  // revision from 0 to 1.
  fresh.setCaptionBurnEnabled(false);
  EXPECT_EQ(
      DezuzaMomentInspectorStatus::of(fresh),
      (DezuzaMomentInspectorStatus{"Edits saved", "Every change is saved to the session immediately (revision 1)."}));

  // A second session on the same clip and folder. Its revision is 0 like that of an untouched
  // clip, yet the text must say that edits are saved, so the status can't rest on the revision
  // alone.
  DezuzaMomentEditor stored(kInspectorClip, testing::defaultEdit(10, 40), folder);
  stored.load();
  EXPECT_EQ(DezuzaMomentInspectorStatus::of(stored).text, "Edits saved") << "a stored draft at revision 0";

  // The next change can't be saved without the folder. The detail line then shows the same reason
  // that blocks the export.
  std::filesystem::remove_all(folder);
  stored.setCaptionStyleID(CaptionStyle::ID::neonBurst);
  EXPECT_EQ(DezuzaMomentInspectorStatus::of(stored),
            (DezuzaMomentInspectorStatus{
                "Edits are not saved",
                "The latest edit is not saved yet: This session's folder was moved or deleted outside Zareve "
                "Veduri. Put it back and choose Retry Save, or click Back to Library."}));
  // The loading state above has the same status title but is disabled, so the title alone doesn't
  // tell whether the controls work.
  EXPECT_TRUE(dezuzaInspectorIsEnabled(stored)) << "a failed save still takes changes";
}

TEST(MomentInspectorModel, TheSectionIsOneSettingKeptAcrossLaunches) {
  const auto file = dedava::testing::freshTestFolder("inspector-section") / "settings.json";
  {
    // The inner block ends the first store before the second one opens the file, so the value read
    // later must have come from disk. The file does not exist at first, which shows that captions
    // is the default.
    SettingsStore settings(file);
    EXPECT_EQ(DezuzaMomentInspectorSectionSetting::persisted(settings), DezuzaMomentInspectorSection::captions);
    DezuzaMomentInspectorSectionSetting::store(settings, DezuzaMomentInspectorSection::exportSetup);
  }
  SettingsStore relaunched(file);
  // Checks the key and the stored text themselves: if either changed, a choice saved earlier would
  // no longer be found.
  EXPECT_EQ(relaunched.string("dezuza.inspector.section"), "exportSetup");
  EXPECT_EQ(DezuzaMomentInspectorSectionSetting::persisted(relaunched), DezuzaMomentInspectorSection::exportSetup);
  // "Export" is the section's title and not its stored text, so it counts as unknown and the
  // setting falls back to captions instead of failing.
  relaunched.setString("dezuza.inspector.section", "Export");
  EXPECT_EQ(DezuzaMomentInspectorSectionSetting::persisted(relaunched), DezuzaMomentInspectorSection::captions);
  EXPECT_EQ(DezuzaMomentInspectorSectionSetting::title(DezuzaMomentInspectorSection::exportSetup), "Export");
}

}  // namespace
}  // namespace dedava::dezuza
