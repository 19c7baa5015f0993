/*
 * Tests the xmeml writer on real probed recordings by comparing the text it produces. One test
 * matches a complete hand-written document, and later ones look for the fragments and tag counts
 * that a particular rule affects. Successful exports go through writtenXmeml, which also has
 * xmllint check the result. The final two tests separate the two ways of not getting a document: a
 * limit of the format comes back as a left-out outcome, whereas a fault in the timeline or its
 * text is thrown.
 */
#include "handoff/timeline_writers.h"

#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

// Turns a timeline into its document and fails the test if the writer left it out. The failure is
// not fatal: an empty string is then returned, and the caller's own checks run on that.
std::string writtenXmeml(const Timeline& timeline) {
  std::string document = writtenValue(xmemlUnlessLimited(timeline));
  // An xmllint that cannot be started also returns a message, so these tests fail without the tool
  // instead of skipping the check.
  EXPECT_EQ(xmllintProblems(document), "");
  return document;
}

// Takes the text by value and edits that copy, so the shared template stays as it is.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  // The first occurrence alone is replaced. The placeholder must be present, because find would
  // otherwise give npos and replace would throw std::out_of_range.
  text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

// One 25 fps cut with stereo sound, 10 s into a 60 s recording, 5 s long.
const char* const singleCutDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
    <sequence id="sequence-1">
        <name>Interview</name>
        <duration>125</duration>
        <rate>
            <timebase>25</timebase>
            <ntsc>FALSE</ntsc>
        </rate>
        <timecode>
            <rate>
                <timebase>25</timebase>
                <ntsc>FALSE</ntsc>
            </rate>
            <string>01:00:00:00</string>
            <frame>90000</frame>
            <displayformat>NDF</displayformat>
        </timecode>
        <media>
            <video>
                <format>
                    <samplecharacteristics>
                        <rate>
                            <timebase>25</timebase>
                            <ntsc>FALSE</ntsc>
                        </rate>
                        <width>320</width>
                        <height>180</height>
                    </samplecharacteristics>
                </format>
                <track>
                    <clipitem id="clipitem-1">
                        <name>Answer</name>
                        <enabled>TRUE</enabled>
                        <duration>1500</duration>
                        <rate>
                            <timebase>25</timebase>
                            <ntsc>FALSE</ntsc>
                        </rate>
                        <start>0</start>
                        <end>125</end>
                        <in>250</in>
                        <out>375</out>
                        <file id="file-1">
                            <name>interview.mov</name>
                            <pathurl>@PATHURL@</pathurl>
                            <rate>
                                <timebase>25</timebase>
                                <ntsc>FALSE</ntsc>
                            </rate>
                            <duration>1500</duration>
                            <timecode>
                                <rate>
                                    <timebase>25</timebase>
                                    <ntsc>FALSE</ntsc>
                                </rate>
                                <string>00:00:00:00</string>
                                <frame>0</frame>
                                <displayformat>NDF</displayformat>
                            </timecode>
                            <media>
                                <video>
                                    <samplecharacteristics>
                                        <width>320</width>
                                        <height>180</height>
                                    </samplecharacteristics>
                                </video>
                                <audio>
                                    <channelcount>2</channelcount>
                                </audio>
                            </media>
                        </file>
                        <sourcetrack>
                            <mediatype>video</mediatype>
                        </sourcetrack>
                        <link>
                            <linkclipref>clipitem-1</linkclipref>
                            <mediatype>video</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-2</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-3</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>2</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                    </clipitem>
                </track>
            </video>
            <audio>
                <track>
                    <clipitem id="clipitem-2">
                        <name>Answer</name>
                        <enabled>TRUE</enabled>
                        <duration>1500</duration>
                        <rate>
                            <timebase>25</timebase>
                            <ntsc>FALSE</ntsc>
                        </rate>
                        <start>0</start>
                        <end>125</end>
                        <in>250</in>
                        <out>375</out>
                        <file id="file-1"/>
                        <sourcetrack>
                            <mediatype>audio</mediatype>
                            <trackindex>1</trackindex>
                        </sourcetrack>
                        <link>
                            <linkclipref>clipitem-1</linkclipref>
                            <mediatype>video</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-2</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-3</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>2</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                    </clipitem>
                </track>
                <track>
                    <clipitem id="clipitem-3">
                        <name>Answer</name>
                        <enabled>TRUE</enabled>
                        <duration>1500</duration>
                        <rate>
                            <timebase>25</timebase>
                            <ntsc>FALSE</ntsc>
                        </rate>
                        <start>0</start>
                        <end>125</end>
                        <in>250</in>
                        <out>375</out>
                        <file id="file-1"/>
                        <sourcetrack>
                            <mediatype>audio</mediatype>
                            <trackindex>2</trackindex>
                        </sourcetrack>
                        <link>
                            <linkclipref>clipitem-1</linkclipref>
                            <mediatype>video</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-2</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>1</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                        <link>
                            <linkclipref>clipitem-3</linkclipref>
                            <mediatype>audio</mediatype>
                            <trackindex>2</trackindex>
                            <clipindex>1</clipindex>
                        </link>
                    </clipitem>
                </track>
            </audio>
        </media>
    </sequence>
