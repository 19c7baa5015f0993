/*
 * Pins the fixed tables, small calculations and user-facing sentences that a clip export relies
 * on, from caption styles and presets to error texts and progress. The tests build their values
 * from literals and share no state, so they can run alone or in any order. Several are table
 * driven: a local array pairs inputs with expected results, and one loop compares them. Wording is
 * compared character by character, so a changed limit, stage weight or sentence has to be changed
 * here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json_codec.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_style.h"
#include "rendering/export_preset.h"
#include "rendering/export_result.h"

namespace dedava {
namespace {

using CaptionBurner::BurnError;
using ID = CaptionStyle::ID;
using Motion = CaptionStyle::HighlightMotion;
using Stage = DezuzaExportProgress::Stage;

TEST(CaptionStyle, BuiltInStylesAsTabled) {
  const auto& all = CaptionStyle::all();
  // An ASSERT, not an EXPECT, because the fixed indexes 0, 5 and 6 below would read past the end
  // of a shorter table.
  ASSERT_EQ(all.size(), 7u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Ties the order of the style table to the order of allIDs. Adding or moving a style in one
    // list but not the other fails here, and the next line checks that lookup by ID returns the
    // same entry.
    EXPECT_EQ(all[i].id, CaptionStyle::allIDs[i]);
    EXPECT_EQ(CaptionStyle::preset(all[i].id), all[i]);
    EXPECT_EQ(all[i].strokeColor, (CaptionStyle::RGBA{0, 0, 0, 1}));
    EXPECT_EQ(all[i].horizontalMargin, 96);
    // Comparing two booleans checks both directions: boldBlock must have a background, and no
    // other style in the table may have one. The next line does the same for showing a single word
    // at a time.
    EXPECT_EQ(all[i].backgroundColor.has_value(), all[i].id == ID::boldBlock);
    EXPECT_EQ(all[i].maxWordsPerPhrase == 1, all[i].id == ID::boldBlock);
  }
  EXPECT_EQ(CaptionStyle::tiktokPop(), all[0]);
  EXPECT_EQ(CaptionStyle::hypeBounce(), all[5]);
  EXPECT_EQ(CaptionStyle::electricBlue(), all[6]);

  const CaptionStyle hype = CaptionStyle::hypeBounce();
  EXPECT_EQ(hype.displayName, "Hype Pop");
  EXPECT_EQ(hype.blurb, "White text, yellow highlight, heavy outline, a hard snap on every word.");
  EXPECT_EQ(hype.motion, Motion::pop(0.88, 1.12));
  const CaptionStyle neon = CaptionStyle::neonBurst();
  EXPECT_EQ(neon.fontFamily, "AvenirNextCondensed-Heavy");
  EXPECT_EQ(neon.baseColor, (CaptionStyle::RGBA{1, 0.25, 0.85, 1}));
  // The shadow takes the text's own colour, so with the wide radius below it reads as a glow and
  // not as a dark drop shadow. Changing the base colour alone breaks this pairing.
  EXPECT_EQ(neon.shadowColor, neon.baseColor);
  EXPECT_EQ(neon.shadowRadius, 22);
  EXPECT_EQ(neon.verticalAnchor, 0.74);
  const CaptionStyle block = CaptionStyle::boldBlock();
  EXPECT_EQ(block.fontSize, 140);
  // The field is optional, and an empty optional is never equal to a value, so this also fails if
  // the background goes missing.
  EXPECT_EQ(block.backgroundColor, (CaptionStyle::RGBA{0, 0, 0, 0.85}));
  EXPECT_EQ(block.strokeWidth, 0);
  const CaptionStyle minimal = CaptionStyle::minimalClean();
  EXPECT_EQ(minimal.motion, Motion::none());
  EXPECT_EQ(minimal.baseColor.a, 0.78);
  EXPECT_FALSE(minimal.uppercase);
  EXPECT_EQ(minimal.maxWordsPerPhrase, 9);

  // Names match exactly, including case. The lookup reports an unknown name as an empty optional,
  // while decoding the same kind of name from JSON throws, so callers of the two must handle
  // failure differently.
  EXPECT_EQ(enumFromName<ID>("karaokeGlow"), ID::karaokeGlow);
  EXPECT_EQ(enumFromName<ID>("KaraokeGlow"), std::nullopt);
  // The display name "Hype Pop" belongs to the style made by hypeBounce, and a name formed from
  // that label is not accepted as an ID.
  EXPECT_THROW(decodeJson<ID>(Json("hypePop"), JsonPath("style")), JsonDecodeError);
}

// The scale goes from the motion's first value to its second over a short ramp at the start of the
// word, then stays there. The ramp lasts half the word's duration, but no less than 30 ms and no
// more than 90 ms.
TEST(CaptionStyle, PopScale) {
  const Motion pop = CaptionStyle::tiktokPop().motion;
  struct Case {
    double seconds, duration, scale;
  };
  // Each row is time into the word, word duration, expected scale. For a 0.4 s word, half would be
  // 200 ms, so the 90 ms cap applies: at 45 ms the ramp is halfway, (0.94 + 1.05) / 2 = 0.995.
  // Times before the word hold the start value, and times after the ramp hold the end value.
  const Case cases[] = {
      {0, 0.4, 0.94},   {0.045, 0.4, 0.995},  {0.09, 0.4, 1.05},  {3, 0.4, 1.05},
      {-1, 0.4, 0.94},  {0.015, 0.05, 0.995}, {0.03, 0.05, 1.05},  // 25 ms raised to 30
      {0.0, 0.1, 0.94}, {0.025, 0.1, 0.995},                       // half of 100 ms
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(pop.scale(c.seconds, c.duration), c.scale, 1e-12) << c.seconds << " of " << c.duration;
  }
  EXPECT_EQ(Motion::none().scale(0.02, 0.4), 1);
  // Negative scales would mirror the text or make it vanish, so the result is held at 0.01 or
  // above. At one second the ramp is over, and the end value of -2 comes out as 0.01.
  EXPECT_EQ(Motion::pop(-1, -2).scale(1, 1), 0.01);
  // A time that is not a number counts as the start of the word, so NaN does not reach the
  // caption's geometry.
  EXPECT_EQ(pop.scale(std::nan(""), 0.4), 0.94);
}

TEST(ExportPreset, PresetsAndShapes) {
  const ExportPreset vertical = ExportPreset::preset(ExportPreset::ID::vertical);
  EXPECT_EQ(vertical.displayName, "TikTok / Reels / Shorts");
  EXPECT_EQ(vertical.aspect, ExportPreset::Aspect::portrait916);
  EXPECT_EQ(vertical.captionPolicy, ExportPreset::CaptionPolicy::burnedByDefault);
  EXPECT_TRUE(ExportPreset::preset(ExportPreset::ID::x).offersAspectChoice);
  EXPECT_EQ(ExportPreset::preset(ExportPreset::ID::youtube).captionPolicy, ExportPreset::CaptionPolicy::none);
  EXPECT_EQ(ExportPreset::preset(ExportPreset::ID::source).displayName, "Source file");
  // Audio has no frames to reshape, yet the vertical preset still applies because it can produce a
  // caption video. The comparison covers the order of the list too, not just its contents.
  EXPECT_EQ(ExportPreset::applicableIDs(MediaFile::Kind::audio),
            (std::vector<ExportPreset::ID>{ExportPreset::ID::vertical, ExportPreset::ID::source}));
  EXPECT_EQ(ExportPreset::applicableIDs(MediaFile::Kind::video).size(), 4u);
  EXPECT_EQ(ExportPreset::targetSize(ExportPreset::Aspect::portrait916), (FFmpegTool::PictureSize{1080, 1920}));
  EXPECT_EQ(ExportPreset::targetSize(ExportPreset::Aspect::square11), (FFmpegTool::PictureSize{1080, 1080}));
  // The source shape has no fixed pixel size, so callers must handle the empty result and keep the
  // recording's own dimensions in mind.
  EXPECT_EQ(ExportPreset::targetSize(ExportPreset::Aspect::source), std::nullopt);
  EXPECT_EQ(enumFromName<ExportPreset::Aspect>("square11"), ExportPreset::Aspect::square11);
  // A shortened name is not matched to the nearest enumerator. The JSON decoder on the next line
  // refuses it as well, instead of falling back to a default shape.
  EXPECT_EQ(enumFromName<ExportPreset::Aspect>("square"), std::nullopt);
  EXPECT_THROW(decodeJson<ExportPreset::Aspect>(Json("square"), JsonPath("aspect")), JsonDecodeError);
  EXPECT_EQ(decodeJson<ExportPreset::CaptionPolicy>(Json("optional"), JsonPath("policy")),
            ExportPreset::CaptionPolicy::optional);
}

// A warning appears only when the length is strictly over a cap, so exactly 180 s passes a
// 3-minute cap. Platforms that share a cap share one sentence, and different caps give separate
// sentences.
TEST(ExportPreset, LengthWarnings) {
  const std::string tail = ". Shorten it using the timeline or transcript.";
  struct Case {
    ExportPreset::ID preset;
    double seconds;
    std::vector<std::string> lines;
  };
  // Lengths are shown rounded to the second, unless that would print the cap itself; then tenths
  // are shown, rounded up. So 140.5 s reads 2:21, but 140.04 s would read 2:20 against a 2:20
  // limit and becomes 2:20.1. The choice is made for each cap: 600.3 s reads 10:00 beside the
  // 3-minute limit and 10:00.3 beside the 10-minute one. A NaN length gives no warning.
  const Case cases[] = {
      {ExportPreset::ID::vertical, 200, {"3:20 is over the 3-minute limit for Reels and Shorts" + tail}},
      {ExportPreset::ID::vertical,
       700,
       {"11:40 is over the 3-minute limit for Reels and Shorts" + tail,
        "11:40 is over the 10-minute limit for TikTok" + tail}},
      {ExportPreset::ID::x, 150, {"2:30 is over the 2:20 limit for X without Premium" + tail}},
      {ExportPreset::ID::vertical, 180, {}},
      {ExportPreset::ID::vertical, 180.01, {"3:00.1 is over the 3-minute limit for Reels and Shorts" + tail}},
      {ExportPreset::ID::x, 140.04, {"2:20.1 is over the 2:20 limit for X without Premium" + tail}},
      {ExportPreset::ID::x, 140.5, {"2:21 is over the 2:20 limit for X without Premium" + tail}},
      {ExportPreset::ID::vertical,
       600.3,
       {"10:00 is over the 3-minute limit for Reels and Shorts" + tail,
        "10:00.3 is over the 10-minute limit for TikTok" + tail}},
      {ExportPreset::ID::vertical, std::numeric_limits<double>::quiet_NaN(), {}},
      {ExportPreset::ID::youtube, 5000, {}},
      {ExportPreset::ID::source, 5000, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportPreset::preset(c.preset).lengthWarnings(c.seconds), c.lines) << c.seconds;
  }
  ExportPreset three = ExportPreset::preset(ExportPreset::ID::vertical);
  // B sits between the entries with the 60 s cap, which shows that grouping goes by the cap's
  // value and not by neighbouring entries. Three names also exercise the joining with a comma and
  // "and". A cap in whole minutes is worded "1-minute", while 90 s is written 1:30.
  three.lengthCaps = {{"A", 60}, {"B", 90}, {"C", 60}, {"D", 60}};
  EXPECT_EQ(three.lengthWarnings(100),
            (std::vector<std::string>{"1:40 is over the 1-minute limit for A, C and D" + tail,
                                      "1:40 is over the 1:30 limit for B" + tail}));
}

TEST(ExportPreset, SafeZone) {
  // One style already lies within the safe zone and the other breaks both limits, so the table
  // shows that the zone only corrects what is outside and does not pull good values to its edge.
  CaptionStyle inside = CaptionStyle::tiktokPop();
  inside.verticalAnchor = 0.7;
  inside.horizontalMargin = 150;
  CaptionStyle outside = CaptionStyle::tiktokPop();
  outside.verticalAnchor = 0.9;
  outside.horizontalMargin = 60;
  struct Case {
    // A reference, so both styles must outlive the table. They do, being locals declared before
    // it.
    const CaptionStyle& style;
    std::optional<ExportPreset::Aspect> aspect;
    double anchor, margin;
  };
  // For the portrait and square shapes an anchor of 0.9 is brought back to 0.8, and a margin of 60
  // is raised to 120 or 110. With the source shape, or no shape at all, there is no zone to apply
  // and the style passes through unchanged.
  const Case cases[] = {
      {inside, ExportPreset::Aspect::portrait916, 0.7, 150},  {inside, ExportPreset::Aspect::square11, 0.7, 150},
      {outside, ExportPreset::Aspect::portrait916, 0.8, 120}, {outside, ExportPreset::Aspect::square11, 0.8, 110},
      {outside, ExportPreset::Aspect::source, 0.9, 60},       {outside, std::nullopt, 0.9, 60},
  };
  for (const auto& c : cases) {
    CaptionStyle widened = ExportPreset::safeZoneStyle(c.style, c.aspect);
    EXPECT_EQ(widened.verticalAnchor, c.anchor);
    EXPECT_EQ(widened.horizontalMargin, c.margin);
    // Putting the two adjusted fields back must give the original style again. This proves that no
    // other field was touched, and it has to come after the two checks above, which need the
    // adjusted values.
    widened.verticalAnchor = c.style.verticalAnchor;
    widened.horizontalMargin = c.style.horizontalMargin;
    EXPECT_EQ(widened, c.style);
  }
}

// Checks the full sentence a user reads for each listed error. Errors that carry a detail come
// from named factories, the others directly from their kind. Details are tidied before use: " no
// shots. " loses its outer spaces and does not end in two full stops, while "disk full" gains the
// stop it lacks. The caption count picks the grammar, with 1 singular and both 0 and 2 plural.
TEST(ExportErrors, EveryText) {
  // Parsed from lower case on purpose: the messages below print the identifier in upper case. The
  // dereference relies on the literal being a valid UUID.
  const Uuid clip = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  const std::string nothing = " Nothing was exported.";
  // The pairs hold std::string copies because the exceptions are temporaries that are gone once
  // the array is built; keeping the pointer from what() would leave it dangling.
  const std::pair<std::string, std::string> texts[] = {
      {DezuzaExportError::originalRecordingMissing("/media/talk.mov").what(),
       "The original recording is missing at /media/talk.mov. Restore it and retry."},
      {DezuzaExportError::sourceChangedSinceAnalysis("talk.mov", "/media/talk.mov").what(),
       "talk.mov has changed since this session analysed it: the file at /media/talk.mov is not the same "
       "recording, so the clip times and transcript no longer line up with it. Put the original file back and "
       "export again, or start a new session from the changed file." +
           nothing},
      {DezuzaExportError::captionEditsStale(1).what(),
       "1 caption correction no longer matches the transcript, which changed after it was made. Review it under "
       "Clip settings \u203A Captions \u203A Fix words, then export again." +
           nothing},
      {DezuzaExportError::captionEditsStale(0).what(),
       "0 caption corrections no longer match the transcript, which changed after they were made. Review them "
       "under Clip settings \u203A Captions \u203A Fix words, then export again." +
           nothing},
      {DezuzaExportError::captionEditsStale(2).what(),
       "2 caption corrections no longer match the transcript, which changed after they were made. Review them "
       "under Clip settings \u203A Captions \u203A Fix words, then export again." +
           nothing},
      {DezuzaExportError::captionBurnFailed("ffmpeg exited with status 1.").what(),
       "The caption render step failed: ffmpeg exited with status 1. Nothing was exported with captions."},
      {DezuzaExportError::presetNotApplicableToAudio("X").what(),
       "The X preset needs video frames. Audio sources export as a caption-video (TikTok / Reels / Shorts preset) "
       "or as .m4a (Source file preset)."},
      {DezuzaExportError::captionsNotSupportedForPreset("YouTube").what(),
       "The YouTube preset ships subtitles as a separate .srt \u2014 captions are not burned in."},
      {DezuzaExportError::reframeFailed(" no shots. ").what(),
       "Framing the clip shot by shot failed: no shots." + nothing},
      {DezuzaExportError::captionVideoFailed("disk full").what(),
       "The caption-video render failed: disk full." + nothing},
      {DezuzaExportError::timelineAudioStateUnknown("a.mov").what(),
       "Could not determine whether a.mov carries an audio stream, so its timeline tracks cannot be written "
       "honestly." +
           nothing},
      {DezuzaExportError::timelineProductionAudioUnsupported("a.mov").what(),
       "a.mov uses a separate synchronized audio recording, which timeline export cannot currently preserve. "
       "Export rendered clips to keep the selected audio." +
           nothing},
      {DezuzaExportError::timelineFrameRateStateUnknown("a.mov").what(),
       "Could not read avg_frame_rate, r_frame_rate, and time_base for a.mov, so its timeline timebase cannot be "
       "chosen honestly." +
           nothing},
      {DezuzaExportError::timelineSourceTimecodeUnreadable("a.mov", "1:2").what(),
       "a.mov reports its start timecode as \u201C1:2\u201D, which cannot be read as HH:MM:SS:FF, so an editor "
       "could not line the timeline up with the media." +
           nothing},
      {DezuzaExportError::clipBoundsNotOwnedByRecord(clip).what(),
       "Clip E621E1F8-C36C-495A-93FC-0C247A3E6E5F has been trimmed away from the range its edit record owns, so "
       "it cannot be exported automatically. Export it by hand, or reset the trim." +
           nothing},
      {DezuzaExportError::clipTitleMissing(clip).what(),
       "Clip E621E1F8-C36C-495A-93FC-0C247A3E6E5F has no title, so its edit record is incomplete. Re-edit the "
       "source." +
           nothing},
      {DezuzaExportError::clipEditNotSaved("The clip could not be saved.").what(),
       "The clip could not be saved. The timeline would cut that clip at its older trim, so nothing was "
       "exported. Retry Save in the clip, then export again."},
      {DezuzaExportError(DezuzaExportError::Kind::cancelled).what(), "Export cancelled."},
      {DezuzaExportError(DezuzaExportError::Kind::flowNotReady).what(), "Export is available once there are clips."},
      {DezuzaExportError(DezuzaExportError::Kind::snapshotMomentMismatch).what(),
       "The edit snapshot belongs to a different clip." + nothing},
      {DezuzaExportError(DezuzaExportError::Kind::sourceMissing).what(),
       "The clip's source file is no longer part of this project."},
      {DezuzaExportError(DezuzaExportError::Kind::transcriptMissing).what(),
       "No transcript is available for this recording, so the .srt cannot be written."},
      {DezuzaExportError(DezuzaExportError::Kind::transcriptOutdated).what(),
       "This recording's transcript was made by an earlier version and has to be made again before its clips can "
       "be exported. Click Retry for the failed recording; this clip and your edits to it are kept." +
           nothing},
      {DezuzaExportError(DezuzaExportError::Kind::noSpeechInExportedRange).what(),
       "The trimmed range contains no transcribed speech, so the clip's .srt cannot be written." + nothing},
      {DezuzaExportError(DezuzaExportError::Kind::invalidTrim).what(),
       "The trimmed range is not exportable \u2014 it must be at least 1 second inside the source."},
      {DezuzaExportError(DezuzaExportError::Kind::captionsRequestedForAudio).what(),
       "Captions cannot be burned into an audio-only export (there are no frames). Export produces .m4a + .srt."},
      {DezuzaExportError(DezuzaExportError::Kind::captionWordTimingsMissing).what(),
       "This transcript has no word-level timings in the exported range, so captions cannot be rendered. Export "
       "without captions, or re-transcribe."},
      {DezuzaExportError(DezuzaExportError::Kind::noMomentsForTimeline).what(),
       "There are no clips to place on a timeline yet."},
      {BurnError::exportFailed("Could not determine caption overlay duration.").what(),
       "Caption burn failed: Could not determine caption overlay duration."},
      {BurnError(BurnError::Kind::noVideoTrack).what(), "Input has no video track to burn captions onto."},
      {BurnError(BurnError::Kind::noWords).what(),
       "No word-level timing available \u2014 captions need per-word timings from the transcript."},
      {BurnError(BurnError::Kind::unusableWordTiming).what(),
       "Some caption words have no usable display interval. Export as Source file without burned captions to "
       "retain the separate subtitles."},
      {BurnError(BurnError::Kind::captionTextDoesNotFit).what(),
       "Caption text is too large to fit the frame. Shorten the caption correction or choose a smaller style."},
      {BurnError(BurnError::Kind::exportSessionUnavailable).what(), "Could not create the caption render context."},
      {BurnError(BurnError::Kind::ffmpegUnavailable).what(),
       "ffmpeg is required to burn captions but could not be located."},
      {BurnError(BurnError::Kind::ffmpegMissingFilters).what(),
       "The available ffmpeg lacks the subtitles/overlay filters required to burn captions."},
  };
  for (const auto& [actual, expected] : texts) EXPECT_EQ(actual, expected);
  // Both ways of reading the message must agree, whichever one a caller uses.
  EXPECT_EQ(DezuzaExportError::captionEditsStale(3).errorDescription(),
            std::string(DezuzaExportError::captionEditsStale(3).what()));
  EXPECT_EQ(DezuzaExportError::captionEditsStale(3).kind(), DezuzaExportError::Kind::captionEditsStale);
}

// Overall progress is the weight of the stages before the current one, plus the finished fraction
// of the current stage's weight, divided by the total weight of the planned stages.
TEST(ExportProgress, WeightedStagesNeverMoveBack) {
  // The numbers below fit weights of 3 for cutting, 4 for finding shots, 6 for rendering and 0 for
  // saving, 13 in total.
  const DezuzaExportProgress::Plan full(true, true, true);
  EXPECT_EQ(full.stages, (std::vector<Stage>{Stage::cutting, Stage::findingShots, Stage::rendering, Stage::saving}));
  EXPECT_NEAR(full.progress(Stage::cutting, 0.5), 1.5 / 13, 1e-12);
  EXPECT_NEAR(full.progress(Stage::cutting, 0.5), 0.115, 0.001);
  // Rendering starts after 3 + 4 = 7, and a quarter of its 6 adds 1.5, so the result is 8.5 / 13,
  // about 0.654.
  EXPECT_NEAR(full.progress(Stage::rendering, 0.25), 0.654, 0.001);
  // Saving adds no weight of its own, so the bar is already full when that stage begins.
  EXPECT_EQ(full.progress(Stage::saving, 0), 1);
  // A fraction above 1 is cut to 1, so an overrunning stage cannot spill past the start of the
  // next one.
  EXPECT_EQ(full.progress(Stage::rendering, 1.7), full.progress(Stage::saving, 0));
  // NaN and negative fractions count as 0, which leaves the bar at the start of the stage, after
  // the 3 of cutting.
  EXPECT_EQ(full.progress(Stage::findingShots, std::nan("")), 3.0 / 13);
  EXPECT_EQ(full.progress(Stage::findingShots, -2), 3.0 / 13);

  const DezuzaExportProgress::Plan cutOnly(true, false, false);
  EXPECT_EQ(cutOnly.progress(Stage::cutting, 0), 0);
  EXPECT_EQ(cutOnly.progress(Stage::cutting, 1), 1);
  EXPECT_EQ(cutOnly.progress(Stage::rendering, 0.5), 1);  // not planned: the weight below it
  const DezuzaExportProgress::Plan renders(false, false, true);
  // Nothing planned comes before finding shots here, so the result is 0, and the fraction of 0.5
  // is ignored because the stage itself is not in the plan.
  EXPECT_EQ(renders.progress(Stage::findingShots, 0.5), 0);
  // With no planned stages the total weight is 0. The result must be 0 and not the NaN that a
  // plain division would give.
  EXPECT_EQ(DezuzaExportProgress::Plan(false, false, false).progress(Stage::saving, 1), 0);

  // Raw values outside the four stages are refused on both sides, instead of being cast to an
  // enumerator that does not exist.
  EXPECT_EQ(DezuzaExportProgress::stageFromRawValue(4), std::nullopt);
  EXPECT_EQ(DezuzaExportProgress::stageFromRawValue(-1), std::nullopt);
  EXPECT_EQ(DezuzaExportProgress::stageFromRawValue(1), Stage::findingShots);

  const DezuzaExportProgress current{Stage::rendering, 0.6};
  // An update from an earlier stage is dropped whole, even with a higher fraction, so a late
  // report cannot move the display back.
  EXPECT_EQ(current.advanced({Stage::findingShots, 0.9}), current);
  // Stage and fraction advance separately: the later stage is taken, but the fraction stays at 0.6
  // because 0.5 would be a step back.
  EXPECT_EQ(current.advanced({Stage::saving, 0.5}), (DezuzaExportProgress{Stage::saving, 0.6}));
  EXPECT_EQ(current.advanced({Stage::rendering, 0.7}), (DezuzaExportProgress{Stage::rendering, 0.7}));

  const DezuzaExportResult result{"a.mp4", "a.srt", "a.provenance.json", MediaFile::Kind::audio};
  // The order is part of the contract: media first, then subtitles, then the provenance record.
  EXPECT_EQ(result.outputURLs(), (std::vector<std::filesystem::path>{"a.mp4", "a.srt", "a.provenance.json"}));
}

}  // namespace
}  // namespace dedava
