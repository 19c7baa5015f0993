/*
 * Builds provenance notes from fixed inputs and checks what reaches the disk: the full text once,
 * then the key set, the trim flag and the outcome of failed writes. The small builders at the top
 * supply a moment, a reframe plan and a finish, and the golden text repeats their values after the
 * note has rounded, cut or escaped them. A change to a builder therefore needs the matching change
 * in the golden text. Notes are written into a scratch folder made afresh by each test that
 * writes.
 */
#include "clipexport/dezuza_export_provenance.h"
#include "foundation/json_codec.h"

#include "foundation/durable_file.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Reframe = DezuzaExportProvenance::Reframe;

// 2025-03-01T09:30:00.750Z
const TimePoint fixedClock = TimePoint(std::chrono::seconds(1740821400)) + std::chrono::milliseconds(750);

// The ids are random on each call, which the golden comparison can bear only because the note
// holds no id. The slash and the inner quotes are there to exercise JSON escaping. The shown title
// differs from the candidate's, so the golden "Found title" proves which of the two is recorded.
DezuzaMoment clip(std::optional<ClipCandidate::Category> category, std::optional<std::string> title) {
  DezuzaMoment moment;
  moment.sourceAssetID = Uuid::random();
  moment.candidate = ClipCandidate::llm(Uuid::random(), 12.5, 40.25, category, "Names the band AC/DC", "\"We rock\"",
                                        std::move(title));
  moment.displayTitle = "Shown title";
  return moment;
}

// Sizes and positions are in source pixels; a keyframe is a time, then x, then y.
ReframePlan::Window window(int width, int height, std::vector<ReframePlan::Keyframe> keyframes) {
  return {width, height, std::move(keyframes)};
}

// Two fill shots (the first pans) and one split shot, 1920x1080 into 1080x1920.
ReframePlan samplePlan() {
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  // The fraction shows that sizes are cut, not rounded: 1080.9 must be written as 1080.
  plan.outputSize = {1080.9, 1920};
  plan.sampledFrames = 40;
  plan.failedFrames = 2;
  // The times 0.0625 and 2.0625 are exact in binary and lie halfway between two thousandths, so
  // they pin halves rounding up, to 0.063 and 2.063; rounding to even would give 0.062 and 2.062.
  plan.shots = {
      {0.0625, 2.0625, ReframePlan::Layout::fill(window(608, 1080, {{0.0625, 0, 0}, {2.0625, 1312, 0}})),
       ReframePlan::Kind::fill, false},
      {2.0625, 4.0, ReframePlan::Layout::fill(window(608, 1080, {{0, 960, 0}})), ReframePlan::Kind::fill, true},
      {4.0, 6.5,
       ReframePlan::Layout::stack(
           {{0.5, window(960, 540, {{0, 0, 0}}), false}, {0.5, window(960, 540, {{0, 960, 540}}), false}}),
       ReframePlan::Kind::split, false},
  };
  return plan;
}

// The values are exact in binary, so they print in few digits. The order is measured loudness,
// true peak, gain, then whether the gain was limited.
FFmpegTool::ClipFinish finish() {
  FFmpegTool::ClipFinish done;
  done.loudness = LoudnessAdjustment{-20.5, -3.25, 6.5, true};
  done.toneMapped = HDRToneMap::hlg;
  return done;
}

// Keys are sorted, slashes escaped and no newline ends the text. A region is x, y, width and
// height as shares of the source, to three decimals. The panning shot gets one region midway along
// its path: (0 + 1312) / 2 = 656, and 656 / 1920 gives 0.342, while the width 608 / 1920 gives
// 0.317. The clock's 750 milliseconds are dropped, not rounded up to the next second.
const char* const goldenNote = R"json({
  "captionEditedWordCount" : 3,
  "captionsBurned" : true,
  "category" : "story",
  "exportedAt" : "2025-03-01T09:30:00Z",
  "exportedEnd" : 40,
  "exportedStart" : 12.5,
  "generator" : "Zareve Veduri flow",
  "loudness" : {
    "gainDB" : 6.5,
    "limited" : true,
    "measuredLUFS" : -20.5,
    "measuredTruePeakDBTP" : -3.25
  },
  "momentTitle" : "Found title",
  "originalEnd" : 40.25,
  "originalStart" : 12.5,
  "preset" : "vertical",
  "quote" : "\"We rock\"",
  "reason" : "Names the band AC\/DC",
  "reframe" : {
    "failedFrames" : 2,
    "mode" : "shotByShot",
    "outputHeight" : 1920,
    "outputWidth" : 1080,
    "plan" : [
      {
        "end" : 2.063,
        "kind" : "fill",
        "manual" : false,
        "regions" : [
          [
            0.342,
            0,
            0.317,
            1
          ]
        ],
        "start" : 0.063
      },
      {
        "end" : 4,
        "kind" : "fill",
        "manual" : true,
        "regions" : [
          [
            0.5,
            0,
            0.317,
            1
          ]
        ],
        "start" : 2.063
      },
      {
        "end" : 6.5,
        "kind" : "split",
        "manual" : false,
        "regions" : [
          [
            0,
            0,
            0.5,
            0.5
          ],
          [
            0.5,
            0.5,
            0.5,
            0.5
          ]
        ],
        "start" : 4
      }
    ],
    "sampledFrames" : 40,
    "shots" : {
      "fill" : 2,
      "split" : 1
    }
  },
  "sourceFileName" : "Band\/Interview.mov",
  "toneMappedFrom" : "HLG",
  "userTrimmed" : true
})json";

