// The analysis, plan and override records: JSON, clocks and the questions a
// plan answers at a time.
#include "foundation/json_codec.h"
#include "reframing/reframe_analysis.h"
#include "reframing/reframe_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Analysis = ReframeAnalysis;

// Two tests share this record. Its top-level fields are all filled with something other than their
// defaults, so a field that encoding or decoding drops shows up as an inequality. A field added to
// the record needs a non-default value here, or the round trip cannot notice its loss.
Analysis fullAnalysis() {
  Analysis analysis;
  analysis.sourceSize = {1920, 1080};
  Analysis::Sample sample{1.5, {{0.4, 0.2, 0.1, 0.2}}, {{0.3, 0.1, 0.3, 0.9}},
                          {{{0.1, 0.8, 0.5, 0.05}, "Lower third", 0.75}}, true, 0.25};
  analysis.shots = {{0, 5, {sample}}, {5, 10, {}}};
  analysis.failedFrames = 2;
  analysis.recurringText = {{{0.8, 0.05, 0.1, 0.04}, "LIVE", 1}};
  analysis.facecams = {{{0.7, 0.05, 0.25, 0.3}, {0.78, 0.1, 0.08, 0.15}}};
  // The rectangle is x, y, width, height: it starts at 0.125 and ends at 0.875. The JSON check on
  // this value therefore tells a stored size (0.75) from a stored far corner (0.875).
  analysis.content = {0, 0.125, 1, 0.75};
  analysis.dividers = {{0, 10, 0.49, 0.51}};
  analysis.pictures = {{1, 9, {0.1, 0.1, 0.5, 0.5}}};
  // One score goes with each box. The decoder refuses a track whose two lists differ in length, so
  // both must grow together.
  analysis.speakers = {{2, {{0.4, 0.2, 0.1, 0.2}, {0.41, 0.2, 0.1, 0.2}}, {0.8, 0.9}}};
  analysis.firstFrame = 0.04;
  return analysis;
}

