#include "handoff/timeline_writers.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string written(const Timeline& timeline) {
  std::string document = fcpxml(timeline);
  EXPECT_EQ(xmllintProblems(document), "");
  return document;
}

std::string mediaRep(const std::string& name) {
  return "            <media-rep kind=\"original-media\" src=\"" + fileURLText(recording(name)) + "\"/>";
}

// The document around its resources and clips.
std::string document(const std::string& name, const std::vector<std::string>& resources, const std::string& duration,
                     const std::vector<std::string>& clips) {
  std::vector<std::string> lines{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!DOCTYPE fcpxml>",
                                 "<fcpxml version=\"1.10\">", "    <resources>"};
  lines.insert(lines.end(), resources.begin(), resources.end());
  lines.insert(lines.end(), {"    </resources>", "    <library>", "        <event name=\"" + name + "\">",
                             "            <project name=\"" + name + "\">",
                             "                <sequence format=\"r1\" duration=\"" + duration +
                                 "\" tcStart=\"0s\" tcFormat=\"NDF\">",
                             "                    <spine>"});
  lines.insert(lines.end(), clips.begin(), clips.end());
  lines.insert(lines.end(), {"                    </spine>", "                </sequence>", "            </project>",
                             "        </event>", "    </library>", "</fcpxml>"});
  return joinedLines(lines);
}

TEST(Fcpxml, TwoCutsOfOneRecordingShareFormatAndAsset) {
  Timeline timeline{"Interview", {probedCut("interview.mov", 10, 15), probedCut("interview.mov", 20, 22)}};
  EXPECT_EQ(written(timeline),
            document("Interview",
                     {"        <format id=\"r1\" frameDuration=\"100/2500s\" width=\"320\" height=\"180\"/>",
                      "        <asset id=\"r2\" name=\"interview.mov\" start=\"0s\" duration=\"150000/2500s\" "
                      "hasVideo=\"1\" hasAudio=\"1\" format=\"r1\">",
                      mediaRep("interview.mov"), "        </asset>"},
                     "17500/2500s",
                     {"                        <asset-clip ref=\"r2\" offset=\"0/2500s\" name=\"interview.mov\" "
                      "start=\"25000/2500s\" duration=\"12500/2500s\"/>",
                      "                        <asset-clip ref=\"r2\" offset=\"12500/2500s\" name=\"interview.mov\" "
                      "start=\"50000/2500s\" duration=\"5000/2500s\"/>"}));
}

TEST(Fcpxml, FormatsFollowTheFirstVideoAndEachNewShape) {
  Timeline timeline{"Shapes", {probedCut("hd720-25.mov", 0, 1), probedCut("hd1080-25.mov", 0.5, 1.5)}};
  EXPECT_EQ(written(timeline),
            document("Shapes",
                     {"        <format id=\"r1\" frameDuration=\"100/2500s\" width=\"1280\" height=\"720\"/>",
                      "        <format id=\"r3\" frameDuration=\"100/2500s\" width=\"1920\" height=\"1080\"/>",
                      "        <asset id=\"r2\" name=\"hd720-25.mov\" start=\"0s\" duration=\"5000/2500s\" "
                      "hasVideo=\"1\" hasAudio=\"1\" format=\"r1\">",
                      mediaRep("hd720-25.mov"), "        </asset>",
                      // Picture only: no hasAudio.
                      "        <asset id=\"r4\" name=\"hd1080-25.mov\" start=\"0s\" duration=\"5000/2500s\" "
                      "hasVideo=\"1\" format=\"r3\">",
                      mediaRep("hd1080-25.mov"), "        </asset>"},
                     "5000/2500s",
                     {"                        <asset-clip ref=\"r2\" offset=\"0/2500s\" name=\"hd720-25.mov\" "
                      "start=\"0/2500s\" duration=\"2500/2500s\"/>",
                      "                        <asset-clip ref=\"r4\" offset=\"2500/2500s\" name=\"hd1080-25.mov\" "
                      "start=\"1300/2500s\" duration=\"2500/2500s\"/>"}));
}

TEST(Fcpxml, AudioOnlyTimelineRunsAtThirtyFramesPerSecond) {
  Timeline timeline{"Podcast", {probedCut("mono.wav", 0, 1)}};
  EXPECT_EQ(written(timeline),
            document("Podcast",
                     {"        <format id=\"r1\" frameDuration=\"100/3000s\" width=\"1920\" height=\"1080\"/>",
                      "        <asset id=\"r2\" name=\"mono.wav\" start=\"0s\" duration=\"9000/3000s\" hasAudio=\"1\">",
                      mediaRep("mono.wav"), "        </asset>"},
                     "3000/3000s",
                     {"                        <asset-clip ref=\"r2\" offset=\"0/3000s\" name=\"mono.wav\" "
                      "start=\"0/3000s\" duration=\"3000/3000s\"/>"}));
}

