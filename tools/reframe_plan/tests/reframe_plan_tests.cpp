// The reframe-plan command on small hand-made analyses, one per road through
// the planner.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "testsupport/address_space_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

// The outcome of one reframe-plan run as the tests read it. runTool replaces the -1 in each run,
// and the error text is the tail of what the program wrote to standard error.
struct Run {
  int status = -1;
  std::string output;
  std::string error;
};

// Only joins the path and does not look whether the file is there, which lets a test name an
// absent one.
std::string fixture(const std::string& name) { return std::string(ZAREVE_REFRAME_FIXTURES) + "/" + name; }

// Runs reframe-plan with its plan and its messages captured apart. boundedMemory also caps the
// child's address space, for input that never ends.
Run runTool(std::vector<std::string> arguments, bool boundedMemory = false) {
  ProcessSpec process;
  process.executable = ZAREVE_REFRAME_PLAN;
  process.arguments = std::move(arguments);
  process.standardOutput.mode = OutputMode::capture;
  process.standardError.mode = OutputMode::capture;
  // Comes after the other fields are set, so that the limit is put on the complete process
  // description.
  if (boundedMemory) process = testing::withAddressSpaceLimit(process, testing::boundedAddressSpace);
  auto result = runProcess(process);
  // Death by a signal becomes 128 plus its number, such as 139 for signal 11, and so differs from
  // the exit codes 0, 1 and 2.
  return Run{result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode, result.standardOutput,
             result.standardErrorTail};
}

// Plans a fixture that is meant to succeed and returns the parsed plan. An empty overrides name
// leaves the option out altogether.
Json planOf(const std::string& analysis, const std::string& size, const std::string& overrides = "") {
  std::vector<std::string> arguments = {fixture(analysis), "--size", size};
  if (!overrides.empty()) arguments.insert(arguments.end(), {"--overrides", fixture(overrides)});
  auto run = runTool(arguments);
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
  // cannot stand in a function that returns Json.
  EXPECT_EQ(run.status, 0) << run.error;
  return parseJson(run.output);
}

// Returns a reference into the plan passed in, so the plan has to outlive it. The tests therefore
// keep each plan in a named variable; a temporary would be gone by the next statement.
const Json& onlyShot(const Json& plan) {
  EXPECT_EQ(plan["shots"].size(), 1u) << dumpJsonPretty(plan);
  return plan["shots"][0];
}

// A rectangle is stored as [[x, y], [width, height]]: corner 0 is the origin and corner 1 the
// size, not the opposite corner. Axis 0 is across and axis 1 down.
double rectValue(const Json& rect, int corner, int axis) { return rect[corner][axis].get<double>(); }

TEST(ReframePlanCommand, FillFollowsAWalkingSubject) {
  auto plan = planOf("fill_subject.json", "1080x1920");
  const auto& shot = onlyShot(plan);
  EXPECT_EQ(shot["kind"], "fill");
  EXPECT_EQ(shot["manual"], false);
  const auto& window = shot["layout"]["fill"];
  // At the full height of 1080, a 1080x1920 output asks for 1080 * 1080 / 1920 = 607.5 pixels
  // across; 606 is the even number below that.
  EXPECT_EQ(window["width"], 606);
  EXPECT_EQ(window["height"], 1080);
  // More than one keyframe means that the window moves; the next check then finds it further right
  // at the end than at the start.
  ASSERT_GT(window["keyframes"].size(), 1u);
  EXPECT_LT(window["keyframes"][0]["x"].get<double>(), window["keyframes"].back()["x"].get<double>());
  EXPECT_EQ(plan["sampledFrames"], 10);
  EXPECT_EQ(plan["sourceSize"], parseJson("[1920, 1080]"));
  EXPECT_EQ(plan["outputSize"], parseJson("[1080, 1920]"));
}

TEST(ReframePlanCommand, ALetterboxedSourceIsPlannedInsideItsPicture) {
  auto boxed = planOf("letterboxed.json", "1080x1920");
  auto inside = planOf("letterboxed_inside.json", "1080x1920");
  const auto& moved = onlyShot(boxed)["layout"]["fill"]["keyframes"];
  const auto& original = onlyShot(inside)["layout"]["fill"]["keyframes"];
  // Both lists are indexed together below, so their lengths must agree first.
  ASSERT_EQ(moved.size(), original.size());
  ASSERT_GT(moved.size(), 1u);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    // The picture starts 240 pixels in from the left of the recording, so each window is that much
    // further right than in the plan without bars. The bars are at the sides, so y stays the same.
    EXPECT_EQ(moved[i]["x"].get<double>(), original[i]["x"].get<double>() + 240) << i;
    EXPECT_EQ(moved[i]["y"], original[i]["y"]) << i;
  }
  // The plan still gives the size of the whole recording, bars included, because its windows are
  // in those coordinates.
  EXPECT_EQ(boxed["sourceSize"], parseJson("[1920, 1080]"));
}

