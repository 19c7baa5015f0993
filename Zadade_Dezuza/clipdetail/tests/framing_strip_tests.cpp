// The framing strip's rules: chips, the note line, the Layout menu's items
// and what each choice or box drag makes of the clip's overrides.
#include "clipdetail/dezuza_framing_strip.h"

#include "framing/tests/framing_preview_fixtures.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Strip = DezuzaFramingStrip;
using Framing = DezuzaLiveFraming::Framing;
using Layout = ReframeOverride::Layout;
using Aspect = ExportPreset::Aspect;

// A 9:16 plan of the clip 10–18 s: fill [0, 2), fit [2, 4), split [4, 6),
// stack [6, 8), the picture cutting at each shot.
ReframePlan cutPlan() {
  // Cut times count from the start of the clip and not of the recording, so the cut at 4 is 14 s
  // in the recording.
  ReframePlan plan = framing_testing::fourShotPlan();
  plan.pictureCuts = {2, 4, 6};
  return plan;
}

// Without captions the plan has no caption style, and the note then leaves out its sentence about
// captions. The range 10–18 turns player positions into plan times: position 15 is 5 s into the
// plan, in the split shot.
DezuzaLiveFraming::Plan planOf(Framing framing, std::optional<Aspect> aspect = Aspect::portrait916,
                               bool captions = true) {
  DezuzaLiveFraming::Plan plan;
  plan.presetName = "Vertical";
  plan.aspect = aspect;
  plan.framing = std::move(framing);
  if (captions) plan.captionStyle = CaptionStyle::tiktokPop();
  plan.rangeStart = 10;
  plan.rangeEnd = 18;
  return plan;
}

// Passing a changed plan lets a test alter one shot or the output size and keep everything else.
// The aspect is passed separately and is not derived from the plan's output size, so a caller that
// changes one should change both.
DezuzaLiveFraming::Plan reframed(ReframePlan reframe = cutPlan(), std::optional<Aspect> aspect = Aspect::portrait916) {
  return planOf(Framing::framed(ExportReframe::reframed(std::move(reframe))), aspect);
}

// Puts the check mark into the text, so a single comparison covers the order of the items and
// which one is checked. The entry with no title comes out as an empty string.
std::vector<std::string> titles(const Strip::MenuSection& section) {
  std::vector<std::string> made;
  for (const auto& item : section.items) made.push_back((item.checked ? "✓" : "") + item.title);
  return made;
}

TEST(FramingStrip, ThePresetChipNamesTheShapeAndThePreset) {
  EXPECT_EQ(Strip::presetChip(reframed()),
            (Strip::Chip{"9:16 · Vertical", "crop", false, std::string(Strip::presetHelp)}));
  EXPECT_EQ(Strip::presetChip(planOf(Framing::findingShots(), Aspect::square11)).text, "1:1 · Vertical");
  EXPECT_EQ(Strip::presetChip(planOf(Framing::findingShots(), Aspect::square11)).symbol, "rectangle");
  // A plan with no aspect and one with the source aspect must read the same, since both keep the
  // recording's shape.
  const auto shaped = Strip::presetChip(planOf(Framing::sourceShape({1920, 1080}), std::nullopt));
  EXPECT_EQ(shaped.text, "Original shape · Vertical");
  EXPECT_EQ(shaped.symbol, "rectangle");
  EXPECT_EQ(Strip::presetChip(planOf(Framing::sourceShape({1920, 1080}), Aspect::source)).text,
            "Original shape · Vertical");
}

