/*
 * Checks the FCPXML writer in two ways. For small timelines the document is run through
 * xmllintProblems and compared with expected text, in full or in the parts that matter. For mixed
 * frame rates, where expected text would be impractical, expectSound reads the elements back with
 * regular expressions and checks references, frame grids and clip bounds in exact fractions. The
 * first way pins wording and rounding, the second the relations that must hold between formats,
 * assets and clips.
 */
#include "handoff/timeline_writers.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <regex>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

// Ends the last line with a break too, as the writer does, so whole documents can be compared.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The lint check is not fatal: the document is returned even when it has problems, and the
// caller's comparison then shows its text as well. Tests whose media files are empty call fcpxml
// directly.
std::string written(const Timeline& timeline) {
  std::string document = fcpxml(timeline);
  EXPECT_EQ(xmllintProblems(document), "");
  return document;
}

// Builds the URL from the recording's actual location, so the expected text does not depend on
// where the fixtures lie.
std::string mediaRep(const std::string& name) {
  return "            <media-rep kind=\"original-media\" src=\"" + fileURLText(recording(name)) + "\"/>";
}

// The document around its resources and clips.
std::string document(const std::string& name, const std::vector<std::string>& resources, const std::string& duration,
                     const std::vector<std::string>& clips) {
  // The name goes in unescaped, as both event and project name, so pass only names that need no
  // escaping. The caller gives complete resource lines, all formats before the assets, and r1 must
  // be the format of the sequence.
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

// Both cuts refer to r2, so the recording is listed once. Times keep the denominator of the frame
// duration and are not reduced: 10 s is 250 frames of 100/2500 s, written 25000/2500s. The second
// clip's offset is the first one's duration.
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

// Ids are given in order of first use, format before asset, so the second recording gets r3 and r4
// although all formats are listed first. Its start at 0.5 s is 12.5 frames and rounds up to 13,
// hence 1300/2500s. The end at 37.5 frames becomes 38, which leaves 25 frames.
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

// Without a video cut there is no rate or picture size to take over, so the sequence falls back to
// 100/3000 s and 1920 by 1080. The asset carries neither hasVideo nor a format, and its length is
// counted on the sequence's grid.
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

// A start timecode of 01:00:00:00 at 25 fps is 90000 frames, 9000000/2500s. Clip starts count from
// the same origin as the asset start, so a clip start without that hour would lie before its
// asset.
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
  // The expected 1/120s format rests on this reported rate, so the test stops here if the fixture
  // was made differently.
  ASSERT_EQ(variable.video->probedFrameRates.reported.rawValue, "120/1");
  Timeline timeline{"Mixed", {probedCut("plain-2997.mov", 0, 1), variable}};
  // The asset length is rounded up to whole frames of its own grid. The small tolerance keeps
  // floating-point noise from adding a frame: a product of 240.0000000001 gives 240, not 241. The
  // clip below uses the sequence's grid instead, where one second becomes 30 frames, 30030/30000s.
  const auto assetFrames = static_cast<std::int64_t>(std::ceil(variable.sourceDurationSeconds * 120 - 0.000001));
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

// ---- structure over mixed rates ---------------------------------------------

// A time of the document, "0s" or "N/Ds".
struct Rational {
  // The default is zero over one, as the formulas below need a denominator other than zero.
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
};

// The first group is unmatched both for "0s" and for text of neither form. The latter is reported
// as a failure and then counts as zero, so the remaining checks still run. A negative time does
// not fit the form either.
Rational rational(const std::string& text) {
  static const std::regex form(R"((\d+)/(\d+)s|0s)");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(text, match, form)) << text;
  if (!match[1].matched) return {0, 1};
  return {std::stoll(match[1]), std::stoll(match[2])};
}

// a <= b, exactly.
bool notAfter(Rational a, Rational b) {
  // Cross-multiplies, which needs positive denominators. The wide type is needed after sum: 600 s
  // in 60000ths on both sides gives products near 7.8e21, beyond the 9.2e18 a 64-bit integer
  // holds.
  return static_cast<__int128>(a.numerator) * b.denominator <= static_cast<__int128>(b.numerator) * a.denominator;
}
// Leaves the result unreduced, 1/2 + 1/3 as 5/6 but 1/4 + 1/4 as 8/16, since notAfter does not
// need lowest terms.
Rational sum(Rational a, Rational b) {
  return {a.numerator * b.denominator + b.numerator * a.denominator, a.denominator * b.denominator};
}
// Whether the time is a whole number of frames of that duration.
bool wholeFrames(Rational time, Rational frame) {
  // Divides time by frame without leaving integers: 1300/2500 over 100/2500 leaves no remainder,
  // being 13 frames, while 1250/2500 would be 12.5 frames and leaves one. The frame's numerator is
  // part of the divisor, so it must not be zero.
  const __int128 frames = static_cast<__int128>(time.numerator) * frame.denominator;
  return frames % (static_cast<__int128>(frame.numerator) * time.denominator) == 0;
}