TEST(Fcpxml, StartTimecodeMovesAssetAndClipStarts) {
  Timeline timeline{"Timecode", {probedCut("timecode-25.mov", 2, 3)}};
  const std::string text = written(timeline);
  EXPECT_NE(text.find("<asset id=\"r2\" name=\"timecode-25.mov\" start=\"9000000/2500s\" duration=\"25000/2500s\" "
                      "hasVideo=\"1\" hasAudio=\"1\" format=\"r1\">"),
            std::string::npos)
      << text;
  // (90000 + 50) frames of 100/2500 s.
  EXPECT_NE(text.find("<asset-clip ref=\"r2\" offset=\"0/2500s\" name=\"timecode-25.mov\" start=\"9005000/2500s\" "
                      "duration=\"2500/2500s\"/>"),
            std::string::npos)
      << text;
}

TEST(Fcpxml, VariableRateRecordingKeepsItsOwnGridForTheAsset) {
  Cut variable = probedCut("variable-30-120.mp4", 0, 1);
  ASSERT_EQ(variable.video->probedFrameRates.reported.rawValue, "120/1");
  Timeline timeline{"Mixed", {probedCut("plain-2997.mov", 0, 1), variable}};
  const auto assetFrames = static_cast<std::int64_t>(std::round(variable.sourceDurationSeconds * 120));
  EXPECT_EQ(written(timeline),
            document("Mixed",
                     {"        <format id=\"r1\" frameDuration=\"1001/30000s\" width=\"160\" height=\"90\"/>",
                      "        <format id=\"r3\" frameDuration=\"1/120s\" width=\"160\" height=\"90\"/>",
                      "        <asset id=\"r2\" name=\"plain-2997.mov\" start=\"0s\" duration=\"90090/30000s\" "
                      "hasVideo=\"1\" hasAudio=\"1\" format=\"r1\">",
                      mediaRep("plain-2997.mov"), "        </asset>",
                      "        <asset id=\"r4\" name=\"variable-30-120.mp4\" start=\"0s\" duration=\"" +
                          formatInteger(assetFrames) + "/120s\" hasVideo=\"1\" format=\"r3\">",
                      mediaRep("variable-30-120.mp4"), "        </asset>"},
                     "60060/30000s",
                     {"                        <asset-clip ref=\"r2\" offset=\"0/30000s\" name=\"plain-2997.mov\" "
                      "start=\"0/30000s\" duration=\"30030/30000s\"/>",
                      "                        <asset-clip ref=\"r4\" offset=\"30030/30000s\" "
                      "name=\"variable-30-120.mp4\" start=\"0/30000s\" duration=\"30030/30000s\"/>"}));
}

TEST(Fcpxml, EscapesNamesAndRefusesControlCharacters) {
  dedava::testing::ScratchFolder scratch("fcpxml");
  auto file = copied(scratch, "mono.wav", "", "Tom & Jerry's (take #1) é.wav");
  Cut cut = probedCut(file, "Tom & Jerry <1>", 0, 1);
  const std::string text = written(Timeline{"Q&A", {cut}});
  for (const char* expected : {"name=\"Tom &amp; Jerry&apos;s (take #1) é.wav\"",
                               "Tom%20&amp;%20Jerry&apos;s%20(take%20%231)%20%C3%A9.wav\"/>",
                               "name=\"Tom &amp; Jerry &lt;1&gt;\"", "<event name=\"Q&amp;A\">"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  cut.displayName = "Bell\x07";
  EXPECT_EQ(thrown([&] { fcpxml(Timeline{"Q&A", {cut}}); }), HandoffError::textNotRepresentableInXML("Bell\x07"));
  EXPECT_EQ(thrown([&] {
              fcpxml(Timeline{"Tab\x0b", {probedCut(file, "Fine", 0, 1)}});
            }),
            HandoffError::textNotRepresentableInXML("Tab\x0b"));
  EXPECT_EQ(thrown([] { fcpxml(Timeline{"Empty", {}}); }), HandoffError::emptyTimeline());
}

}  // namespace
}  // namespace dedava::TimelineHandoff