TEST(ReframePlanCommand, ASlideIsShownWholeWithItsObstacles) {
  auto plan = planOf("fit_slide.json", "1080x1920");
  const auto& shot = onlyShot(plan);
  EXPECT_EQ(shot["kind"], "fit");
  // Origin 0, 0 and size 1920 by 1080: the whole source picture, nothing cut away.
  EXPECT_EQ(shot["layout"]["fit"], parseJson("[[0, 0], [1920, 1080]]"));
  const auto& obstacles = plan["captionObstacles"];
  ASSERT_GE(obstacles.size(), 3u);
  // Per sample: the fitted picture, the face with room for the hair, the text.
  EXPECT_EQ(obstacles[0]["picture"], true);
  // Bounds are fractions of the output. At full width the picture is 1080 * 1080 / 1920 = 607.5
  // pixels high, which is 0.31640625 of 1920, and half of the rest, 0.341796875, lies above it.
  // Both fractions are exact in binary, so they can be compared for equality.
  EXPECT_EQ(obstacles[0]["bounds"], parseJson("[[0, 0.341796875], [1, 0.31640625]]"));
  const auto& face = obstacles[1]["bounds"];
  EXPECT_EQ(obstacles[1]["picture"], false);
  EXPECT_NEAR(rectValue(face, 0, 0), 0.4, 1e-9);
  // The face starts 0.13 down the picture and is 0.31 of its height, so both are scaled by the
  // picture's 0.31640625 and the top is moved by its offset: about 0.383. Across, the picture
  // fills the output, so 0.4 and 0.1 need no scaling.
  EXPECT_NEAR(rectValue(face, 0, 1), 0.341796875 + 0.13 * 0.31640625, 1e-9);
  EXPECT_NEAR(rectValue(face, 1, 0), 0.1, 1e-9);
  EXPECT_NEAR(rectValue(face, 1, 1), 0.31 * 0.31640625, 1e-9);
  // Eight samples with three obstacles each make 24.
  EXPECT_EQ(obstacles.size(), 8u * 3u);
}

TEST(ReframePlanCommand, TwoPeopleSplitIntoBands) {
  auto plan = planOf("split_two.json", "1080x1920");
  const auto& shot = onlyShot(plan);
  EXPECT_EQ(shot["kind"], "split");
  const auto& rows = shot["layout"]["stack"];
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["height"], 0.5);
    EXPECT_EQ(row["fitted"], false);
  }
  // The upper band shows the person further to the left in the source.
  EXPECT_LT(rows[0]["window"]["keyframes"][0]["x"].get<double>(), rows[1]["window"]["keyframes"][0]["x"].get<double>());
}

TEST(ReframePlanCommand, AFacecamStacksOverTheContent) {
  auto plan = planOf("facecam_stack.json", "1080x1920");
  const auto& shot = onlyShot(plan);
  EXPECT_EQ(shot["kind"], "stack");
  const auto& rows = shot["layout"]["stack"];
  ASSERT_EQ(rows.size(), 2u);
  // A third has no exact binary form, hence the small tolerance, where the halves of the split are
  // compared exactly.
  EXPECT_NEAR(rows[0]["height"].get<double>(), 1.0 / 3, 1e-12);
  EXPECT_NEAR(rows[1]["height"].get<double>(), 2.0 / 3, 1e-12);
  // The lower band is two thirds of 1920, so 1080 by 1280. At the source's full height that shape
  // is 1080 * 1080 / 1280 = 911.25 wide; 910 is the even number below.
  EXPECT_EQ(rows[1]["window"]["width"], 910);
}

TEST(ReframePlanCommand, OverridesApplyWhereTheOutputAllows) {
  auto vertical = planOf("fill_subject.json", "1080x1920", "overrides_stack.json");
  const auto& manual = onlyShot(vertical);
  // The same analysis without overrides gives a "fill" shot, so "stack" can only come from the
  // override.
  EXPECT_EQ(manual["kind"], "stack");
  EXPECT_EQ(manual["manual"], true);
  // A stack needs a portrait output: on a square one the shot is planned
  // automatically.
  auto squarePlan = planOf("fill_subject.json", "1080x1080", "overrides_stack.json");
  const auto& square = onlyShot(squarePlan);
  EXPECT_EQ(square["manual"], false);
  EXPECT_EQ(square["kind"], "fill");
}

TEST(ReframePlanCommand, SpeakerTurnsFollowTheTalker) {
  auto plan = planOf("speaker_turns.json", "1080x1080");
  ASSERT_EQ(plan["shots"].size(), 2u);
  EXPECT_EQ(plan["shots"][0]["kind"], "fill");
  // The first shot ends where the second starts, with no gap, and the change of speaker at 2 s is
  // also listed as a picture cut.
  EXPECT_EQ(plan["shots"][0]["end"], 2);
  EXPECT_EQ(plan["shots"][1]["start"], 2);
  EXPECT_EQ(plan["pictureCuts"], parseJson("[2]"));
}