</xmeml>
)";

// At 25 fps the cut from 10 s to 15 s becomes in 250 and out 375, placed at 0 to 125 on the
// timeline, and the 60 s recording lasts 1500 frames. The sequence starts at 01:00:00:00, which is
// 3600 × 25 = 90000. Picture and two sound channels make three clip items, each linked to all
// three, itself included.
TEST(Xmeml, SingleStereoCutMatchesTheHandWrittenDocument) {
  const std::string text =
      writtenXmeml(Timeline{"Interview", {probedCut(recording("interview.mov"), "Answer", 10, 15)}});
  // The recording's location differs between machines, so its URL is filled in here. The rest has
  // to match character for character, indentation included.
  EXPECT_EQ(text, replaced(singleCutDocument, "@PATHURL@", pathURL(recording("interview.mov"))));
}

TEST(Xmeml, TwoCutsOfOneFileDescribeItOnce) {
  // This form of probedCut uses the recording's name as the display name, which is why the clip
  // items below are called interview.mov.
  const std::string text =
      writtenXmeml(Timeline{"Twice", {probedCut("interview.mov", 10, 15), probedCut("interview.mov", 20, 22)}});
  // The full description belongs to the first clip item that uses the file; later items refer to
  // it by id.
  EXPECT_EQ(occurrences(text, "<file id=\"file-1\">"), 1u);
  // Two cuts with one picture and two sound items make six items. The first holds the description,
  // which leaves five references.
  EXPECT_EQ(occurrences(text, "<file id=\"file-1\"/>"), 5u);
  EXPECT_EQ(occurrences(text, "file-2"), 0u);
  // Three links in each of the second cut's three items name clip index 2.
  EXPECT_EQ(occurrences(text, "<clipindex>2</clipindex>"), 9u);
  // The first cut took clip items 1 to 3, so the second cut's picture is number 4. It starts where
  // the first ended, at 125, and lasts 2 s × 25 = 50 frames. Its in and out points count from the
  // start of the recording: 20 × 25 = 500 and 22 × 25 = 550.
  EXPECT_NE(text.find("<clipitem id=\"clipitem-4\">\n"
                      "                        <name>interview.mov</name>\n"
                      "                        <enabled>TRUE</enabled>\n"
                      "                        <duration>1500</duration>\n"
                      "                        <rate>\n"
                      "                            <timebase>25</timebase>\n"
                      "                            <ntsc>FALSE</ntsc>\n"
                      "                        </rate>\n"
                      "                        <start>125</start>\n"
                      "                        <end>175</end>\n"
                      "                        <in>500</in>\n"
                      "                        <out>550</out>\n"
                      "                        <file id=\"file-1\"/>\n"),
            std::string::npos)
      << text;
}