TEST(ReframeAnalysisJson, RoundTripsAndWritesEveryField) {
  const Analysis analysis = fullAnalysis();
  Json json = encodeJson(analysis);
  // A round trip alone cannot see a renamed key, because encoder and decoder would still agree
  // with each other. Spelling the keys out pins the stored format.
  for (const char* key : {"sourceSize", "shots", "failedFrames", "recurringText", "facecams", "content", "dividers",
                          "firstFrame", "pictures", "speakers"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["content"], parseJson("[[0, 0.125], [1, 0.75]]"));
  // Going through compact text, not just the Json value, also checks that numbers such as 0.04 and
  // 0.49 survive being printed and parsed.
  EXPECT_EQ(decodeJson<Analysis>(parseJson(dumpJsonCompact(json))), analysis);
  // The empty record has to survive as well, so its default content and empty lists must be values
  // that the decoder accepts.
  EXPECT_EQ(decodeJson<Analysis>(encodeJson(Analysis{})), Analysis{});
}

TEST(ReframeAnalysisJson, OptionalKeysTakeTheirDefaults) {
  // These four keys are the required ones. Taking one away is an error even when its list would be
  // empty, as the refusal cases show for speakers.
  auto analysis = decodeJson<Analysis>(
      parseJson(R"({"sourceSize": [1280, 720], "shots": [], "failedFrames": 0, "speakers": []})"));
  EXPECT_EQ(analysis.sourceSize, (FrameSize{1280, 720}));
  EXPECT_TRUE(analysis.recurringText.empty());
  EXPECT_TRUE(analysis.facecams.empty());
  EXPECT_TRUE(analysis.dividers.empty());
  EXPECT_TRUE(analysis.pictures.empty());
  // Without a content key the whole picture counts as content. An empty rectangle would mean that
  // there is nothing to show.
  EXPECT_EQ(analysis.content, FrameRect::unit());
  EXPECT_EQ(analysis.firstFrame, 0);

  auto line = decodeJson<Analysis::TextLine>(parseJson(R"({"bounds": [[0, 0], [1, 1]], "text": "Hi"})"));
  EXPECT_EQ(line.confidence, 1);
}

// Each text has one fault, and the error must carry the path to it, with list indexes counted from
// 0, such as shots[0].samples[0].faces.
TEST(ReframeAnalysisJson, RefusesMissingAndMistypedFieldsNamingThem) {
  struct Case {
    std::string text;
    std::string field;
  };
  // A complete sample, so that the case using it has just one thing wrong: the second pair of
  // content holds one number instead of two.
  const std::string sample =
      R"({"time": 1, "faces": [], "people": [], "text": [], "readText": false, "screenLike": 0})";
  const std::vector<Case> cases = {
      {R"({"sourceSize": [1, 1], "shots": [], "failedFrames": 0})", "speakers"},
      {R"({"shots": [], "failedFrames": 0, "speakers": []})", "sourceSize"},
      {R"({"sourceSize": [1, 1], "shots": [], "failedFrames": 0.5, "speakers": []})", "failedFrames"},
      {R"({"sourceSize": [1, 1], "shots": [{"start": 0, "end": 1}], "failedFrames": 0, "speakers": []})",
       "shots[0].samples"},
      {R"({"sourceSize": [1, 1], "shots": [{"start": 0, "end": 1, "samples": [{"time": 1}]}], "failedFrames": 0,
           "speakers": []})",
       "shots[0].samples[0].faces"},
      {R"({"sourceSize": [1, 1], "shots": [{"start": 0, "end": 1, "samples": [)" + sample +
           R"(]}], "failedFrames": 0, "speakers": [], "content": [[0, 0], [1]]})",
       "content[1]"},
      {R"({"sourceSize": [1, 1], "shots": [], "failedFrames": 0,
           "speakers": [{"start": 0, "boxes": [[[0, 0], [0.1, 0.1]]], "scores": [0.5, 0.6]}]})",
       "speakers[0].scores"},
      {R"({"sourceSize": [1, 1], "shots": [], "failedFrames": 0, "speakers": [], "facecams": [{"bounds": [[0, 0], [1, 1]]}]})",
       "facecams[0].face"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    try {
      decodeJson<Analysis>(parseJson(c.text));
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test at
      // the first text that decodes.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodeError& error) {
      // Only the path is looked for, so the wording around it may change freely.
      EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
    }
  }
}

// The move subtracts firstFrame, here 0.2, from the times inside the clip, but keeps the outer
// ends of the shot list. The cut at 5 goes to 4.8, while the first start stays 0 and the last end
// stays 10.
TEST(ReframeAnalysis, MovesOntoTheCutsClock) {
  Analysis analysis;
  analysis.sourceSize = {1920, 1080};
  analysis.shots = {{0, 5, {{0.1, {}, {}, {}, false, 0}, {0.6, {}, {}, {}, false, 0}}}, {5, 10, {}}};
  analysis.pictures = {{2, 12, {0, 0, 1, 1}}};
  analysis.dividers = {{0, 5.1, 0.5, 0.51}};
  analysis.speakers = {{1.0, {}, {}}};
  analysis.firstFrame = 0.2;

  Analysis moved = analysis.onCutClock();
  EXPECT_EQ(moved.shots[0].start, 0);
  EXPECT_DOUBLE_EQ(moved.shots[0].end, 4.8);
  EXPECT_DOUBLE_EQ(moved.shots[1].start, 4.8);
  EXPECT_EQ(moved.shots[1].end, 10);
  // 0.1 − 0.2 would be negative, so the time is held at 0. The next sample simply moves from 0.6
  // to 0.4.
  EXPECT_EQ(moved.shots[0].samples[0].time, 0);
  EXPECT_DOUBLE_EQ(moved.shots[0].samples[1].time, 0.4);
  EXPECT_DOUBLE_EQ(moved.speakers[0].start, 0.8);
  // 12 − 0.2 is 11.8, past the last shot, so the end is capped at 10. The divider's end, 5.1 − 0.2
  // = 4.9, lies inside and needs no cap.
  EXPECT_EQ(moved.pictures[0].end, 10);
  EXPECT_DOUBLE_EQ(moved.dividers[0].end, 4.9);
  EXPECT_EQ(moved.firstFrame, 0);
  // A moved record has firstFrame 0, so moving it again changes nothing and callers cannot shift
  // the times twice.
  EXPECT_EQ(moved.onCutClock(), moved);

  // A lead of zero or less is no reason to move anything; even the negative firstFrame is kept as
  // it was.
  for (double lead : {0.0, -0.5}) {
    Analysis unchanged = analysis;
    unchanged.firstFrame = lead;
    EXPECT_EQ(unchanged.onCutClock(), unchanged);
  }
  Analysis noShots = analysis;
  // With no shots there is no last end to cap against, and the record comes back whole, its
  // firstFrame still 0.2.
  noShots.shots.clear();
  EXPECT_EQ(noShots.onCutClock(), noShots);
}