TEST(ReframePlanCommand, PictureCutsAndShortShots) {
  auto cuts = planOf("shot_boundaries.json", "1080x1920");
  // Cuts are listed even where the framing carries on: two cuts, yet a single shot up to 12 s.
  EXPECT_EQ(cuts["pictureCuts"], parseJson("[4, 9]"));
  EXPECT_EQ(onlyShot(cuts)["end"], 12);

  auto absorbed = planOf("short_shot.json", "1080x1920");
  EXPECT_EQ(onlyShot(absorbed)["kind"], "fill");
  // The stretch after the cut at 4 lasts 5.2 - 4 = 1.2 s and gets no shot of its own; the one shot
  // runs on to the end, while the cut stays listed.
  EXPECT_EQ(onlyShot(absorbed)["end"], 5.2);
  EXPECT_EQ(absorbed["pictureCuts"], parseJson("[4]"));
}

TEST(ReframePlanCommand, BadInputExitsWithTheReason) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // no_shots.json stands here twice: with a usable size it is read and fails with 1, with 1x1920
  // the size is refused first with 2. Messages about the overrides start their path with
  // "overrides", while those about the analysis start at its own keys.
  const std::vector<Case> cases = {
      {{fixture("unusable_source.json"), "--size", "1080x1920"}, 1, "The recording's picture size can't be reframed."},
      {{fixture("no_shots.json"), "--size", "1080x1920"}, 1, "The clip has no frames to frame."},
      {{fixture("no_shots.json"), "--size", "1x1920"}, 2, "--size takes an output size WxH"},
      {{fixture("no_speakers.json"), "--size", "1080x1920"}, 1, "\"speakers\" is missing"},
      {{fixture("uneven_track.json"), "--size", "1080x1920"}, 1, "\"speakers[0].scores\""},
      {{fixture("fill_subject.json"), "--size", "1080x1920", "--overrides", fixture("overrides_crop.json")},
       1,
       "\"overrides[0].layout\""},
      {{fixture("absent.json"), "--size", "1080x1920"}, 2, "absent.json\" does not exist"},
      {{fixture("fill_subject.json")}, 2, "--size WxH"},
      {{fixture("fill_subject.json"), "--size", "tall"}, 2, "--size takes an output size WxH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = runTool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
    // The plan is printed only once it is complete, so a failure leaves standard output empty.
    EXPECT_TRUE(run.output.empty());
  }
}

// An output size that cannot be planned for is the command line's fault:
// refused before the analysis is read, naming --size and what it takes.
TEST(ReframePlanCommand, RefusesAnOutputSizeBeforeReadingTheAnalysis) {
  // Covers each way a size can fail: a side below 2 pixels, a negative one, one that is not
  // finite, and a missing height.
  for (const char* size : {"0x0", "1x1", "-1080x1920", "1080x1", "nanx1920", "1080xinf", "1080x"}) {
    SCOPED_TRACE(size);
    auto run = runTool({fixture("fill_subject.json"), "--size", size});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.error.find("reframe-plan: --size takes an output size WxH with a width and height of 2 pixels or "
                             "more, such as 1080x1920, not \"" +
                             std::string(size) + "\".\n"),
              std::string::npos)
        << run.error;
    EXPECT_TRUE(run.output.empty());
  }
  // The smallest size that is planned for.
  auto smallest = runTool({fixture("fill_subject.json"), "--size", "2x2"});
  // The limit itself is allowed, since a side has to be 2 or more.
  EXPECT_EQ(smallest.status, 0) << smallest.error;
  EXPECT_EQ(parseJson(smallest.output)["outputSize"], parseJson("[2, 2]"));
}

// An analysis or overrides that never end (/dev/zero, as a FIFO could) are
// read only up to what such a file holds, and refused naming the argument.
TEST(ReframePlanCommand, AnEndlessInputIsReadOnlyUpToWhatItsFileHolds) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;
  };
  // The limits count in decimal megabytes, 64 * 1000 * 1000 and 16 * 1000 * 1000 bytes. In the
  // second case the analysis is read and decoded before the overrides are reached.
  const std::vector<Case> cases = {
      {{"/dev/zero", "--size", "1080x1920"},
       "reframe-plan: <analysis.json> \"/dev/zero\" holds more than 64 MB, too much for a stored reframe analysis of "
       "the clip.\n"},
      {{fixture("fill_subject.json"), "--size", "1080x1920", "--overrides", "/dev/zero"},
       "reframe-plan: --overrides \"/dev/zero\" holds more than 16 MB, too much for a list of framing overrides on "
       "the clip's clock (JSON).\n"},
  };
  for (const auto& c : cases) {
    // With the address space capped, a program that tried to hold the endless input would fail
    // with some other error instead of using up the machine's memory.
    auto run = runTool(c.arguments, true);
    // 1 and not 2: the path itself is accepted, and the size shows only while the input is being
    // read.
    EXPECT_EQ(run.status, 1);
    // Compared whole, so nothing else may appear on standard error.
    EXPECT_EQ(run.error, c.refusal);
    EXPECT_TRUE(run.output.empty());
  }
}

}  // namespace
}  // namespace dedava