TEST(Xmeml, MonoAndStereoSoundOnly) {
  // Without a video cut the timeline takes the 30 fps audio-only convention, which the rates and
  // durations below rely on.
  const std::string text =
      writtenXmeml(Timeline{"Podcast", {probedCut("mono.wav", 0, 1), probedCut("stereo.wav", 1, 2)}});
  // With no picture to measure, the format falls back to 1920 by 1080. The video element closes
  // straight after it and holds no track.
  EXPECT_NE(text.find("                        <width>1920</width>\n"
                      "                        <height>1080</height>\n"
                      "                    </samplecharacteristics>\n"
                      "                </format>\n"
                      "            </video>\n"
                      "            <audio>\n"
                      "                <track>\n"
                      "                    <clipitem id=\"clipitem-1\">\n"),
            std::string::npos)
      << text;
  // The number of tracks follows the cut with the most channels. Mono and the first stereo channel
  // share track one, and the second stereo channel has track two.
  EXPECT_EQ(occurrences(text, "<track>"), 2u);
  // The mono cut has one item and no links; the stereo cut's two are linked.
  EXPECT_EQ(occurrences(text, "<link>"), 4u);
  // Numbering runs cut by cut, not track by track: mono is item 1 and stereo items 2 and 3, so
  // item 3 opens the second track.
  EXPECT_NE(text.find("                </track>\n"
                      "                <track>\n"
                      "                    <clipitem id=\"clipitem-3\">\n"),
            std::string::npos)
      << text;
  // Equal counts show that no rate element carries another timebase, whether it belongs to the
  // sequence, a clip or a file.
  EXPECT_EQ(occurrences(text, "<timebase>30</timebase>"), occurrences(text, "<rate>"));
  // One hour at 30 fps non-drop is 3600 × 30 = 108000 frames.
  EXPECT_NE(text.find("<string>01:00:00:00</string>\n            <frame>108000</frame>"), std::string::npos);
  EXPECT_NE(text.find("<duration>90</duration>"), std::string::npos);   // 3 s of mono
  EXPECT_NE(text.find("<duration>120</duration>"), std::string::npos);  // 4 s of stereo
}

TEST(Xmeml, DropFrameTextsAndFrames) {
  // Three sources at the same 29.97 fps that differ in their timecode: one drop-frame starting at
  // an hour, one with none, and one non-drop starting at zero.
  const std::string text =
      writtenXmeml(Timeline{"DF",
                            {probedCut("drop-frame-2997.mov", 0, 1), probedCut("plain-2997.mov", 0, 1),
                             probedCut("non-drop-2997.mov", 0, 1)}});
  // The sequence and the first file both start at 01:00:00;00, which is frame 107892 and not
  // 108000, because drop-frame skips 108 numbers in an hour. A file without a timecode gets zero
  // in the timeline's own drop-frame counting, while the non-drop file keeps NDF. One second is
  // 29.97 frames and rounds to 30, so the second cut covers 30 to 60.
  const char* expected[] = {
      "<timebase>30</timebase>\n                <ntsc>TRUE</ntsc>\n            </rate>\n"
      "            <string>01:00:00;00</string>\n            <frame>107892</frame>\n"
      "            <displayformat>DF</displayformat>",
      "<name>drop-frame-2997.mov</name>",
      "<string>01:00:00;00</string>\n                                <frame>107892</frame>\n"
      "                                <displayformat>DF</displayformat>",
      "<string>00:00:00;00</string>\n                                <frame>0</frame>\n"
      "                                <displayformat>DF</displayformat>",
      "<string>00:00:00:00</string>\n                                <frame>0</frame>\n"
      "                                <displayformat>NDF</displayformat>",
      "<start>30</start>\n                        <end>60</end>\n                        <in>0</in>\n"
      "                        <out>30</out>",
  };
  // Fragments are searched for anywhere in the text, so their order in the document is not
  // checked.
  for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The one NDF belongs to the non-drop recording. It is allowed on a drop-frame timeline because
  // its timecode is zero; a later non-drop start would be refused.
  EXPECT_EQ(occurrences(text, "<displayformat>NDF</displayformat>"), 1u);
}

