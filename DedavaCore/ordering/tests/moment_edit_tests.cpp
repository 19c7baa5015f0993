// The per-clip edit record: its stored form with the version gate and the
// finite-trim rule, the reframing shape it asks for, framing moved onto the
// clip's clock, and snapshot equality.
#include "foundation/json_codec.h"
#include "ordering/moment_edit.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace dedava {
namespace {

using Aspect = ExportPreset::Aspect;
using Choice = DezuzaMomentFrameChoice;
using Preset = ExportPreset::ID;

// Every field gets a value that can be told apart after a round trip. One override is timed at
// 20.0, inside the 12.5 to 40.25 trim, and the other has no time, which the framing test relies
// on.
DezuzaMomentEdit sampleEdit() {
  ReframeOverride timed{20.0, ReframeOverride::Layout::split, {FrameRect(0, 0, 0.5, 1), FrameRect(0.5, 0, 0.5, 1)}};
  ReframeOverride whole{std::nullopt, ReframeOverride::Layout::fit, {FrameRect(0.1, 0.2, 0.5, 0.5)}};
  DezuzaCaptionWordEdit word{.segmentID = 7, .wordIndex = 2, .originalText = "teh", .replacement = "the"};
  return DezuzaMomentEdit::make(12.5, 40.25, {word}, Preset::x, Choice::square11, true, CaptionStyle::ID::neonBurst,
                                {timed, whole});
}

// Gives "path: message" for a refused record and "read" for an accepted one, so a case that
// wrongly decodes shows up as a plain text mismatch. Other exception types pass through and fail
// the test.
std::string decodeFailure(const Json& json) {
  try {
    decodeJson<DezuzaMomentEdit>(json, JsonPath());
    return "read";
  } catch (const JsonDecodeError& error) {
    return error.path() + ": " + error.what();
  }
}

TEST(DezuzaMomentEdit, WritesAllNineKeysAndReadsThemBack) {
  const DezuzaMomentEdit edit = sampleEdit();
  EXPECT_EQ(edit.schemaVersion, 1);
  const Json json = edit.toJson();
  // The exact count catches a key that is added to or dropped from the stored form without a
  // decision about the schema version.
  EXPECT_EQ(json.size(), 9u);
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["exportPresetID"], "x");
  EXPECT_EQ(json["frameChoice"], "square11");
  EXPECT_EQ(json["captionStyleID"], "neonBurst");
  EXPECT_EQ(json["captionWordEdits"][0]["replacement"], "the");
  EXPECT_EQ(json["framing"].size(), 2u);
  EXPECT_EQ(decodeJson<DezuzaMomentEdit>(parseJson(dumpJsonCompact(json))), edit);

  // Unknown keys are ignored on reading, so an extra one neither fails the decode nor affects
  // equality.
  Json extra = json;
  extra["notes"] = "kept aside";
  EXPECT_EQ(decodeJson<DezuzaMomentEdit>(extra), edit);
}

TEST(DezuzaMomentEdit, MissingOrNullFramingReadsAsNoOverrides) {
  // Covers both ways the list can be absent: first the key is erased, then it is present but null.
  for (const bool asNull : {false, true}) {
    Json json = sampleEdit().toJson();
    if (asNull) json["framing"] = nullptr;
    else json.erase("framing");
    const auto edit = decodeJson<DezuzaMomentEdit>(json);
    EXPECT_TRUE(edit.framing.empty()) << asNull;
    // Writing such a record again gives an empty array, so the absent form doesn't persist after a
    // save.
    EXPECT_EQ(edit.toJson()["framing"], Json::array()) << asNull;
  }
}

// Breaks a valid record in one way per case and checks which key the error names. The wording is
// compared as well, so changing a decoder message means changing this table.
TEST(DezuzaMomentEdit, RefusedRecordsNameTheirKey) {
  const Json valid = sampleEdit().toJson();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string failure;
  };
  // The version must be judged before any other key: with version 2 and a textual trimStart, the
  // version error has to win. A trim that isn't finite is reported under trimEnd even when
  // trimStart holds the infinity.
  const std::vector<Case> cases = {
      {"newer version", [](Json& j) { j["schemaVersion"] = 2; },
       "schemaVersion: Unsupported moment edit schema version 2."},
      {"older version", [](Json& j) { j["schemaVersion"] = 0; },
       "schemaVersion: Unsupported moment edit schema version 0."},
      {"version before a broken key", [](Json& j) { j["schemaVersion"] = 2; j["trimStart"] = "soon"; },
       "schemaVersion: Unsupported moment edit schema version 2."},
      {"no version", [](Json& j) { j.erase("schemaVersion"); },
       "schemaVersion: The value at \"schemaVersion\" is missing."},
      {"infinite start", [=](Json& j) { j["trimStart"] = infinity; }, "trimEnd: Moment edit trim is not finite."},
      {"infinite end", [=](Json& j) { j["trimEnd"] = -infinity; }, "trimEnd: Moment edit trim is not finite."},
      {"unknown preset", [](Json& j) { j["exportPresetID"] = "tiktok"; },
       "exportPresetID: The value at \"exportPresetID\" names no known case (\"tiktok\")."},
      {"unknown frame choice", [](Json& j) { j["frameChoice"] = "portrait916"; },
       "frameChoice: The value at \"frameChoice\" names no known case (\"portrait916\")."},
      {"unknown style", [](Json& j) { j["captionStyleID"] = "plain"; },
       "captionStyleID: The value at \"captionStyleID\" names no known case (\"plain\")."},
      {"no word edits", [](Json& j) { j.erase("captionWordEdits"); },
       "captionWordEdits: The value at \"captionWordEdits\" is missing."},
      {"malformed word edit", [](Json& j) { j["captionWordEdits"][0].erase("wordIndex"); },
       "captionWordEdits[0].wordIndex: The value at \"captionWordEdits[0].wordIndex\" is missing."},
      {"burn flag as text", [](Json& j) { j["burnCaptions"] = "yes"; }, "burnCaptions"},
      {"framing not a list", [](Json& j) { j["framing"] = "none"; }, "framing"},
  };
  for (const Case& test : cases) {
    // Each case starts from a fresh copy, so one change can't leak into the next.
    Json json = valid;
    test.change(json);
    const std::string failure = decodeFailure(json);
    // Compares only as many characters as the expected text has. The last two cases therefore pin
    // just the key, as "burnCaptions" and "framing", and leave the rest of the message open.
    EXPECT_EQ(failure.substr(0, test.failure.size()), test.failure) << test.name << ": " << failure;
  }
}

