/*
 * Pins the provenance record written beside an exported timeline: how a cut is built from a clip
 * candidate, the exact JSON text, and what reading that text back accepts. The helpers supply
 * candidates with fixed quote and reason texts and a fixed export time, so the encoded form stays
 * the same from run to run. Each test builds its own record or clip and shares no state with the
 * others.
 */
#include "foundation/json_codec.h"
#include "timelineexport/timeline_provenance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using Provenance = DezuzaTimelineExportProvenance;

// The slash in the quote matters to the golden text below, where it has to appear escaped. The id
// is random, which is harmless because a cut's JSON does not carry it.
ClipCandidate candidate(double start, double end, std::optional<ClipCandidate::Category> category,
                        std::optional<std::string> title) {
  return ClipCandidate::llm(Uuid::random(), start, end, category, "A turn in the story", "We left at dawn/dusk",
                            std::move(title));
}

TimePoint fixedClock() { return *parseIso8601("2025-05-01T09:30:00Z"); }

TEST(TimelineProvenance, TrimmedOnlyWhenAnEdgeMovesMoreThanAMillisecond) {
  struct Case {
    double exportedStart;
    double exportedEnd;
    bool trimmed;
  };
  // The rows sit on both sides of the limit: 10 to 10.0005 is a move of 0.5 ms and stays
  // untrimmed, while 10.01 is 10 ms and counts. The last row widens the clip by half a second at
  // each end, which counts as trimmed too.
  const std::vector<Case> cases{
      {10, 20, false}, {10.0005, 19.9995, false}, {10.01, 20, true}, {10, 19.99, true}, {9.5, 20.5, true}};
  auto clip = candidate(10, 20, ClipCandidate::Category::story, "Dawn");
  for (const auto& c : cases) {
    auto cut = Provenance::Cut::make(clip, "talk.mov", c.exportedStart, c.exportedEnd);
    EXPECT_EQ(cut.userTrimmed, c.trimmed) << c.exportedStart << " " << c.exportedEnd;
    // The original edge stays the candidate's own, whatever range was exported.
    EXPECT_EQ(cut.originalStart, 10);
    EXPECT_EQ(cut.exportedEnd, c.exportedEnd);
  }
  auto cut = Provenance::Cut::make(clip, "talk.mov", 10, 20);
  EXPECT_EQ(cut.momentTitle, "Dawn");
  EXPECT_EQ(cut.category, "story");
  EXPECT_EQ(cut.sourceFileName, "talk.mov");
}