TEST(Xmeml, PathURLEncodesEveryOtherByte) {
  // Letters, digits, slashes, full stops and the tilde stay as they are in these paths, and the
  // other bytes become % with two hex digits. Encoding works on bytes, not characters: é in UTF-8
  // gives %C3%A9, and a lone 0xE9 byte gives %E9 without being refused. An unencoded # would end
  // the path and start a fragment.
  const std::pair<std::string, std::string> cases[] = {
      {"/Volumes/Media/Clip #1 (final).mov", "file://localhost/Volumes/Media/Clip%20%231%20%28final%29.mov"},
      {"/x/caf\u00e9 & co~.mov", "file://localhost/x/caf%C3%A9%20%26%20co~.mov"},
      {"/x/line\nfeed", "file://localhost/x/line%0Afeed"},
      {"/x/latin\xe9", "file://localhost/x/latin%E9"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(pathURL(path), url);

  dedava::testing::ScratchFolder scratch("xmeml");
  // Repeats the first path above with a real file, since the cut has to be probed and its source
  // has to exist for the export.
  auto file = copied(scratch, "picture-only-25.mov", "", "Clip #1 (final).mov");
  // Puts a special character in the file name, the cut name and the timeline name, so the two
  // kinds of escaping are seen in one document.
  const std::string text = writtenXmeml(Timeline{"Final & best", {probedCut(file, "Tom & Jerry", 0, 1)}});
  EXPECT_NE(text.find("/Clip%20%231%20%28final%29.mov</pathurl>"), std::string::npos) << text;
  // Names are escaped as XML text, unlike the path, which is percent-encoded.
  EXPECT_NE(text.find("<name>Tom &amp; Jerry</name>"), std::string::npos);
  EXPECT_NE(text.find("<name>Final &amp; best</name>"), std::string::npos);
  // Picture only: no sound anywhere.
  EXPECT_EQ(occurrences(text, "<audio>"), 0u);
  // Links tie together the items of one cut, and a lone picture item has nothing to be linked to.
  EXPECT_EQ(occurrences(text, "<link>"), 0u);
}

TEST(Xmeml, LeavesOutRatesAndLayoutsItCannotExpress) {
  Cut unknownChannels = probedCut("plain-25.mov", 0, 1);
  // hasAudio stays true, so the cut claims sound without saying how many tracks it needs.
  unknownChannels.audioChannels.reset();
  Cut noChannels = probedCut("mono.wav", 0, 1);
  // A count of zero is handled like an unknown one, as both leave the track layout undecided.
  noChannels.audioChannels = 0;
  // Position decides which rate error comes back. 12.5 fps in the first video cut sets the
  // timeline's rate and is reported for the timeline; in a later cut it is reported for that
  // source, by name.
  const std::pair<Timeline, HandoffError> cases[] = {
      {{"T", {probedCut("rate-12.5.mov", 0, 1)}}, HandoffError::xmemlUnsupportedFrameRate(12.5)},
      {{"T", {probedCut("plain-25.mov", 0, 1), probedCut("rate-12.5.mov", 0, 1)}},
       HandoffError::xmemlUnsupportedSourceFrameRate("rate-12.5.mov", 12.5)},
      {{"T", {unknownChannels}}, HandoffError::xmemlAudioChannelsUnknown("plain-25.mov")},
      {{"T", {noChannels}}, HandoffError::xmemlAudioChannelsUnknown("mono.wav")},
  };
  for (const auto& [timeline, reason] : cases) {
    auto outcome = xmemlUnlessLimited(timeline);
    // This has to be an ASSERT: the next line dereferences the reason, which is there when the
    // document was left out.
    ASSERT_FALSE(outcome.isWritten()) << reason.errorDescription();
    EXPECT_EQ(*outcome.leftOutReason(), reason);
  }
}

// These faults are thrown out of xmemlUnlessLimited, so a caller that looks at the outcome alone
// would not see them.
TEST(Xmeml, ControlCharactersAndBrokenTimelinesFailTheCall) {
  Cut bell = probedCut("mono.wav", 0, 1);
  bell.displayName = "Bell\x07";
  // In the last case the first cut fixes a 29.97 fps drop-frame timeline. The second cut starts at
  // 01:00:00:00 in 25 fps counting, which that timeline cannot address. A 25 fps source without a
  // start timecode would not meet this refusal.
  const std::pair<Timeline, HandoffError> cases[] = {
      {{"T", {bell}}, HandoffError::textNotRepresentableInXML("Bell\x07")},
      {{"T", {}}, HandoffError::emptyTimeline()},
      {{"T", {probedCut("plain-2997.mov", 0, 1), probedCut("timecode-25.mov", 0, 1)}},
       HandoffError::sourceTimecodeRateMismatch("timecode-25.mov", "01:00:00:00", 30000.0 / 1001, true)},
  };
  for (const auto& [timeline, error] : cases) {
    // The outcome is ignored on purpose: had the call returned one, thrown would give an empty
    // optional and the comparison would fail.
    EXPECT_EQ(thrown([&] { xmemlUnlessLimited(timeline); }), error) << error.errorDescription();
  }
}

}  // namespace
}  // namespace dedava::TimelineHandoff
