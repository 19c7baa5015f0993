/*
 * Checks the search for outlined windows in a run of grey frames, and the choice of a facecam
 * among them by the faces seen in it. The tests draw boxes with `outlined`, whose borders stay put
 * while their insides change, and pass the frames to `closedRegions`, or to `facecams` together
 * with one list of faces per frame. The two lists are matched by index and must be equally long.
 * Regions come back as shares of the frame and are compared with the drawn box, allowing a few
 * cells of slack.
 */
#include "reframing/overlay_detector.h"

#include <gtest/gtest.h>

#include <random>

namespace dedava {
namespace {

using namespace OverlayDetector;

constexpr int W = 480;
constexpr int H = 270;

// Still frames of level 60 with white outlined boxes whose insides change
// from frame to frame.
struct Box {
  int left, top, right, bottom;  // cells of the outline, inclusive
};

std::vector<GreyFrame> outlined(const std::vector<Box>& boxes, int count = 10, float background = 60) {
  // The fixed seed makes a failure repeatable. The generator lives outside the frame loop, so each
  // frame draws new values for the insides; restarting it per frame would make the boxes still.
  std::mt19937 random(7);
  // The range keeps clear of both the default background of 60 and the border of 255, so the
  // outline stands out from either side.
  std::uniform_real_distribution<float> level(80, 120);
  std::vector<GreyFrame> frames;
  for (int f = 0; f < count; ++f) {
    GreyFrame frame(W * H, background);
    for (const Box& box : boxes) {
      for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
          bool edge = y == box.top || y == box.bottom || x == box.left || x == box.right;
          frame[y * W + x] = edge ? 255 : level(random);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Sizes run from outline cell to outline cell: 330 to 450 is 120 / 480 = 0.25, although the
// inclusive outline covers 121 cells. The callers' slack absorbs that difference.
FrameRect normalisedBox(const Box& box) {
  return FrameRect(double(box.left) / W, double(box.top) / H, double(box.right - box.left) / W,
                   double(box.bottom - box.top) / H);
}

// Comparing the four edges, not origin and size, gives each side the same slack.
void expectNear(const FrameRect& found, const FrameRect& expected, double slack) {
  EXPECT_NEAR(found.minX(), expected.minX(), slack);
  EXPECT_NEAR(found.minY(), expected.minY(), slack);
  EXPECT_NEAR(found.maxX(), expected.maxX(), slack);
  EXPECT_NEAR(found.maxY(), expected.maxY(), slack);
}

TEST(OverlayDetector, ClosedRegionsByShareOfTheFrame) {
  struct Case {
    int width;
    int height;
    bool kept;
  };
  // About 1.8 %, 3.3 %, 14.7 % and 16.5 % of 480 × 270.
  for (const Case& c : {Case{72, 33 + 1, false}, Case{80, 54, true}, Case{150, 128, true}, Case{160, 144, false}}) {
    Box box{100, 60, 100 + c.width, 60 + c.height};
    auto regions = closedRegions(outlined({box}), W, H);
    if (!c.kept) {
      EXPECT_TRUE(regions.empty()) << c.width << "×" << c.height;
      continue;
    }
    ASSERT_EQ(regions.size(), 1u) << c.width << "×" << c.height;
    expectNear(regions[0], normalisedBox(box), 3.0 / H);
  }
}

TEST(OverlayDetector, TooFewOrTooSmallGivesNothing) {
  Box box{300, 30, 420, 130};
  FrameRect face(0.7, 0.2, 0.06, 0.1);
  auto frames = outlined({box});
  EXPECT_TRUE(closedRegions({frames.begin(), frames.begin() + 3}, W, H).empty());
  EXPECT_TRUE(closedRegions(std::vector<GreyFrame>(5, GreyFrame(8 * 8, 0.0f)), 8, 8).empty());
  std::vector<std::vector<FrameRect>> faces(frames.size(), {face});
  // The faces are cut to three lists as well, so the small number of frames is the reason for the
  // empty result, not a mismatch in length.
  EXPECT_TRUE(facecams({frames.begin(), frames.begin() + 3}, W, H, {faces.begin(), faces.begin() + 3}).empty());
  // Ten frames with nine lists of faces cannot be paired, which gives nothing.
  EXPECT_TRUE(facecams(frames, W, H, {faces.begin(), faces.end() - 1}).empty());
}

TEST(OverlayDetector, OneBorderedCornerWindowIsTheFacecam) {
  Box box{330, 40, 450, 130};  // top right, about 0.25 × 0.33 of the frame
  FrameRect face(0.78, 0.22, 0.07, 0.12);
  auto frames = outlined({box});
  std::vector<std::vector<FrameRect>> faces(frames.size(), {face});
  auto found = facecams(frames, W, H, faces);
  ASSERT_EQ(found.size(), 1u);
  expectNear(found[0].bounds, normalisedBox(box), 3.0 / H);
  // The face is identical in all frames, so the result can be held to 1e-9, while the bounds are
  // measured from the picture and need slack.
  expectNear(found[0].face, face, 1e-9);

  // A frame of another size is left out with its faces.
  frames.insert(frames.begin() + 2, GreyFrame(W * 100, 0.0f));
  // The faces go in at the same index as the odd frame, or all later pairs would shift. This face
  // lies far from the window, so counting it could alter the result.
  faces.insert(faces.begin() + 2, std::vector<FrameRect>{FrameRect(0.1, 0.6, 0.1, 0.2)});
  auto again = facecams(frames, W, H, faces);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], found[0]);
}

TEST(OverlayDetector, AFaceInFewerThanAQuarterOfTheFramesIsIgnored) {
  Box box{330, 40, 450, 130};
  FrameRect face(0.78, 0.22, 0.07, 0.12);
  const auto frames = outlined({box});  // ten frames
  // A quarter of ten frames is 2.5: two sightings fall short and three are enough.
  for (const std::size_t seen : {std::size_t{2}, std::size_t{3}}) {
    std::vector<std::vector<FrameRect>> faces(frames.size());
    for (std::size_t f = 0; f < seen; ++f) faces[f] = {face};
    EXPECT_EQ(facecams(frames, W, H, faces).size(), seen < 3 ? 0u : 1u) << "a face in " << seen << " of 10 frames";
  }
}

// Both windows hold a face in every frame, so neither lacks evidence; it is having two candidates
// in opposite corners that leaves no facecam.
TEST(OverlayDetector, TwoWindowsInOppositeCornersAreNoFacecam) {
  Box topRight{330, 20, 450, 110}, bottomLeft{30, 160, 150, 250};
  FrameRect first(0.78, 0.15, 0.07, 0.12), second(0.15, 0.7, 0.07, 0.12);
  auto frames = outlined({topRight, bottomLeft});
  std::vector<std::vector<FrameRect>> faces(frames.size(), {first, second});
  EXPECT_TRUE(facecams(frames, W, H, faces).empty());
  // Either window alone is found.
  std::vector<std::vector<FrameRect>> one(frames.size(), {first});
  EXPECT_TRUE(facecams(outlined({topRight}), W, H, one).size() == 1);
}

TEST(OverlayDetector, ABorderJustInsideTheFrameEdgeIsASide) {
  // A border three cells inside the left edge becomes the region's left side.
  Box box{3, 60, 110, 150};
  auto regions = closedRegions(outlined({box}), W, H);
  ASSERT_EQ(regions.size(), 1u);
  // Two cells of slack around column 3 rule out column 0, so a region stretched to the frame's own
  // edge would fail.
  EXPECT_NEAR(regions[0].minX(), 3.0 / W, 2.0 / W);
}

}  // namespace
}  // namespace dedava