TEST(DezuzaMomentEdit, PlayableTrim) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Playable means the start is strictly before the end: 5 to 7 passes, 5 to 5 and 7 to 5 don't. A
  // NaN start fails too, since a comparison with NaN is false.
  const std::vector<std::tuple<double, double, bool>> cases = {{5, 7, true}, {5, 5, false}, {7, 5, false},
                                                               {nan, 7, false}};
  for (const auto& [start, end, playable] : cases) {
    DezuzaMomentEdit edit = sampleEdit();
    edit.trimStart = start;
    edit.trimEnd = end;
    EXPECT_EQ(edit.hasPlayableTrim(), playable) << start << " " << end;
  }
  // An empty trim is still a readable record. Decoding refuses only values that aren't finite, and
  // whoever plays the clip has to ask hasPlayableTrim.
  Json equal = sampleEdit().toJson();
  equal["trimStart"] = 5;
  equal["trimEnd"] = 5;
  EXPECT_FALSE(decodeJson<DezuzaMomentEdit>(equal).hasPlayableTrim());
}

TEST(DezuzaMomentEdit, ReframeAspectFollowsPresetAndFrameChoice) {
  // Covers both frame choices for each of the four presets listed. Vertical gives portrait
  // whatever the choice, and x turns square only when square11 is chosen. The remaining pairs give
  // no aspect, which means no reframing is asked for.
  const std::vector<std::tuple<Preset, Choice, std::optional<Aspect>>> cases = {
      {Preset::vertical, Choice::source, Aspect::portrait916}, {Preset::vertical, Choice::square11, Aspect::portrait916},
      {Preset::x, Choice::square11, Aspect::square11},         {Preset::x, Choice::source, std::nullopt},
      {Preset::youtube, Choice::square11, std::nullopt},       {Preset::youtube, Choice::source, std::nullopt},
      {Preset::source, Choice::square11, std::nullopt},        {Preset::source, Choice::source, std::nullopt},
  };
  for (const auto& [preset, choice, aspect] : cases) {
    DezuzaMomentEdit edit = sampleEdit();
    edit.exportPresetID = preset;
    edit.frameChoice = choice;
    EXPECT_EQ(edit.reframeAspect(), aspect) << enumName(preset) << " " << enumName(choice);
  }
}

TEST(DezuzaMomentEdit, FramingMovesOntoTheClipsClock) {
  const DezuzaMomentEdit edit = sampleEdit();
  // The argument is the clip's start on the recording's clock and is subtracted from each timed
  // override: 20.0 - 12.5 = 7.5. Layout and regions stay as they were.
  const auto moved = edit.framingInClipStartingAt(12.5);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].time, std::optional<double>(7.5));
  EXPECT_EQ(moved[0].layout, edit.framing[0].layout);
  EXPECT_EQ(moved[0].regions, edit.framing[0].regions);
  EXPECT_EQ(moved[1], edit.framing[1]);  // untimed, unchanged
  // The shift works on a copy; the edit itself keeps recording times, so calling it twice doesn't
  // shift twice.
  EXPECT_EQ(edit.framing[0].time, std::optional<double>(20.0));

  DezuzaMomentEdit bare = edit;
  bare.framing.clear();
  EXPECT_TRUE(bare.framingInClipStartingAt(12.5).empty());
}

TEST(DezuzaMomentEdit, FrameChoiceTextsAndSnapshotEquality) {
  EXPECT_EQ(enumName(Choice::source), "source");
  EXPECT_EQ(enumName(Choice::square11), "square11");
  EXPECT_EQ(enumFromName<Choice>("square11"), Choice::square11);
  // Names are matched with case, the same strictness the stored form depends on.
  EXPECT_FALSE(enumFromName<Choice>("Square11"));

  const Uuid clip = Uuid::random();
  const DezuzaMomentEditSnapshot first{clip, 3, sampleEdit()};
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into several macro arguments.
  EXPECT_EQ(first, (DezuzaMomentEditSnapshot{clip, 3, sampleEdit()}));
  EXPECT_NE(first, (DezuzaMomentEditSnapshot{clip, 4, sampleEdit()}));
  DezuzaMomentEdit retrimmed = sampleEdit();
  // Clip and number match here, so only the edit's content can make the snapshots differ.
  retrimmed.trimEnd += 1;
  EXPECT_NE(first, (DezuzaMomentEditSnapshot{clip, 3, retrimmed}));
}

}  // namespace
}  // namespace dedava