TEST(ReframeAnalysis, SamplesResizingAndTrackEnds) {
  Analysis analysis = fullAnalysis();
  // The samples of the shots are gathered into one list: one from the first shot, none from the
  // second.
  EXPECT_EQ(analysis.samples().size(), 1u);
  EXPECT_TRUE(Analysis{}.samples().empty());
  Analysis resized = analysis.resized({3840, 2160});
  EXPECT_EQ(resized.sourceSize, (FrameSize{3840, 2160}));
  // Once the old size is put back the records are equal, so resizing touches sourceSize alone. The
  // boxes are fractions of the picture and need no scaling.
  resized.sourceSize = analysis.sourceSize;
  EXPECT_EQ(resized, analysis);

  // Fifty boxes that start at 2.0 end at 4.0, which fixes the step at 0.04 s per box. The end lies
  // one step after the last box's own time.
  Analysis::SpeakingTrack track{2.0, std::vector<FrameRect>(50, FrameRect(0, 0, 0.1, 0.1)), std::vector<double>(50, 0.5)};
  EXPECT_DOUBLE_EQ(track.end(), 4.0);
}

// The window is in source pixels: 606 of 1080 is 0.561, close to the 0.5625 of an upright 9:16
// picture.
ReframePlan::Window movingWindow(std::vector<ReframePlan::Keyframe> keyframes) {
  return ReframePlan::Window{606, 1080, std::move(keyframes)};
}

