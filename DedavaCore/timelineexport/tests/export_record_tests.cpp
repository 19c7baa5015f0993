/*
 * Checks how an export record and its rendering settings survive JSON, equality and file listing.
 * The record tests start from one readable stored object or from a default record and change a
 * field at a time. The rendering tests build a clip edit with every setting filled in, reduce it
 * for a preset, and look at what is left, both in the fields and in the written keys.
 */
#include "foundation/json_codec.h"
#include "timelineexport/export_record.h"

#include <gtest/gtest.h>

#include <set>

namespace dedava {
namespace {

const char* const sampleID = "0F8E3C52-9B1D-4C0A-8A57-2D4E6F708192";

// Holds a lower-case id, a null srtPath and an unknown key, and has no rendering, so that one
// successful read covers each of these leniencies. The other tests break a single key of it.
Json storedRecord() {
  return parseJson(R"({
    "id": "0f8e3c52-9b1d-4c0a-8a57-2d4e6f708192",
    "exportedAt": "2025-03-01T09:30:00Z",
    "kind": "clip",
    "mediaPath": "/Clips/talk.mp4",
    "srtPath": null,
    "provenancePath": "/Clips/talk.provenance.json",
    "preset": "vertical",
    "momentTitle": "Opening",
    "sourceName": "talk.mov",
    "exportedStart": 10,
    "exportedEnd": 25.5,
    "somethingNewer": [1, 2]
  })");
}

// Equal arguments give equal corrections, so expected lists can be built by calling this again.
DezuzaCaptionWordEdit fix(std::int64_t segment, std::int64_t word) {
  return {segment, word, "w" + std::to_string(word), "r"};
}

// Style, frame choice and unsorted corrections are set whatever the preset, so a setting absent
// from a rendering was dropped by its constructor and not merely missing here.
DezuzaMomentEdit edit(ExportPreset::ID preset, bool burn) {
  DezuzaMomentEdit made;
  made.exportPresetID = preset;
  made.burnCaptions = burn;
  made.captionStyleID = CaptionStyle::ID::boldBlock;
  made.frameChoice = DezuzaMomentFrameChoice::square11;
  made.captionWordEdits = {fix(2, 5), fix(1, 9), fix(2, 1)};
  return made;
}

std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST(ExportRecordTests, ReadsNullAsAbsentIgnoresUnknownKeysAndWritesIdsUpperCase) {
  const auto record = decodeJson<DezuzaExportRecord>(storedRecord());
  EXPECT_EQ(record.id.text(), sampleID);
  EXPECT_FALSE(record.srtPath.has_value());
  EXPECT_FALSE(record.rendering.has_value());

  const Json written = record.toJson();
  EXPECT_EQ(written.at("id"), sampleID);
  // Neither the null srtPath nor somethingNewer comes back: an absent optional is written as no
  // key at all, not as null.
  EXPECT_EQ(keysOf(written), (std::set<std::string>{"id", "exportedAt", "kind", "mediaPath", "provenancePath", "preset",
                                                    "momentTitle", "sourceName", "exportedStart", "exportedEnd"}));
  EXPECT_EQ(decodeJson<DezuzaExportRecord>(written), record);
}

TEST(ExportRecordTests, RefusesWhatTheHistoryCannotHold) {
  // Each value replaces or adds one key. The number given as text is not converted, and the null
  // mediaPath fails because null reads as absent and this path is required. The last two show that
  // a bad value inside the nested rendering fails the whole record.
  const std::vector<std::pair<std::string, Json>> broken{
      {"exportedAt", "2025-03-01T09:30:00.5Z"},
      {"kind", "audio"},
      {"id", "not-a-uuid"},
      {"momentID", "0F8E3C52"},
      {"exportedStart", "10"},
      {"mediaPath", nullptr},
      {"rendering", parseJson(R"({"burnCaptions": true, "captionStyleID": "comicSans", "captionWordEdits": []})")},
      {"rendering", parseJson(R"({"burnCaptions": true, "frameChoice": "wide", "captionWordEdits": []})")},
  };
  for (const auto& [key, value] : broken) {
    // A fresh copy for each case, so that only the key under test is broken.
    Json stored = storedRecord();
    stored[key] = value;
    EXPECT_THROW(decodeJson<DezuzaExportRecord>(stored), JsonDecodeError) << key << " = " << value.dump();
  }
}

TEST(ExportRecordTests, DropsAFractionOfASecondWhenWritten) {
  DezuzaExportRecord record;
  // 1740821400 s is 2025-03-01T09:30:00Z. The extra 750 ms are cut off in writing, and since dates
  // compare exactly, the record read back differs from the one in memory. Without them the round
  // trip is equal.
  record.exportedAt = TimePoint(std::chrono::seconds(1740821400)) + std::chrono::milliseconds(750);
  EXPECT_EQ(record.toJson().at("exportedAt"), "2025-03-01T09:30:00Z");
  EXPECT_NE(decodeJson<DezuzaExportRecord>(record.toJson()), record);
  record.exportedAt = TimePoint(std::chrono::seconds(1740821400));
  EXPECT_EQ(decodeJson<DezuzaExportRecord>(record.toJson()), record);
}

TEST(ExportRecordTests, ARecordThatIsNotFiniteCannotBeWritten) {
  DezuzaExportRecord record;
  // JSON has no number for NaN, so writing has to fail here and not leave an entry that cannot be
  // read back.
  record.exportedStart = std::nan("");
  EXPECT_THROW(record.toJson(), JsonEncodeError);
}

TEST(ExportRecordTests, ListsItsFilesMediaSubtitlesXmlEdlProvenance) {
  DezuzaExportRecord clip;
  clip.mediaPath = "/A/clip.mp4";
  clip.provenancePath = "/A/clip.provenance.json";
  EXPECT_EQ(clip.outputURLs(), (std::vector<std::filesystem::path>{"/A/clip.mp4", "/A/clip.provenance.json"}));
  clip.srtPath = "/A/clip.srt";
  EXPECT_EQ(clip.outputURLs(),
            (std::vector<std::filesystem::path>{"/A/clip.mp4", "/A/clip.srt", "/A/clip.provenance.json"}));

  DezuzaExportRecord timeline;
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  timeline.mediaPath = "/A/t.fcpxml";
  timeline.edlPath = "/A/t.edl";
  timeline.xmlPath = "/A/t.xml";
  timeline.provenancePath = "/A/t.provenance.json";
  EXPECT_EQ(timeline.outputURLs(),
            (std::vector<std::filesystem::path>{"/A/t.fcpxml", "/A/t.xml", "/A/t.edl", "/A/t.provenance.json"}));

  // Both required paths are empty and still listed, hence two outputs. An empty media path counts
  // as no file, while the temporary folder does count although it is a folder.
  DezuzaExportRecord empty;
  EXPECT_EQ(empty.outputURLs().size(), 2u);
  EXPECT_FALSE(empty.mediaFileExists());
  empty.mediaPath = std::filesystem::temp_directory_path().string();
  EXPECT_TRUE(empty.mediaFileExists());
}

TEST(ExportRecordTests, TextsCompareUnderCanonicalEquivalence) {
  DezuzaExportRecord composed;
  // The same word in two UTF-8 spellings: U+00E9 as one code point, then a plain e followed by the
  // combining accent U+0301. The bytes differ, the texts are equal.
  composed.momentTitle = "Caf\xC3\xA9";
  DezuzaExportRecord decomposed = composed;
  decomposed.momentTitle = "Cafe\xCC\x81";
  EXPECT_EQ(composed, decomposed);
  decomposed.srtPath = "/A/clip.srt";
  EXPECT_NE(composed, decomposed);
}

TEST(ExportRenderingTests, KeepsOnlyTheSettingsThatShowInTheExport) {
  struct Case {
    const char* name;
    ExportPreset::ID preset;
    bool burn;
    std::optional<CaptionStyle::ID> style;
    std::optional<DezuzaMomentFrameChoice> frame;
    std::set<std::string> keys;
  };
  using ID = ExportPreset::ID;
  const auto bold = CaptionStyle::ID::boldBlock;
  const auto square = DezuzaMomentFrameChoice::square11;
  // Vertical keeps the style even unburned, source keeps it only when burned, and only X keeps the
  // frame choice. The keys column checks that a dropped setting leaves no key in the JSON either.
  const std::vector<Case> cases{
      {"youtube unburned", ID::youtube, false, std::nullopt, std::nullopt, {"burnCaptions", "captionWordEdits"}},
      {"vertical unburned", ID::vertical, false, bold, std::nullopt, {"burnCaptions", "captionStyleID", "captionWordEdits"}},
      {"source unburned", ID::source, false, std::nullopt, std::nullopt, {"burnCaptions", "captionWordEdits"}},
      {"source burned", ID::source, true, bold, std::nullopt, {"burnCaptions", "captionStyleID", "captionWordEdits"}},
      {"x unburned", ID::x, false, std::nullopt, square, {"burnCaptions", "frameChoice", "captionWordEdits"}},
  };
  for (const auto& c : cases) {
    const DezuzaExportRendering rendering(edit(c.preset, c.burn));
    EXPECT_EQ(rendering.burnCaptions, c.burn) << c.name;
    EXPECT_EQ(rendering.captionStyleID, c.style) << c.name;
    EXPECT_EQ(rendering.frameChoice, c.frame) << c.name;
    EXPECT_EQ(rendering.captionWordEdits, (std::vector<DezuzaCaptionWordEdit>{fix(1, 9), fix(2, 1), fix(2, 5)})) << c.name;
    EXPECT_EQ(keysOf(rendering.toJson()), c.keys) << c.name;
    EXPECT_EQ(decodeJson<DezuzaExportRendering>(rendering.toJson()), rendering) << c.name;
  }
}

TEST(ExportRenderingTests, TheOrderOfCorrectionsDoesNotMatterButTwoOfOneWordKeepTheirs) {
  auto first = edit(ExportPreset::ID::vertical, true);
  auto second = first;
  // No two of these corrections share a segment and word, so the sort brings both lists to the
  // same order.
  std::reverse(second.captionWordEdits.begin(), second.captionWordEdits.end());
  EXPECT_EQ(DezuzaExportRendering(first), DezuzaExportRendering(second));

  // Both corrections tie on segment 1, word 1, so the stable sort leaves them as given. The two
  // renderings therefore hold x, y and y, x and are unequal.
  first.captionWordEdits = {{1, 1, "a", "x"}, {1, 1, "a", "y"}};
  second.captionWordEdits = {{1, 1, "a", "y"}, {1, 1, "a", "x"}};
  EXPECT_EQ(DezuzaExportRendering(first).captionWordEdits, first.captionWordEdits);
  EXPECT_NE(DezuzaExportRendering(first), DezuzaExportRendering(second));
}

}  // namespace
}  // namespace dedava