std::map<std::string, std::string> attributes(const std::string& element) {
  // The raw string needs its own delimiter because the pattern itself contains a closing
  // parenthesis followed by a quote. Values stay as written in the document, with XML escapes such
  // as &amp; not decoded.
  static const std::regex pair(R"re(([a-zA-Z]+)="([^"]*)")re");
  std::map<std::string, std::string> found;
  for (auto it = std::sregex_iterator(element.begin(), element.end(), pair); it != std::sregex_iterator(); ++it) {
    found[(*it)[1]] = (*it)[2];
  }
  return found;
}

std::vector<std::map<std::string, std::string>> elements(const std::string& document, const std::string& name) {
  // The space after the name keeps "asset" from also matching "asset-clip". An element without
  // attributes is not found, and a match ends at the first closing angle bracket, so attribute
  // values must have theirs escaped.
  const std::regex element("<" + name + " [^>]*>");
  std::vector<std::map<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(document.begin(), document.end(), element); it != std::sregex_iterator(); ++it) {
    found.push_back(attributes(it->str()));
  }
  return found;
}

// Every reference resolves, every time is a whole number of frames of its
// grid (clip times and asset starts: the sequence's; an asset's length: its
// format's), and every clip lies inside its asset.
void expectSound(const std::string& document) {
  // The frame duration of each format by its id, collected first because the sequence and the
  // assets refer to it.
  std::map<std::string, Rational> frameDurations;
  for (auto& format : elements(document, "format")) frameDurations[format["id"]] = rational(format["frameDuration"]);
  const auto sequences = elements(document, "sequence");
  // A fatal check leaves only this function, so a caller that loops goes on with its next
  // document.
  ASSERT_EQ(sequences.size(), 1u);
  ASSERT_TRUE(frameDurations.contains(sequences[0].at("format")));
  const Rational frame = frameDurations.at(sequences[0].at("format"));
  struct Asset {
    Rational start, duration;
  };
  std::map<std::string, Asset> assets;
  for (auto& asset : elements(document, "asset")) {
    const Rational start = rational(asset["start"]);
    const Rational duration = rational(asset["duration"]);
    // An audio-only asset names no format and is measured in frames of the sequence.
    const Rational grid = asset.contains("format") ? frameDurations.at(asset["format"]) : frame;
    EXPECT_TRUE(!asset.contains("format") || frameDurations.contains(asset["format"])) << asset["format"];
    EXPECT_TRUE(wholeFrames(start, frame)) << asset["name"] << " start " << asset["start"];
    EXPECT_TRUE(wholeFrames(duration, grid)) << asset["name"] << " duration " << asset["duration"];
    assets[asset["id"]] = {start, duration};
  }
  for (auto& clip : elements(document, "asset-clip")) {
    // Fatal, since the lookup on the next line needs the asset to be there.
    ASSERT_TRUE(assets.contains(clip["ref"])) << clip["ref"];
    const Asset& asset = assets.at(clip["ref"]);
    const Rational start = rational(clip["start"]);
    const Rational duration = rational(clip["duration"]);
    for (const auto& time : {clip["offset"], clip["start"], clip["duration"]}) {
      EXPECT_TRUE(wholeFrames(rational(time), frame)) << clip["name"] << " " << time;
    }
    EXPECT_TRUE(notAfter(asset.start, start)) << clip["name"] << " starts before its asset";
    // Compared as exact fractions, with no tolerance: asset and clip are rounded on different
    // grids, and the asset must still reach the clip's end.
    EXPECT_TRUE(notAfter(sum(start, duration), sum(asset.start, asset.duration)))
        << clip["name"] << " ends at " << clip["start"] << " + " << clip["duration"] << ", past its asset";
  }
}

// A cut of a recording at `file` (which must exist: timelines point at real files).
Cut rateCut(const std::string& rate, const std::filesystem::path& file, double duration, double start, double end) {
  // Rate, length and cut points come from the arguments and not from the media, so an empty file
  // is enough. The cut has both picture and sound, and resetting its video turns it into an
  // audio-only one.
  Cut cut = videoCut(frameRates(rate, rate, "1/90000"));
  cut.mediaURL = file;
  cut.displayName = file.filename().string();
  cut.sourceDurationSeconds = duration;
  cut.startSeconds = start;
  cut.endSeconds = end;
  cut.hasAudio = true;
  return cut;
}

TEST(Fcpxml, AClipToTheEndOfARecordingOnAnotherGridEndsInsideItsAsset) {
  // 10.018 s of 25 fps in a 60 fps timeline: 250.45 frames of its own, 601
  // of the timeline's.
  dedava::testing::ScratchFolder scratch("fcpxml-mixed");
  // The 60 fps cut comes first and so sets the sequence's grid. Rounded to the nearest frame, the
  // 25 fps asset would last 250 frames, 10 s, and the clip of 601/60 s, about 10.017 s, would
  // overrun it. Rounded up to 251 frames it lasts 10.04 s.
  Timeline timeline{"Mixed", {rateCut("60/1", scratch.write("screen.mp4", ""), 30, 0, 2),
                              rateCut("25/1", scratch.write("talk.mp4", ""), 10.018, 0, 10.018)}};
  const std::string document = fcpxml(timeline);
  EXPECT_NE(document.find("name=\"talk.mp4\" start=\"0s\" duration=\"25100/2500s\""), std::string::npos) << document;
  EXPECT_NE(document.find("name=\"talk.mp4\" start=\"0/6000s\" duration=\"60100/6000s\""), std::string::npos)
      << document;
  expectSound(document);
}

TEST(Fcpxml, MixedRateSessionsAreStructurallySound) {
  dedava::testing::ScratchFolder scratch("fcpxml-sessions");
  const std::vector<std::string> rates{"24000/1001", "24/1", "25/1", "30000/1001", "30/1", "50/1", "60000/1001", "60/1"};
  // The fixed seed repeats the same sessions on each run. The distributions are left to the
  // standard library, so another library may draw other sessions.
  std::mt19937 random(2024);
  std::uniform_int_distribution<std::size_t> rate(0, rates.size() - 1);
  std::uniform_int_distribution<int> milliseconds(1000, 600000);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int session = 0; session < 60; ++session) {
    Timeline timeline{"Session " + std::to_string(session), {}};
    // Up to three recordings, each with its own rate and length, some cut more than once.
    struct Recording {
      std::string rate;
      double duration = 0;
      bool sound = false;
    };
    std::map<int, Recording> recordings;
    // Two to five cuts over at most three recordings, so from four cuts on at least one recording
    // is used twice.
    const int cuts = 2 + session % 4;
    for (int index = 0; index < cuts; ++index) {
      const int number = static_cast<int>(unit(random) * 3);
      if (!recordings.contains(number)) {
        // Drawn once per recording, so later cuts of it agree on rate, length and kind. About one
        // in five is audio only, which makes sessions without video possible as well.
        recordings[number] = {rates[rate(random)], milliseconds(random) / 1000.0, unit(random) < 0.2};
      }
      const Recording& source = recordings.at(number);
      // Recordings last at least 1 s, so the start is never negative and at least 0.5 s remains
      // after it.
      const double start = unit(random) * (source.duration - 0.5);
      // Four cuts in ten run to the very end of the recording, where rounding on two grids can
      // push a clip past its asset. The others last at least 0.2 s and stay within the source.
      const double end =
          unit(random) < 0.4 ? source.duration : start + 0.2 + unit(random) * (source.duration - start - 0.2);
      // The name depends only on session and recording number, so repeated cuts point at one file,
      // which is written the first time.
      const std::string name = "s" + std::to_string(session) + "-" + std::to_string(number) + ".mov";
      const std::filesystem::path file = scratch.path() / name;
      if (!std::filesystem::exists(file)) scratch.write(name, "");
      Cut cut = rateCut(source.rate, file, source.duration, start, end);
      if (source.sound) cut.video.reset();
      timeline.cuts.push_back(cut);
    }
    // The checks fail inside expectSound, so the trace is what tells which session was at fault.
    SCOPED_TRACE(timeline.name);
    expectSound(fcpxml(timeline));
  }
}

TEST(Fcpxml, EscapesNamesAndRefusesControlCharacters) {
  dedava::testing::ScratchFolder scratch("fcpxml");
  auto file = copied(scratch, "mono.wav", "", "Tom & Jerry's (take #1) é.wav");
  Cut cut = probedCut(file, "Tom & Jerry <1>", 0, 1);
  const std::string text = written(Timeline{"Q&A", {cut}});
  // The asset takes the file name and the clip the display name. In the URL, percent-encoding
  // comes first and XML escaping second: the space becomes %20, # becomes %23 and é its two UTF-8
  // bytes, while & and the apostrophe pass the first step and are escaped by the second.
  for (const char* expected : {"name=\"Tom &amp; Jerry&apos;s (take #1) é.wav\"",
                               "Tom%20&amp;%20Jerry&apos;s%20(take%20%231)%20%C3%A9.wav\"/>",
                               "name=\"Tom &amp; Jerry &lt;1&gt;\"", "<event name=\"Q&amp;A\">"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // XML 1.0 cannot hold this character even as a numeric reference, so the writer must refuse it
  // and cannot escape it. The error carries the text unchanged, for a clip's name and below for
  // the timeline's name.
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