// Outside the keyframes the nearest end is held: the pan gives 100 at −1 and 300 at 5. Without
// keyframes the origin is (0, 0).
TEST(ReframePlanWindow, OriginInterpolatesBetweenKeyframes) {
  struct Case {
    std::vector<ReframePlan::Keyframe> keyframes;
    double time;
    FramePoint origin;
  };
  const std::vector<ReframePlan::Keyframe> pan = {{0, 100, 0}, {2, 300, 0}};
  // Two keyframes at the same time make a jump. Just before it the first one is the target, 1.999
  // / 2 × 100 = 99.95; at 2 exactly the later one wins and gives 300. Their order in the list
  // therefore matters.
  const std::vector<ReframePlan::Keyframe> jump = {{0, 0, 0}, {2, 100, 0}, {2, 300, 0}, {4, 300, 0}};
  const std::vector<Case> cases = {
      {pan, -1, {100, 0}}, {pan, 1, {200, 0}},     {pan, 2, {300, 0}},  {pan, 5, {300, 0}},
      {jump, 1.999, {99.95, 0}}, {jump, 2, {300, 0}}, {{}, 3, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    auto origin = movingWindow(c.keyframes).origin(c.time);
    EXPECT_NEAR(origin.x, c.origin.x, 1e-9);
    EXPECT_NEAR(origin.y, c.origin.y, 1e-9);
  }
  EXPECT_EQ(movingWindow(pan).rect(1), FrameRect(200, 0, 606, 1080));
}

ReframePlan::Shot fitShot(double start, double end) {
  return ReframePlan::Shot{start, end, ReframePlan::Layout::fit({0, 0, 1920, 1080}), ReframePlan::Kind::fit, false};
}

// A shot owns its start but not its end, so 3 belongs to the second shot and 2.999 to the first.
// Times outside the plan go to the nearest shot, and a plan without shots gives null.
TEST(ReframePlan, ShotAtATime) {
  ReframePlan plan;
  EXPECT_EQ(plan.shot(1), nullptr);
  plan.shots = {fitShot(0, 3), fitShot(3, 7), fitShot(7, 10)};
  struct Case {
    double time;
    std::size_t shot;
  };
  for (const Case& c : std::vector<Case>{{3, 1}, {2.999, 0}, {-1, 0}, {100, 2}}) {
    SCOPED_TRACE(c.time);
    // Comparing addresses shows that the answer points into plan.shots and is no copy, so it must
    // not be kept across a change to that list.
    EXPECT_EQ(plan.shot(c.time), &plan.shots[c.shot]);
  }
}

TEST(ReframePlan, PanelsFitContentAndBands) {
  auto panel = ReframePlan::fitPanel({1920, 1080}, {1080, 1920});
  // At full width the picture is 1080 × 1080 / 1920 = 607.5 pixels high, or 0.31640625 of 1920.
  // Half of the rest, 0.341796875, is left above it.
  EXPECT_EQ(panel, FrameRect(0, 0.341796875, 1, 0.31640625));
  // A zero side has no aspect ratio, so the panel falls back to the whole output instead of
  // dividing by zero.
  EXPECT_EQ(ReframePlan::fitPanel({0, 1080}, {1080, 1920}), FrameRect::unit());
  EXPECT_EQ(ReframePlan::fitPanel({1920, 1080}, {1080, 0}), FrameRect::unit());

  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  // The upper row fills its half with a crop; the lower one, with its last field true, fits the
  // whole picture into its half. One fitted row is enough to ask for a background.
  ReframePlan::Row top{0.5, {606, 540, {{0, 100, 270}}}, false};
  ReframePlan::Row bottom{0.5, {1920, 1080, {{0, 0, 0}}}, true};
  plan.shots = {{0, 5, ReframePlan::Layout::stack({top, bottom}), ReframePlan::Kind::stack, false}};
  auto regions = plan.regions(1);
  EXPECT_TRUE(regions.background);
  ASSERT_EQ(regions.panels.size(), 2u);
  EXPECT_EQ(regions.panels[0].panel, FrameRect(0, 0, 1, 0.5));
  EXPECT_EQ(regions.panels[0].source, FrameRect(100.0 / 1920, 0.25, 606.0 / 1920, 0.5));
  // The band is fitted within its own half: 0.5 − 0.31640625 leaves 0.18359375, and half of that
  // below 0.5 gives 0.591796875.
  EXPECT_EQ(regions.panels[1].panel, FrameRect(0, 0.591796875, 1, 0.31640625));
  EXPECT_EQ(regions.panels[1].source, FrameRect::unit());
}

TEST(ReframePlan, RegionsOfFillAndFitAndNothing) {
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  EXPECT_EQ(plan.regions(0), ReframePlan::Regions{});
  // Each shot lasts two seconds, so 1, 3 and 5 fall in their middles. At 1 the fill window has
  // panned halfway, to 200. The stack without rows yields empty regions, just like a plan without
  // shots.
  plan.shots = {{0, 2, ReframePlan::Layout::fill(movingWindow({{0, 100, 0}, {2, 300, 0}})), ReframePlan::Kind::fill, false},
                {2, 4, ReframePlan::Layout::fit({240, 0, 1440, 1080}), ReframePlan::Kind::fit, false},
                {4, 6, ReframePlan::Layout::stack({}), ReframePlan::Kind::stack, false}};
  auto fill = plan.regions(1);
  EXPECT_FALSE(fill.background);
  ASSERT_EQ(fill.panels.size(), 1u);
  EXPECT_EQ(fill.panels[0].source, FrameRect(200.0 / 1920, 0, 606.0 / 1920, 1));
  EXPECT_EQ(fill.panels[0].panel, FrameRect::unit());
  auto fit = plan.regions(3);
  EXPECT_TRUE(fit.background);
  EXPECT_EQ(fit.panels[0].source, FrameRect(0.125, 0, 0.75, 1));
  EXPECT_EQ(fit.panels[0].panel, ReframePlan::fitPanel({1440, 1080}, {1080, 1920}));
  EXPECT_EQ(plan.regions(5), ReframePlan::Regions{});
}

TEST(ReframePlan, CutsCaptionCutsAndJoins) {
  ReframePlan plan;
  plan.shots = {fitShot(0, 4), fitShot(4, 9), fitShot(9, 12)};
  plan.pictureCuts = {2, 9};
  // Cuts are the shot starts after the first, so neither the plan's beginning nor its end is
  // listed.
  EXPECT_EQ(plan.cuts(), (std::vector<double>{4, 9}));
  // Caption cuts merge the shot cuts with pictureCuts in time order; 9 is in both lists and
  // appears once.
  EXPECT_EQ(plan.captionCuts(), (std::vector<double>{2, 4, 9}));
  EXPECT_TRUE(ReframePlan{}.cuts().empty());

  // Only the row heights matter to the joins, so the windows are 2 by 2 dummies without keyframes.
  auto stackOf = [](std::vector<double> heights) {
    std::vector<ReframePlan::Row> rows;
    for (double height : heights) rows.push_back({height, {2, 2, {}}, false});
    return ReframePlan::Layout::stack(rows);
  };
  // A join is the lower edge of the first row. The three-row stack has edges at 0.3 and 0.7 but
  // reports just 0.3. The split shot counts like a stack, while a single row and a fitted shot
  // have no join.
  plan.shots = {{0, 2, stackOf({0.3, 0.4, 0.3}), ReframePlan::Kind::stack, false},
                {2, 3, stackOf({0.4, 0.3, 0.3}), ReframePlan::Kind::split, false},
                {3, 4, stackOf({1.0 / 3, 2.0 / 3}), ReframePlan::Kind::stack, false},
                {4, 5, stackOf({1}), ReframePlan::Kind::stack, false},
                fitShot(5, 6)};
  auto joins = plan.joins();
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(joins[0], (ReframePlan::Join{0, 2, 0.3}));
  EXPECT_EQ(joins[1], (ReframePlan::Join{2, 3, 0.4}));
  EXPECT_EQ(joins[2], (ReframePlan::Join{3, 4, 1.0 / 3}));
}

TEST(ReframeOverride, JsonAndClipClock) {
  // An override without a time leaves the key out of the JSON, and the clip clock has nothing to
  // shift in it.
  ReframeOverride whole{std::nullopt, ReframeOverride::Layout::fit, {}};
  Json json = encodeJson(whole);
  EXPECT_FALSE(json.contains("time"));
  EXPECT_EQ(json["layout"], "fit");
  EXPECT_EQ(decodeJson<ReframeOverride>(json), whole);
  EXPECT_EQ(whole.inClip(60), whole);

  ReframeOverride timed{75, ReframeOverride::Layout::split, {{0.1, 0.2, 0.3, 0.4}}};
  EXPECT_EQ(decodeJson<ReframeOverride>(parseJson(dumpJsonCompact(encodeJson(timed)))), timed);
  // The clip starts at 60, so 75 becomes 15. Layout and regions do not depend on the clock.
  auto moved = timed.inClip(60);
  EXPECT_EQ(moved.time, 15);
  EXPECT_EQ(moved.layout, timed.layout);
  EXPECT_EQ(moved.regions, timed.regions);

  // Names are matched with their case, and regions must be present even when the list is empty.
  for (const char* text : {R"({"layout": "crop", "regions": []})", R"({"regions": []})", R"({"layout": "fill"})",
                           R"({"layout": "Fill", "regions": []})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeJson<ReframeOverride>(parseJson(text)), JsonDecodeError);
  }
  std::vector<std::string> names;
  for (const auto& [layout, name] : JsonEnumNames<ReframeOverride::Layout>::cases) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"fill", "fit", "split", "stack"}));
  EXPECT_EQ(enumFromName<ReframeOverride::Layout>("stack"), ReframeOverride::Layout::stack);
  // Looking up an unknown name gives an empty result; it is the decoder that turns this kind of
  // input into an error.
  EXPECT_FALSE(enumFromName<ReframeOverride::Layout>("crop"));
  EXPECT_EQ(enumFromName<ReframePlan::Kind>("split"), ReframePlan::Kind::split);
}

}  // namespace
}  // namespace dedava