TEST(FramingStrip, TheStateChipFollowsTheFramingAndTheShotUnderThePlayhead) {
  const std::string general(Strip::generalShotHelp), manual(Strip::manualShotHelp);
  ReframePlan plan = cutPlan();
  struct Case {
    Framing framing;
    std::optional<std::size_t> shot;
    bool manualShot;
    std::optional<Strip::Chip> chip;
  };
  // One framing is shared by several rows, so their different chips can come only from the shot
  // passed along with it.
  const Framing framed = Framing::framed(ExportReframe::reframed(plan));
  // Without a framed plan the chip depends on the framing alone, and two of those framings show no
  // chip at all. In a framed plan the shot's kind picks the text and symbol. With no shot the chip
  // falls back to Cropped, and a manual shot adds "yours" and other help.
  const std::vector<Case> cases{
      {Framing::sourceShape({1920, 1080}), std::nullopt, false, std::nullopt},
      {Framing::previewUnavailable(), std::nullopt, false, std::nullopt},
      {Framing::failed("x"), std::nullopt, false,
       Strip::Chip{"Shots not analysed", "exclamationmark.triangle.fill", true, {}}},
      {Framing::findingShots(), std::nullopt, false, Strip::Chip{"Finding shots…", "film.stack", false, {}}},
      {Framing::framed(ExportReframe::uncropped({1080, 1920}, {})), std::nullopt, false,
       Strip::Chip{"Already this shape", "checkmark", false, {}}},
      {framed, std::nullopt, false, Strip::Chip{"Cropped", "crop", false, general}},
      {framed, 0, false, Strip::Chip{"Cropped", "crop", false, general}},
      {framed, 1, false, Strip::Chip{"Whole frame", "rectangle.center.inset.filled", false, general}},
      {framed, 2, false, Strip::Chip{"Two-person split", "rectangle.split.1x2", false, general}},
      {framed, 3, false, Strip::Chip{"Stacked", "rectangle.split.1x2", false, general}},
      {framed, 1, true, Strip::Chip{"Whole frame · yours", "rectangle.center.inset.filled", false, manual}},
  };
  for (const Case& c : cases) {
    ReframePlan::Shot shot;
    if (c.shot) {
      // The shot is copied out of the plan before the manual flag is set, so one row's flag can't
      // leak into the next. Rows without an index pass a null pointer.
      shot = plan.shots[*c.shot];
      shot.manual = c.manualShot;
    }
    EXPECT_EQ(Strip::stateChip(c.framing, c.shot ? &shot : nullptr), c.chip) << (c.chip ? c.chip->text : "none");
  }
}

TEST(FramingStrip, TheNoteLineSaysItsSentencesInOrder) {
  const std::string last(Strip::previewExportSentence), exportedOnly(Strip::captionsInExportedOnly);
  const auto unavailable = DezuzaLiveFraming::Captions::unavailable("No transcript, so there are no captions to show.");
  struct Case {
    DezuzaLiveFraming::Plan plan;
    std::optional<DezuzaLiveFraming::Captions> captions;
    double position;
    DezuzaFramingView view;
    std::string note;
  };
  // Built without a caption style, so the failure is followed directly by the closing sentence.
  auto failedNoCaptions = planOf(Framing::failed("The file ended early."), Aspect::portrait916, false);
  // The order is failure, reason for missing captions, captions in the exported view only, then
  // the closing sentence, which is there in every row. The third appears at 15, in the split shot,
  // but not at 11, in the fill shot. It also goes away in the exported view and when the plan has
  // no caption style.
  const std::vector<Case> cases{
      {failedNoCaptions, std::nullopt, 11, DezuzaFramingView::fullFrame,
       std::string(Strip::failurePrefix) + "The file ended early. " + last},
      {planOf(Framing::failed("Gone."), Aspect::portrait916), unavailable, 11, DezuzaFramingView::fullFrame,
       std::string(Strip::failurePrefix) + "Gone. " + unavailable.message + " " + last},
      {reframed(), std::nullopt, 15, DezuzaFramingView::fullFrame, exportedOnly + " " + last},
      {reframed(), unavailable, 15, DezuzaFramingView::fullFrame,
       unavailable.message + " " + exportedOnly + " " + last},
      {reframed(), std::nullopt, 15, DezuzaFramingView::exportedOnly, last},
      {reframed(), std::nullopt, 11, DezuzaFramingView::fullFrame, last},
      {reframed(), std::nullopt, 3, DezuzaFramingView::fullFrame, last},  // before the clip: the first shot
      {planOf(Framing::framed(ExportReframe::reframed(cutPlan())), Aspect::portrait916, false), std::nullopt, 15,
       DezuzaFramingView::fullFrame, last},
  };
  for (const Case& c : cases) {
    // No overrides are passed, because the note depends on the plan, the captions, the position
    // and the view.
    EXPECT_EQ(Strip::content(c.plan, c.captions, c.position, c.view, {}, true).note, c.note);
  }
  // Captions that can't be made keep their chip with the style's name and only turn it into a
  // warning. The reason itself goes into the note.
  const auto content = Strip::content(reframed(), unavailable, 11, DezuzaFramingView::fullFrame, {}, true);
  ASSERT_TRUE(content.captions);
  EXPECT_EQ(content.captions->text, "Captions · " + CaptionStyle::tiktokPop().displayName);
  EXPECT_TRUE(content.captions->warning);
  // NaN compares false with every bound, so a plain search through the shots would match none. The
  // position has to be replaced before the lookup.
  EXPECT_EQ(Strip::content(reframed(), std::nullopt, std::nan(""), DezuzaFramingView::fullFrame, {}, true).state->text,
            "Cropped")
      << "a playhead that is not finite is the clip's start";
}

