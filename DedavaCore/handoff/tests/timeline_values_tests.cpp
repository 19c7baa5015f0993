/*
 * Covers the values a timeline is made of before any format is written: parsing source timecodes,
 * validating cuts, escaping text for XML and wording the errors. Each test runs a table of inputs
 * against exact results. Faults are compared as whole HandoffError values, so both the kind of
 * error and the details it carries have to match. The validation tests share a fixture that puts a
 * real file on disk, because validate looks for the source file.
 */
#include "handoff/timeline_values.h"

#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

TEST(SourceTimecode, ParsesOnlyWholeTimecodes) {
  struct Case {
    std::string text;
    bool parses;
    std::int64_t hours, minutes, seconds, frames;
    bool dropFrame;
  };
  // The separator before the frames decides the counting: a colon means non-drop, while a
  // semicolon, full stop or comma means drop-frame. The other two separators must be colons, so
  // 01;00;00;00 is refused. Hours stop at 23, minutes and seconds at 59. The twenty-digit frame
  // number is refused because it exceeds 64 bits, whereas 250 passes since no rate is known at
  // this point.
  const Case cases[] = {
      {" 01:00:00:00 ", true, 1, 0, 0, 0, false},
      {"\t\u00A001:02:03:04\u2003", true, 1, 2, 3, 4, false},  // tab, no-break space, em space
      {"1:2:3:4", true, 1, 2, 3, 4, false},
      {"01:00:00;00", true, 1, 0, 0, 0, true},
      {"00:01:00.02", true, 0, 1, 0, 2, true},
      {"23:59:59,29", true, 23, 59, 59, 29, true},
      {"00:00:00:250", true, 0, 0, 0, 250, false},  // frames are not bounded here
      {"24:00:00:00", false, 0, 0, 0, 0, false},
      {"01:60:00:00", false, 0, 0, 0, 0, false},
      {"01:00:60:00", false, 0, 0, 0, 0, false},
      {"01;00;00;00", false, 0, 0, 0, 0, false},
      {"01:00:00", false, 0, 0, 0, 0, false},
      {"01:00:00:0x", false, 0, 0, 0, 0, false},
      {"01::00:00", false, 0, 0, 0, 0, false},
      {"+1:00:00:00", false, 0, 0, 0, 0, false},
      {"\n01:00:00:00", false, 0, 0, 0, 0, false},  // line breaks are not blanks here
      {"00:00:00:99999999999999999999", false, 0, 0, 0, 0, false},
      {"   ", false, 0, 0, 0, 0, false},
      {"", false, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto parsed = SourceTimecode::parse(c.text);
    // ASSERT stops the test on a wrong verdict, so the fields below are compared just for texts
    // that were meant to parse.
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (!parsed) continue;
    // The first field is the text as given, with surrounding blanks kept, although the numbers are
    // read without them.
    EXPECT_EQ(*parsed, (SourceTimecode{c.text, c.hours, c.minutes, c.seconds, c.frames, c.dropFrame})) << c.text;
  }
}

// Gives the tests a cut that passes validation, so that a case can break one rule at a time. The
// source is plain text under a .wav name: the stream facts are taken from the Cut's fields, not
// from the file.
class Validation : public ::testing::Test {
 protected:
  // Sound only, with no video stream, which is why clearing hasAudio is enough to leave a cut with
  // no streams. A duration of 10 s applies unless a case sets its own.
  Cut cut(const std::string& name, double start, double end, double duration = 10) const {
    return Cut{.mediaURL = file_,
               .displayName = name,
               .sourceDurationSeconds = duration,
               .startSeconds = start,
               .endSeconds = end,
               .hasAudio = true,
               .audioChannels = 2};
  }

  dedava::testing::ScratchFolder scratch_{"handoff"};
  // Must stay below scratch_: members are initialised in order of declaration, and this
  // initialiser writes into that folder.
  std::filesystem::path file_ = scratch_.write("take.wav", "not really sound");
};

TEST_F(Validation, RefusesTheFirstFaultInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  Cut relative = cut("A", 0, 1);
  // A relative path is refused as not being a file URL before the disk is consulted.
  relative.mediaURL = "recordings/take.wav";
  Cut missing = cut("B", 0, 1);
  missing.mediaURL = scratch_.path() / "gone.wav";
  Cut silent = cut("C", 0, 1);
  silent.hasAudio = false;
  // Breaks two rules at once, to show which one is reported.
  Cut relativeAndBackwards = cut("D", 5, 1);
  relativeAndBackwards.mediaURL = "take.wav";

  struct Case {
    std::vector<Cut> cuts;
    std::optional<HandoffError> expected;
  };
  // A cut may run up to 0.01 s past its source: with 10 s of media, 10.01 passes and 10.011 does
  // not. Start and end must be finite, the start not negative, and the end after the start. A
  // source duration of NaN or infinity is reported as a cut beyond its source.
  const Case cases[] = {
      {{}, HandoffError::emptyTimeline()},
      {{relative}, HandoffError::notAFileURL("recordings/take.wav")},
      {{missing}, HandoffError::sourceFileMissing((scratch_.path() / "gone.wav").string())},
      {{silent}, HandoffError::cutHasNoStreams("C")},
      {{cut("E", 2, 2)}, HandoffError::invalidCutRange("E", 2, 2)},
      {{cut("E", -0.5, 2)}, HandoffError::invalidCutRange("E", -0.5, 2)},
      {{cut("E", nan, 2)}, HandoffError::invalidCutRange("E", nan, 2)},
      {{cut("E", 0, infinity)}, HandoffError::invalidCutRange("E", 0, infinity)},
      {{cut("F", 0, 10.01)}, std::nullopt},
      {{cut("F", 0, 10.011)}, HandoffError::cutBeyondSource("F", 10.011, 10)},
      {{cut("F", 0, 1, nan)}, HandoffError::cutBeyondSource("F", 1, nan)},
      {{cut("F", 0, 1, infinity)}, HandoffError::cutBeyondSource("F", 1, infinity)},
      // The first cut in order wins; within a cut the path wins over the range.
      {{cut("G", 0, 1), cut("H", 3, 1), missing}, HandoffError::invalidCutRange("H", 3, 1)},
      {{relativeAndBackwards}, HandoffError::notAFileURL("take.wav")},
  };
  for (const auto& c : cases) {
    Timeline timeline{"Timeline", c.cuts};
    // An empty optional on both sides means that validate threw nothing, which is the passing
    // outcome.
    EXPECT_EQ(thrown([&] { validate(timeline); }), c.expected)
        << (c.expected ? c.expected->errorDescription() : "should pass");
  }
}

TEST(XMLText, EscapesOnceAndRefusesControlCharacters) {
  // An ampersand is escaped even where the text already looks like an entity, so "&amp;lt;" gains
  // one more "amp;" and reads back as it was typed. Tab, line feed and carriage return pass
  // through unchanged.
  const std::pair<std::string, std::string> escaped[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;lt;", "&amp;amp;lt;"},
      {"it's <b>\"bold\"</b>", "it&apos;s &lt;b&gt;&quot;bold&quot;&lt;/b&gt;"},
      {"tab\tline\ncarriage\r", "tab\tline\ncarriage\r"},
      {"Café é 日本", "Café é 日本"},
  };
  for (const auto& [text, expected] : escaped) EXPECT_EQ(xmlText(text), expected) << text;

  // XML 1.0 has no way to carry these characters. The explicit length 10 keeps the NUL inside the
  // string, since construction from a plain literal would stop there. The last text is a lone 0xE9
  // byte, which is not valid UTF-8.
  const std::string refused[] = {
      "bell \x07", std::string("nul \0 byte", 10), "\x1b[0m", "non \uFFFE", "non \uFFFF", "latin-1 caf\xe9"};
  for (const auto& text : refused) {
    EXPECT_EQ(thrown([&] { xmlText(text); }), HandoffError::textNotRepresentableInXML(text)) << text;
  }
}

TEST(HandoffError, SaysWhatHappenedInFullSentences) {
  using E = HandoffError;
  // Numbers appear in shortest decimal form with at least one decimal, so 5 reads as 5.0. The
  // ambiguous-name case treats Take.MOV and take.mov as one name despite the different case. An
  // invalid UTF-8 byte is shown as U+FFFD, while the bell character stays in the message.
  const std::pair<HandoffError, std::string> cases[] = {
      {E::notAFileURL("https://example.com/a.mov"),
       "Timeline cuts must reference local files; https://example.com/a.mov is not a file URL."},
      {E::sourceFileMissing("/media/a.mov"),
       "The source file is missing from disk: /media/a.mov. The NLE timeline references original media, so it "
       "cannot be written without it."},
      {E::invalidCutRange("Intro", 5, 2.5), "Cut “Intro” has an invalid range (5.0–2.5 s)."},
      {E::cutBeyondSource("Intro", 61.5, 60), "Cut “Intro” ends at 61.5 s but its source is only 60.0 s long."},
      {E::unusableFrameRate("Intro", 0),
       "Cut “Intro” has an unusable measured frame rate (0.0); a timeline cannot be built from it."},
      {E::cutHasNoStreams("Intro"),
       "Cut “Intro” has neither a video nor an audio stream — there is nothing to place on a timeline."},
      {E::edlUnsupportedFrameRate(12.5),
       "The timeline runs at 12.5 fps, which CMX3600 EDL timecode cannot represent: it needs a whole-number or NTSC "
       "(N×1000/1001) rate below 100 fps."},
      {E::edlUnsupportedSourceFrameRate("Intro", 120),
       "Cut “Intro” comes from 120.0 fps media, whose timecode a CMX3600 EDL cannot represent: it needs a "
       "whole-number or NTSC (N×1000/1001) rate below 100 fps."},
      {E::sourceTimecodeRateMismatch("Intro", "01:00:00:00", 30000.0 / 1001, true),
       "Cut “Intro” comes from media whose timecode starts at 01:00:00:00, which a 29.97002997002997 fps "
       "drop-frame timeline cannot address. A source with a start timecode must share the timeline's frame rate "
       "and drop-frame counting."},
      {E::sourceTimecodeRateMismatch("Intro", "01:00:00:00", 30, false),
       "Cut “Intro” comes from media whose timecode starts at 01:00:00:00, which a 30.0 fps non-drop-frame "
       "timeline cannot address. A source with a start timecode must share the timeline's frame rate and "
       "drop-frame counting."},
      {E::edlTimecodePastMidnight("Intro", "23:59:50:00"),
       "Cut “Intro” has an EDL event starting at 23:59:50:00 that would run past 23:59:59:FF, which CMX3600 "
       "timecode cannot express."},
      {E::edlAmbiguousClipName("Take.MOV", {"/a/Take.MOV", "/b/take.mov"}),
       "Recordings at /a/Take.MOV, /b/take.mov share the file name “Take.MOV”, and an EDL names media only by file "
       "name, so an editor would link them all to one file. To get an EDL, rename all but one in the file manager "
       "and reopen the session."},
      {E::edlClipNameHasControlCharacter("Intro"),
       "Cut “Intro” comes from a recording whose file name holds a line break or another control character, which "
       "would break the lines of a CMX3600 EDL. To get an EDL, rename the recording in the file manager and reopen "
       "the session."},
      {E::xmemlUnsupportedFrameRate(24000.0 / 1001 / 2),
       "The timeline runs at 11.988011988011989 fps, which Premiere's XML (FCP7 xmeml) cannot express: it needs a "
       "whole-number or NTSC (N×1000/1001) rate."},
      {E::xmemlUnsupportedSourceFrameRate("Intro", 12.5),
       "Cut “Intro” comes from 12.5 fps media, which Premiere's XML (FCP7 xmeml) cannot express: it needs a "
       "whole-number or NTSC (N×1000/1001) rate."},
      {E::xmemlAudioChannelsUnknown("Intro"),
       "ffprobe reported no audio channel count for the recording behind cut “Intro”, so Premiere's XML cannot lay "
       "out its audio tracks."},
      {E::textNotRepresentableInXML("Bell\x07"),
       "“Bell\x07” contains a control character that XML cannot carry, so no timeline file could be written. Rename "
       "the clip or recording and export again."},
      {E::textNotRepresentableInXML("caf\xe9"),
       "“caf\uFFFD” contains a control character that XML cannot carry, so no timeline file could be written. "
       "Rename the clip or recording and export again."},
      {E::emptyTimeline(), "The timeline has no cuts — nothing to hand off."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), text);
    // what() returns a C string, so this compares the characters and not the pointers.
    EXPECT_STREQ(error.what(), text.c_str());
  }
}

}  // namespace
}  // namespace dedava::TimelineHandoff