TEST(TimelineProvenance, SidecarMatchesItsFileFormByteForByte) {
  Provenance record;
  record.exportedAt = fixedClock();
  record.timelineName = "Talk/Q&A";
  record.fcpxmlFileName = "Talk.fcpxml";
  record.xmlLeftOutReason = "The Premiere XML cannot hold 12.5 fps.";
  record.edlLeftOutReason = "The EDL cannot hold 12.5 fps.";
  record.timelineFPS = 30;
  record.timelineRateSource = "audio-only timeline \u2014 declared 30 fps convention";
  record.timelineTimebase = {.chosenTimelineFPS = 30,
                             .chosenFrameDuration = "100/3000s",
                             .timelineRateConformed = false,
                             .policy = "declared 30 fps audio-only timeline convention"};
  // With no category and no title, neither key may appear in the JSON. The end moves from 4.25 to
  // 4, a change of 250 ms, so userTrimmed comes out true.
  record.cuts = {Provenance::Cut::make(candidate(1.5, 4.25, std::nullopt, std::nullopt), "mono.wav", 1.5, 4)};

  // Fixes alphabetical keys, two-space indents, a space before each colon, escaped slashes and
  // whole numbers without a decimal point. The ampersand and the dash stay unescaped, unset names
  // are left out, and no newline follows the last brace.
  const std::string golden =
      "{\n"
      "  \"cuts\" : [\n"
      "    {\n"
      "      \"exportedEnd\" : 4,\n"
      "      \"exportedStart\" : 1.5,\n"
      "      \"originalEnd\" : 4.25,\n"
      "      \"originalStart\" : 1.5,\n"
      "      \"quote\" : \"We left at dawn\\/dusk\",\n"
      "      \"reason\" : \"A turn in the story\",\n"
      "      \"sourceFileName\" : \"mono.wav\",\n"
      "      \"userTrimmed\" : true\n"
      "    }\n"
      "  ],\n"
      "  \"edlDropFrame\" : false,\n"
      "  \"edlLeftOutReason\" : \"The EDL cannot hold 12.5 fps.\",\n"
      "  \"exportedAt\" : \"2025-05-01T09:30:00Z\",\n"
      "  \"fcpxmlFileName\" : \"Talk.fcpxml\",\n"
      "  \"generator\" : \"Zareve Veduri flow\",\n"
      "  \"timelineFPS\" : 30,\n"
      "  \"timelineName\" : \"Talk\\/Q&A\",\n"
      "  \"timelineRateSource\" : \"audio-only timeline \u2014 declared 30 fps convention\",\n"
      "  \"timelineTimebase\" : {\n"
      "    \"chosenFrameDuration\" : \"100\\/3000s\",\n"
      "    \"chosenTimelineFPS\" : 30,\n"
      "    \"policy\" : \"declared 30 fps audio-only timeline convention\",\n"
      "    \"timelineRateConformed\" : false\n"
      "  },\n"
      "  \"xmlLeftOutReason\" : \"The Premiere XML cannot hold 12.5 fps.\"\n"
      "}";
  EXPECT_EQ(record.jsonData(), golden);
  EXPECT_EQ(decodeJson<Provenance>(parseJson(golden)), record);
}

TEST(TimelineProvenance, WrittenFilesAndReadingRules) {
  Provenance record;
  record.exportedAt = fixedClock();
  record.timelineName = "Talk";
  record.fcpxmlFileName = "Talk.fcpxml";
  record.xmlFileName = "Talk.xml";
  record.edlFileName = "Talk.edl";
  // About 29.97, a repeating decimal, unlike the whole 30 in the golden record.
  record.timelineFPS = 30000.0 / 1001.0;
  record.edlDropFrame = true;
  record.cuts = {Provenance::Cut::make(candidate(0, 3, ClipCandidate::Category::funny, "Joke"), "a.mov", 0, 3)};
  auto json = parseJson(record.jsonData());
  EXPECT_EQ(json["xmlFileName"], "Talk.xml");
  EXPECT_FALSE(json.contains("xmlLeftOutReason"));
  EXPECT_EQ(json["cuts"][0]["category"], "funny");
  EXPECT_EQ(json["cuts"][0]["momentTitle"], "Joke");
  EXPECT_EQ(decodeJson<Provenance>(json), record);

  // Each key is removed from a fresh copy of valid JSON, so the error can only come from that one
  // absence. A missing flag is refused, not read as false.
  for (const char* key : {"generator", "exportedAt", "cuts", "timelineTimebase", "edlDropFrame"}) {
    auto broken = json;
    broken.erase(key);
    EXPECT_THROW(decodeJson<Provenance>(broken), JsonDecodeError) << key;
  }
  auto wrongType = json;
  wrongType["cuts"][0]["userTrimmed"] = "no";
  try {
    decodeJson<Provenance>(wrongType);
    // FAIL leaves the test at once, so this is reached only when decoding accepted a string for a
    // boolean.
    FAIL() << "a text trim flag was read";
  } catch (const JsonDecodeError& error) {
    EXPECT_NE(std::string(error.what()).find("userTrimmed"), std::string::npos) << error.what();
  }

  // JSON has no way to write NaN, so encoding must throw and produce no text.
  record.cuts[0].exportedEnd = std::nan("");
  EXPECT_THROW(record.jsonData(), JsonEncodeError);
}

}  // namespace
}  // namespace dedava