TEST(ExportProvenanceTests, WritesTheGoldenNote) {
  const DezuzaExportProvenance note(clip(ClipCandidate::Category::story, "Found title"), 12.5, 40.0, 12.5, 40.25, true,
                                    "Band/Interview.mov", "vertical", Reframe(samplePlan()), 3, finish(), fixedClock);
  dedava::testing::ScratchFolder folder("provenance");
  const fs::path file = folder.path() / "clip.provenance.json";
  note.write(file);
  EXPECT_EQ(dedava::testing::fileContents(file), goldenNote);
}

// Takes the names at the top level only; keys inside nested objects and all values go unchecked.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// A missing category, title, reframe, loudness or tone mapping loses its key altogether, even
// though the moment still has a shown title. False and zero are real answers, so "captionsBurned",
// "userTrimmed" and "captionEditedWordCount" stay.
TEST(ExportProvenanceTests, LeavesOutWhatIsAbsentAndNeverWritesNull) {
  const DezuzaExportProvenance note(clip(std::nullopt, std::nullopt), 12.5, 40.25, 12.5, 40.25, false, "talk.mov",
                                    "source", std::nullopt, 0, FFmpegTool::ClipFinish{}, fixedClock);
  dedava::testing::ScratchFolder folder("provenance");
  note.write(folder.path() / "clip.provenance.json");
  const std::string written = dedava::testing::fileContents(folder.path() / "clip.provenance.json");
  EXPECT_EQ(written.find("null"), std::string::npos) << written;
  EXPECT_EQ(keysOf(parseJson(written)),
            (std::set<std::string>{"captionEditedWordCount", "captionsBurned", "exportedAt", "exportedEnd",
                                   "exportedStart", "generator", "originalEnd", "originalStart", "preset", "quote",
                                   "reason", "sourceFileName", "userTrimmed"}));

  // Without a plan there are no shots or frame counts to tell of, so just the mode and the size
  // are written.
  const Reframe canvas(1080, 1920, Reframe::Mode::captionCanvas);
  EXPECT_EQ(canvas.toJson(), parseJson(R"({"mode": "captionCanvas", "outputHeight": 1920, "outputWidth": 1080})"));

  // A plan with no shots is still a plan: its list and its shot counts are written empty, and no
  // kind is listed with a zero.
  ReframePlan empty;
  empty.outputSize = {1080, 1080};
  empty.sampledFrames = 12;
  EXPECT_EQ(Reframe(empty).toJson(), parseJson(R"({"failedFrames": 0, "mode": "shotByShot", "outputHeight": 1080,
                                                   "outputWidth": 1080, "plan": [], "sampledFrames": 12, "shots": {}})"));
  // A size that is not a number has no integer value, so the constructor must refuse it. The
  // braces matter below: with parentheses the statement would declare a new variable called empty.
  empty.outputSize = {std::nan(""), 1080};
  EXPECT_THROW(Reframe{empty}, std::invalid_argument);
}

// The limit itself does not count as a trim: a start moved from 0 to 0.001 is untouched, 0.0011 is
// trimmed. Either edge is enough, and the end counts whether it moves in or out.
TEST(ExportProvenanceTests, ATrimIsAnEdgeMovedByMoreThanAMillisecond) {
  struct Case {
    double exportedStart;
    double exportedEnd;
    bool trimmed;
  };
  // Ends at 10 s, where 10.001 lies within a millisecond of 10 in binary too.
  const std::vector<Case> cases{{0.001, 10, false}, {0.0011, 10, true}, {0, 10.001, false}, {0, 10.0011, true},
                                {0, 9.999, false},  {0, 9.9989, true},  {0, 10, false}};
  for (const auto& c : cases) {
    const DezuzaExportProvenance note(clip(std::nullopt, std::nullopt), c.exportedStart, c.exportedEnd, 0, 10, false,
                                      "talk.mov", "youtube", std::nullopt, 0, std::nullopt, fixedClock);
    EXPECT_EQ(note.userTrimmed, c.trimmed) << c.exportedStart << " " << c.exportedEnd;
    EXPECT_EQ(note.toJson().at("exportedStart"), c.exportedStart);  // written with every digit
  }
}

TEST(ExportProvenanceTests, AFailedWriteLeavesNothingAtTheTarget) {
  dedava::testing::ScratchFolder folder("provenance");
  // The constructor accepts a start that is not a number; the error comes only when the note is
  // encoded in write. The folder must then be empty, so not even a partial or temporary file may
  // remain.
  DezuzaExportProvenance broken(clip(std::nullopt, std::nullopt), std::nan(""), 30, 0, 30, false, "talk.mov", "x",
                                std::nullopt, 0, std::nullopt, fixedClock);
  EXPECT_THROW(broken.write(folder.path() / "nan.provenance.json"), JsonEncodeError);
  EXPECT_TRUE(fs::is_empty(folder.path()));

  const DezuzaExportProvenance note(clip(std::nullopt, std::nullopt), 0, 30, 0, 30, false, "talk.mov", "x",
                                    std::nullopt, 0, std::nullopt, fixedClock);
  // The parent folder does not exist, and write must fail instead of creating it.
  const fs::path removed = folder.path() / "Removed";
  EXPECT_THROW(note.write(removed / "clip.provenance.json"), DurableFileError);
  EXPECT_FALSE(fs::exists(removed));
}

}  // namespace
}  // namespace dedava::dezuza