TEST(FramingStrip, TheLayoutMenuOffersTheShapesLayoutsAndChecksTheCurrentOnes) {
  // An override without a time applies to the whole clip, and one with a time to the shot around
  // it. The time is in recording seconds, so 15.0 falls in the split shot at 14–16.
  const std::vector<ReframeOverride> overrides{{std::nullopt, Layout::fit, {}}, {15.0, Layout::stack, {}}};
  const auto portrait = Strip::content(reframed(), std::nullopt, 15, DezuzaFramingView::fullFrame, overrides, true);
  ASSERT_TRUE(portrait.showsLayout);
  ASSERT_EQ(portrait.menu.size(), 2u);
  EXPECT_EQ(portrait.menu[0].header, "This Shot");
  // The first entry reads Same as the Clip because a layout for the whole clip is set. In the
  // square case below there is none and the same entry reads Automatic.
  EXPECT_EQ(titles(portrait.menu[0]), (std::vector<std::string>{"Same as the Clip", "", "Crop", "Whole Frame",
                                                                "Two-Person Split", "✓Cam on Top"}));
  EXPECT_EQ(portrait.menu[1].header, "Whole Clip");
  EXPECT_EQ(titles(portrait.menu[1]),
            (std::vector<std::string>{"Automatic", "", "Crop", "✓Whole Frame", "Two-Person Split", "Cam on Top"}));
  EXPECT_EQ(portrait.layoutSymbol, "rectangle.3.group");
  EXPECT_TRUE(portrait.layoutEnabled);

  // A square output offers no split or stacked layout, so both sections end after Whole Frame. The
  // output size is changed along with the aspect to keep the plan consistent.
  ReframePlan square = cutPlan();
  square.outputSize = {1080, 1080};
  const auto squared =
      Strip::content(reframed(square, Aspect::square11), std::nullopt, 11, DezuzaFramingView::fullFrame, {}, false);
  EXPECT_EQ(titles(squared.menu[0]), (std::vector<std::string>{"✓Automatic", "", "Crop", "Whole Frame"}));
  EXPECT_EQ(titles(squared.menu[1]), (std::vector<std::string>{"✓Automatic", "", "Crop", "Whole Frame"}));
  EXPECT_FALSE(squared.layoutEnabled) << "disabled until the editor is ready";

  // Only the first shot is marked manual, and position 11 lies inside it (1 s into the plan), so
  // the symbol follows the shot under the playhead.
  ReframePlan mine = cutPlan();
  mine.shots[0].manual = true;
  EXPECT_EQ(Strip::content(reframed(mine), std::nullopt, 11, DezuzaFramingView::fullFrame, {}, true).layoutSymbol,
            "hand.draw");
  // A plan with no shots must not be indexed. The chip and the symbol fall back to what an
  // automatic crop shows.
  ReframePlan empty = cutPlan();
  empty.shots.clear();
  const auto shotless = Strip::content(reframed(empty), std::nullopt, 11, DezuzaFramingView::fullFrame, {}, true);
  EXPECT_EQ(shotless.state->text, "Cropped");
  EXPECT_EQ(shotless.layoutSymbol, "rectangle.3.group");

  // The layout menu needs a framed plan, so it is hidden while shots are being found. Retry is
  // offered after a failure but not during the search, which is still running.
  const auto finding =
      Strip::content(planOf(Framing::findingShots()), std::nullopt, 11, DezuzaFramingView::fullFrame, {}, true);
  EXPECT_FALSE(finding.showsLayout);
  EXPECT_FALSE(finding.showsRetry);
  EXPECT_TRUE(Strip::content(planOf(Framing::failed("x")), std::nullopt, 11, DezuzaFramingView::fullFrame, {}, true)
                  .showsRetry);
  // The button is named after the view it switches to, not the one on show.
  EXPECT_EQ(Strip::viewButton(DezuzaFramingView::fullFrame).title, "Exported Frame Only");
  EXPECT_EQ(Strip::viewButton(DezuzaFramingView::exportedOnly).title, "Full Frame");
}

