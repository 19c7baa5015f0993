// The live framing model's pure rules: which analysis state shows, the shot
// at a time, merging a layout choice into the overrides, dragging boxes,
// fitting and zooming pictures, and the exact key of an analysis.
#include "framing/dezuza_live_framing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dedava::dezuza {

namespace {

using Framing = DezuzaLiveFraming;
using Corner = DezuzaLiveFraming::BoxCorner;
using Layout = ReframeOverride::Layout;
using ShotAnalysis = DezuzaLiveFraming::ShotAnalysis;

::testing::AssertionResult sameRect(const FrameRect& actual, const FrameRect& expected) {
  // The fields are compared within a tolerance because a drag adds and subtracts decimals that
  // doubles do not hold exactly: 0.1 + 0.2 is not equal to 0.3 in the last bit.
  const double values[4][2] = {{actual.origin.x, expected.origin.x},
                               {actual.origin.y, expected.origin.y},
                               {actual.size.width, expected.size.width},
                               {actual.size.height, expected.size.height}};
  for (const auto& pair : values) {
    // Written as a negated "within" so that NaN fails: a comparison with NaN is false, and asking
    // for a difference above 1e-12 would let a NaN field through.
    if (!(std::abs(pair[0] - pair[1]) <= 1e-12)) {
      return ::testing::AssertionFailure()
             << "(" << actual.origin.x << ", " << actual.origin.y << ", " << actual.size.width << ", "
             << actual.size.height << ") is not (" << expected.origin.x << ", " << expected.origin.y << ", "
             << expected.size.width << ", " << expected.size.height << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Only the width varies, which is enough to tell one analysis from another in a comparison.
ReframeAnalysis analysisOfWidth(double width) {
  ReframeAnalysis analysis;
  analysis.sourceSize = FrameSize{width, 720};
  return analysis;
}

// The order of precedence: with a request, a cached analysis comes first, even before a recorded
// failure. Without a request, a failed copy comes first, and otherwise the recorded state is shown
// as it stands, including none at all.
TEST(LiveFramingShotAnalysis, ACachedAnalysisWinsAndAFailedCopyShowsOnlyWithoutARequest) {
  const DezuzaLiveFraming::AnalysisRequest request{"/r/copy.mp4", 10, 5, "/r/talk.mov", 600, {}, {}};
  const auto cached = analysisOfWidth(1280);
  struct Case {
    std::string name;
    std::optional<ShotAnalysis> analysed;
    bool hasRequest;
    std::optional<DezuzaPreviewMediaState> preview;
    std::optional<ReframeAnalysis> cached;
    std::optional<ShotAnalysis> expected;
  };
  const auto failedCopy = DezuzaPreviewMediaState::failed("The preview copy could not be made.");
  const auto building = DezuzaPreviewMediaState::building(0.5, "Making a preview copy");
  // The third row passes the cached analysis as well and still expects previewUnavailable, so a
  // cached analysis counts only together with a request. The last row is the mirror image: with a
  // request, the failed copy is passed over and the record stays.
  const Case cases[] = {
      {"cached beats a recorded failure", ShotAnalysis::failed("It broke."), true, std::nullopt, cached,
       ShotAnalysis::ready(cached)},
      {"cached beats a failed copy", ShotAnalysis::finding(), true, failedCopy, cached, ShotAnalysis::ready(cached)},
      {"a failed copy without a request", ShotAnalysis::finding(), false, failedCopy, cached,
       ShotAnalysis::previewUnavailable()},
      {"a copy still building keeps the record", ShotAnalysis::finding(), false, building, std::nullopt,
       ShotAnalysis::finding()},
      {"a copy still building with nothing recorded", std::nullopt, false, building, std::nullopt, std::nullopt},
      {"nothing recorded and no copy", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
      {"a request without a cached analysis keeps the record", ShotAnalysis::failed("It broke."), true, failedCopy,
       std::nullopt, ShotAnalysis::failed("It broke.")},
  };
  for (const auto& c : cases) {
    auto shown =
        Framing::shotAnalysis(c.analysed, c.hasRequest ? std::optional(request) : std::nullopt, c.preview, c.cached);
    EXPECT_EQ(shown, c.expected) << c.name;
  }
}

// A cut belongs to the shot it starts: with cuts at 2 and 5, time 5 gives {5, 8} and not {2, 5}.
// The clip's start and its duration stand in for the missing cut before the first shot and after
// the last one.
TEST(LiveFramingPictureShot, TheShotBetweenTheCutsAroundATime) {
  struct Case {
    double at;
    std::vector<double> cuts;
    double duration;
    DezuzaLiveFraming::Span expected;
  };
  // A cut may lie past the duration. At 6 with a duration of 4, the shot starts at the cut 5 and
  // its end is raised to 5, so the span comes out empty and never backwards.
  const Case cases[] = {
      {3, {2, 5}, 8, {2, 5}}, {1, {2, 5}, 8, {0, 2}}, {5, {2, 5}, 8, {5, 8}}, {6, {2, 5}, 8, {5, 8}},
      {6, {2, 5}, 4, {5, 5}}, {3, {}, 8, {0, 8}},     {3, {}, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Framing::pictureShot(c.at, c.cuts, c.duration), c.expected) << "at " << c.at;
  }
}

// An override with a time belongs to the shot that contains it, and one without a time to the
// whole clip. A choice for the whole clip drops every stored entry, while a choice for a shot
// drops just the entries whose time falls in that shot.
TEST(LiveFramingOverrides, TheWholeClipReplacesEverythingAndAShotOnlyItsOwn) {
  const FrameRect box(0.1, 0.2, 0.3, 0.4);
  // The times sit around the edges of the shot [10, 14) used below: 10.0 is inside, 14.0 already
  // belongs to the next shot and 9.5 to the one before.
  const std::vector<ReframeOverride> stored = {
      {10.0, Layout::split, {}}, {14.0, Layout::stack, {}}, {std::nullopt, Layout::fit, {}}, {9.5, Layout::fill, {}}};

  // No layout and no shot clears all the overrides.
  EXPECT_TRUE(Framing::framing(stored, std::nullopt, {}, std::nullopt).empty());
  EXPECT_EQ(Framing::framing(stored, Layout::fit, {box}, std::nullopt),
            (std::vector<ReframeOverride>{{std::nullopt, Layout::fit, {box}}}));

  const DezuzaLiveFraming::Span shot{10, 14};
  // The entry at 10.0 goes, the others keep their order, and the new one is appended at the shot's
  // middle, (10 + 14) / 2 = 12.
  EXPECT_EQ(Framing::framing(stored, Layout::fill, {box}, shot),
            (std::vector<ReframeOverride>{{14.0, Layout::stack, {}},
                                          {std::nullopt, Layout::fit, {}},
                                          {9.5, Layout::fill, {}},
                                          {12.0, Layout::fill, {box}}}));
  // Without a layout the shot's own entry is removed and nothing takes its place, so the whole
  // clip's entry remains in the list.
  EXPECT_EQ(Framing::framing(stored, std::nullopt, {}, shot),
            (std::vector<ReframeOverride>{
                {14.0, Layout::stack, {}}, {std::nullopt, Layout::fit, {}}, {9.5, Layout::fill, {}}}));
}

TEST(LiveFramingDrag, MovesStayInsideThePicture) {
  struct Case {
    FrameRect box;
    FrameSize by;
    FrameRect expected;
  };
  // The origin is held between 0 and 1 minus the size. In the first row 0.6 + 0.2 = 0.8 would push
  // the right edge to 1.1, so x stops at 1 − 0.3 = 0.7.
  const Case cases[] = {
      {{0.6, 0.2, 0.3, 0.3}, {0.2, 0}, {0.7, 0.2, 0.3, 0.3}},
      {{0.6, 0.2, 0.3, 0.3}, {-0.9, 0}, {0, 0.2, 0.3, 0.3}},
      {{0.2, 0.5, 0.3, 0.4}, {0.1, 0.3}, {0.3, 0.6, 0.3, 0.4}},
      {{0.2, 0.5, 1.2, 0.4}, {0.1, -0.7}, {-0.2, 0, 1.2, 0.4}},  // wider than the picture: ends at 1 − width
      {{0.9, 0.9, -0.3, -0.3}, {0, 0}, {0.6, 0.6, 0.3, 0.3}},    // read in its standardized form
  };
  // No corner means that the whole box is moved and its size stays.
  for (const auto& c : cases) {
    EXPECT_TRUE(sameRect(Framing::dragged(c.box, c.by, std::nullopt, false), c.expected));
  }
}

// The corner opposite the dragged one stays fixed while the dragged one is held inside the
// picture, and neither side shrinks below 0.1. When the shape is kept, the width leads and the
// height follows from the box's ratio.
TEST(LiveFramingDrag, CornersResizeAboutTheOppositeCorner) {
  struct Case {
    std::string name;
    FrameRect box;
    FrameSize by;
    Corner corner;
    bool keepsShape;
    FrameRect expected;
  };
  // Two traces for a 2:1 box of 0.4 × 0.2. At y 0.7 the width 0.4 + 0.4 = 0.8 would need a height
  // of 0.4, but just 0.3 is left, so it becomes 0.6 × 0.3. Shrunk by 0.3 it would be 0.1 × 0.05,
  // so the height is raised to 0.1 and the width follows to 0.2. A box with a zero side has no
  // ratio to keep, and each side then follows its own translation.
  const Case cases[] = {
      {"grows to the picture's corner", {0.2, 0.2, 0.5, 0.5}, {-0.5, -0.5}, Corner::topLeft, false, {0, 0, 0.7, 0.7}},
      {"shrinks to the floor, bottom right kept",
       {0.2, 0.2, 0.5, 0.5},
       {0.6, 0.6},
       Corner::topLeft,
       false,
       {0.6, 0.6, 0.1, 0.1}},
      {"top right", {0.2, 0.3, 0.4, 0.4}, {0.1, -0.1}, Corner::topRight, false, {0.2, 0.2, 0.5, 0.5}},
      {"bottom left against the edges",
       {0.2, 0.3, 0.4, 0.4},
       {-0.5, 0.5},
       Corner::bottomLeft,
       false,
       {0, 0.3, 0.6, 0.7}},
      {"keeps its shape; the vertical translation plays no part",
       {0.1, 0.1, 0.4, 0.2},
       {0.2, -0.5},
       Corner::bottomRight,
       true,
       {0.1, 0.1, 0.6, 0.3}},
      {"keeps its shape within the vertical room",
       {0.1, 0.7, 0.4, 0.2},
       {0.4, 0},
       Corner::bottomRight,
       true,
       {0.1, 0.7, 0.6, 0.3}},
      {"keeps its shape within the horizontal room",
       {0.5, 0.1, 0.4, 0.2},
       {0.4, 0},
       Corner::bottomRight,
       true,
       {0.5, 0.1, 0.5, 0.25}},
      {"keeps its shape at the floor",
       {0.1, 0.1, 0.4, 0.2},
       {-0.3, 0},
       Corner::bottomRight,
       true,
       {0.1, 0.1, 0.2, 0.1}},
      {"keeps its shape from the top left",
       {0.4, 0.4, 0.4, 0.2},
       {-0.2, 0.3},
       Corner::topLeft,
       true,
       {0.2, 0.3, 0.6, 0.3}},
      {"a box without height resizes freely",
       {0.5, 0.5, 0.2, 0},
       {0.1, 0.3},
       Corner::bottomRight,
       true,
       {0.5, 0.5, 0.3, 0.3}},
      {"a box without width resizes freely",
       {0.5, 0.5, 0, 0.2},
       {0, 0},
       Corner::bottomRight,
       true,
       {0.5, 0.5, 0.1, 0.2}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(sameRect(Framing::dragged(c.box, c.by, c.corner, c.keepsShape), c.expected)) << c.name;
  }
}

// Every box is tried with every translation, grip and shape setting, since a zero side would enter
// a ratio as a divisor and a NaN or infinite translation would spread through any sum.
TEST(LiveFramingDrag, NoDragGivesANonFiniteBox) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const FrameRect boxes[] = {{0.5, 0.5, 0, 0}, {0.5, 0.5, 0.2, 0}, {0.5, 0.5, 0, 0.2}, {0.2, 0.2, 0.3, 0.3}};
  const FrameSize translations[] = {{0, 0}, {0.2, -0.2}, {nan, 0.1}, {infinity, -infinity}};
  for (const auto& box : boxes) {
    for (const auto& by : translations) {
      for (bool keepsShape : {false, true}) {
        // The empty optional stands for moving the whole box, so moves and corner drags go through
        // the same check.
        std::vector<std::optional<Corner>> grips = {std::nullopt};
        grips.insert(grips.end(), Framing::allBoxCorners.begin(), Framing::allBoxCorners.end());
        for (const auto& corner : grips) {
          const auto result = Framing::dragged(box, by, corner, keepsShape);
          EXPECT_TRUE(std::isfinite(result.origin.x) && std::isfinite(result.origin.y) &&
                      std::isfinite(result.size.width) && std::isfinite(result.size.height))
              << "box " << box.size.width << " × " << box.size.height << " by " << by.width << ", " << by.height;
        }
      }
    }
  }
  // A translation that is not a number counts as none on its own axis: x stays at 0.2 while y
  // still moves from 0.2 to 0.3.
  EXPECT_TRUE(sameRect(Framing::dragged({0.2, 0.2, 0.3, 0.3}, {nan, 0.1}, std::nullopt, false), {0.2, 0.3, 0.3, 0.3}));
}

TEST(LiveFramingPictures, FittingAndZooming) {
  // The picture is scaled by the tighter side and centred: 1080 × 400 / 1920 = 225 high, with (400
  // − 225) / 2 = 87.5 above it. The second case adds the container's own offset, 10 + 87.5 = 97.5.
  EXPECT_TRUE(sameRect(Framing::fittedRect({1920, 1080}, {0, 0, 400, 400}), {0, 87.5, 400, 225}));
  EXPECT_TRUE(sameRect(Framing::fittedRect({1080, 1920}, {10, 0, 400, 400}), {97.5, 0, 225, 400}));
  // A picture or container with an empty side has no scale, and the result is the zero rectangle.
  EXPECT_TRUE(sameRect(Framing::fittedRect({0, 1080}, {0, 0, 400, 400}), {0, 0, 0, 0}));
  EXPECT_TRUE(sameRect(Framing::fittedRect({1920, 1080}, {0, 0, 400, 0}), {0, 0, 0, 0}));

  // The whole picture is placed so that the crop exactly fills the container: half the width fills
  // 100, so the picture is 200 wide and starts a quarter of that, 50, to the left.
  EXPECT_TRUE(sameRect(Framing::zoomedPictureRect({0.25, 0, 0.5, 1}, {0, 0, 100, 200}), {-50, 0, 200, 200}));
  EXPECT_TRUE(sameRect(Framing::zoomedPictureRect({0.25, 0.5, 0.5, 0.25}, {10, 20, 100, 50}), {-40, -80, 200, 200}));
  // A crop without width cannot be scaled up, so the picture simply takes the container's
  // rectangle.
  EXPECT_TRUE(sameRect(Framing::zoomedPictureRect({0.25, 0, 0, 1}, {0, 0, 100, 200}), {0, 0, 100, 200}));
}

TEST(LiveFramingAnalysisRequest, ComparesExactlyAndHashesZerosAlike) {
  using Request = DezuzaLiveFraming::AnalysisRequest;
  const Request base{
      "/r/copy.mp4", 0.0, 5, "/r/talk.mov", 600, FrameSize{3840, 2160}, std::filesystem::path("/r/talk.mov")};
  std::hash<Request> hash;

  // 0.0 and -0.0 compare equal although their bits differ. Equal keys must hash alike, or a lookup
  // in a hashed container could miss an entry that is there.
  Request negativeZero = base;
  negativeZero.start = -0.0;
  EXPECT_EQ(negativeZero, base);
  EXPECT_EQ(hash(negativeZero), hash(base));

  struct Case {
    std::string name;
    Request request;
  };
  // Each row starts from a fresh copy of the base and changes one field, so a field left out of
  // the comparison shows up under its own name.
  auto changed = [&](auto change) {
    Request request = base;
    change(request);
    return request;
  };
  // Paths are compared as spelled, not by the file they lead to, and numbers without tolerance:
  // the smallest double above zero already makes another request.
  const Case differing[] = {
      {"a spelling with a dot", changed([](Request& r) { r.url = "/r/./copy.mp4"; })},
      {"a start a hair later", changed([](Request& r) { r.start = std::nextafter(0.0, 1.0); })},
      {"another duration", changed([](Request& r) { r.duration = 5.000001; })},
      {"another recording", changed([](Request& r) { r.recording = "/r/other.mov"; })},
      {"another recording length", changed([](Request& r) { r.recordingDuration = 601; })},
      {"no original size", changed([](Request& r) { r.originalSize.reset(); })},
      {"another original size", changed([](Request& r) {
         r.originalSize = FrameSize{3840, 2161};
       })},
      {"no original file", changed([](Request& r) { r.originalURL.reset(); })},
  };
  for (const auto& c : differing) {
    EXPECT_FALSE(c.request == base) << c.name;
    EXPECT_EQ(c.request, c.request) << c.name;
  }
}

}  // namespace
}  // namespace dedava::dezuza