TEST(FramingStrip, MenuChoicesAndDragsRewriteTheOverridesOfTheirSpan) {
  const auto plan = reframed();
  // The result is dereferenced unchecked, which holds here because reframed() builds a framed
  // plan. Other framings have no reframe plan to give.
  const ReframePlan& reframe = *Strip::reframePlan(plan);
  // The position is in plan time, while the span comes back in recording time: 5 lies in the shot
  // [4, 6), and adding the range start of 10 gives 14–16. Overrides are stored in recording time,
  // so the two can be compared directly.
  const auto span = Strip::pictureShotSpan(plan, reframe, 5);  // the split shot: 14–16 s
  EXPECT_EQ(span, (Strip::Span{14, 16}));
  const FrameRect box(0.1, 0.1, 0.3, 0.5);
  // Chosen around the span's edges: 11.0 is before it, 14.0 is exactly at its start, 15.5 is
  // inside and 16.0 is exactly at its end. The start belongs to the span and the end to the next
  // shot.
  const std::vector<ReframeOverride> overrides{{std::nullopt, Layout::fit, {}},
                                               {11.0, Layout::stack, {}},
                                               {14.0, Layout::fill, {box}},
                                               {15.5, Layout::split, {}},
                                               {16.0, Layout::fit, {}}};

  // A choice for the whole clip drops the overrides of single shots as well, so nothing is left to
  // contradict it. Choosing automatic leaves the list empty.
  EXPECT_EQ(Strip::chosen(overrides, true, Layout::fill, span),
            (std::vector<ReframeOverride>{{std::nullopt, Layout::fill, {}}}));
  EXPECT_TRUE(Strip::chosen(overrides, true, std::nullopt, span).empty());
  // The new override sits at (14 + 16) / 2 = 15, away from both cuts. It is appended, not sorted
  // in, so 15.0 comes after 16.0 and readers of the list can't rely on time order.
  EXPECT_EQ(Strip::chosen(overrides, false, Layout::fit, span),
            (std::vector<ReframeOverride>{{std::nullopt, Layout::fit, {}},
                                          {11.0, Layout::stack, {}},
                                          {16.0, Layout::fit, {}},
                                          {15.0, Layout::fit, {}}}))
      << "the span's overrides (boxes too) give way to one at its middle; the one at its end stays";
  // Automatic for one shot removes its overrides and adds none, so the shot falls back to the
  // layout for the whole clip.
  EXPECT_EQ(Strip::chosen(overrides, false, std::nullopt, span),
            (std::vector<ReframeOverride>{
                {std::nullopt, Layout::fit, {}}, {11.0, Layout::stack, {}}, {16.0, Layout::fit, {}}}));

  // Time 4.2 is in the same split shot, so the drag replaces the same span as a menu choice would.
  // The layout is taken from the kind that was dragged, and the new boxes replace the old fill
  // box.
  EXPECT_EQ(Strip::dragged(overrides, plan, reframe, {box}, ReframePlan::Kind::split, 4.2),
            (std::vector<ReframeOverride>{{std::nullopt, Layout::fit, {}},
                                          {11.0, Layout::stack, {}},
                                          {16.0, Layout::fit, {}},
                                          {15.0, Layout::split, {box}}}));
}

}  // namespace
}  // namespace dedava::dezuza
