// The caption cue and the cropped surfaces, grabbed offscreen: the spoken
// word in the highlight colour, outline copies only with a stroke,
// overlapping plates; a crop filling the surface, a blur that stays inside.
#include "framing/qt/dezuza_caption_cue_view.h"
#include "framing/qt/dezuza_cropped_video_surface.h"
#include "framing/qt/tests/picture_engine.h"
#include "rendering/caption_text_engine.h"
#include "testsupport/ui_test_support.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace framing_testing;

// Stroke, shadow, plate and tracking are off, so a test sees only the feature it turns on itself.
// White, green and red lie far enough apart that countColor's default tolerance of 40 cannot take
// one for another.
CaptionStyle plainStyle() {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.baseColor = {1, 1, 1, 1};
  style.highlightColor = {0, 1, 0, 1};
  style.strokeColor = {1, 0, 0, 1};
  style.strokeWidth = 0;
  style.shadowOpacity = 0;
  style.backgroundColor.reset();
  style.tracking = 0;
  return style;
}

// Word 1 is the spoken one, so a test marks the run it expects in green with index 1. The anchor
// of 0.7 leaves 0.3 × 1920 = 576 canvas pixels below the block, which are 144 points in grabCue's
// picture.
CaptionPreviewCue cueOf(std::vector<std::vector<CaptionPreviewCue::Run>> lines) {
  CaptionPreviewCue cue;
  cue.lines = std::move(lines);
  cue.activeWordIndex = 1;
  cue.fontSize = 160;
  cue.verticalAnchor = 0.7;
  return cue;
}

// The cue drawn at 270 × 480 over black.
QImage grabCue(const CaptionPreviewCue& cue, const CaptionStyle& style) {
  QWidget backdrop;
  backdrop.setAutoFillBackground(true);
  QPalette palette = backdrop.palette();
  palette.setColor(QPalette::Window, Qt::black);
  backdrop.setPalette(palette);
  backdrop.resize(270, 480);
  // Declared after the backdrop so that it is destroyed first and removes itself from its parent;
  // in the other order the backdrop would try to delete an object on the stack.
  DezuzaCaptionCueView view(&backdrop);
  view.setGeometry(backdrop.rect());
  // The 1080 × 1920 canvas goes into 270 × 480, a scale of 0.25 both ways. Sizes expected by the
  // tests are canvas sizes times that.
  view.setCaption(DezuzaFramedScene::Caption{cue, style, {1080, 1920}, FrameRect(0, 0, 270, 480)});
  return backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A null area means the whole image. QRect's bottom() and right() are the last row and column
// inside the rectangle, hence the inclusive loops.
int countColor(const QImage& image, const QColor& color, QRect area = {}, int tolerance = 40) {
  if (area.isNull()) area = image.rect();
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (colorsClose(QColor(image.pixel(x, y)), color, tolerance)) ++count;
    }
  }
  return count;
}

TEST(CaptionCueView, TheSpokenWordTakesTheHighlightAndOutlinesComeOnlyWithAStroke) {
  offscreenApplication();
  const auto cue = cueOf({{{0, "MM", ""}, {1, "MM", " "}}});
  CaptionStyle style = plainStyle();
  QImage plain = grabCue(cue, style);
  keepScreenshot(plain, "CaptionCueView.Plain");
  // The block sits above the anchor: its bottom at 480 − 0.25 × 576 = 336.
  const QRect left(0, 250, 135, 90);
  // The two words are centred as one line, so the middle of the 270 wide picture, x 135, separates
  // them. Rows 250 to 339 take in the block's lower part and its bottom at 336.
  const QRect right(135, 250, 135, 90);
  EXPECT_GT(countColor(plain, QColor(255, 255, 255), left), 50) << "the first word in the base colour";
  EXPECT_EQ(countColor(plain, QColor(0, 255, 0), left), 0);
  EXPECT_GT(countColor(plain, QColor(0, 255, 0), right), 50) << "the spoken word in the highlight colour";
  EXPECT_EQ(countColor(plain, QColor(255, 0, 0)), 0) << "no outline without a stroke";
  EXPECT_EQ(countColor(plain, QColor(0, 255, 0), QRect(0, 0, 270, 240)), 0) << "nothing above the block";

  style.strokeWidth = 12;
  QImage outlined = grabCue(cue, style);
  keepScreenshot(outlined, "CaptionCueView.Outlined");
  EXPECT_GT(countColor(outlined, QColor(255, 0, 0)), 50) << "eight outline copies in the stroke colour";
}

TEST(CaptionCueView, ThePlatesOfTwoLinesOverlap) {
  offscreenApplication();
  CaptionStyle style = plainStyle();
  style.backgroundColor = CaptionStyle::RGBA{0, 0, 1, 0.5};
  const auto cue = cueOf({{{0, "MMM", ""}}, {{1, "MMM", " "}}});
  QImage image = grabCue(cue, style);
  keepScreenshot(image, "CaptionCueView.Plates");
  int single = 0;
  int overlapRows = 0;
  for (int y = 0; y < image.height(); ++y) {
    bool overlap = false;
    for (int x = 0; x < image.width(); ++x) {
      QColor pixel(image.pixel(x, y));
      // Blue at half opacity over black gives about 128. Where a second plate lies on the first,
      // half of the remaining dark is covered again: 255 × 0.75 = 191. The tolerance of 12 keeps
      // the two levels apart.
      if (pixel.red() < 20 && pixel.green() < 20 && std::abs(pixel.blue() - 128) < 12) ++single;
      if (pixel.red() < 20 && pixel.green() < 20 && std::abs(pixel.blue() - 191) < 12) overlap = true;
    }
    // Rows are counted once however many pixels match, so the total is the height of the overlap
    // and not its area.
    if (overlap) ++overlapRows;
  }
  EXPECT_GT(single, 100) << "each line on its half-transparent plate";
  // The plates reach P/2 beyond each line, P = k·A·12 = 3 points: they overlap by 3.
  EXPECT_GE(overlapRows, 2);
  // One row either side of the expected 3 allows for plate edges that fall between pixels.
  EXPECT_LE(overlapRows, 4);
}

TEST(CaptionCueView, DrawsInTheFaceTheBurnerResolves) {
  offscreenApplication();
  // The widget tests' font configuration offers DejaVu only, so a DejaVu face
  // stands for the built-in styles' faces here.
  const CaptionText::FontFace face = CaptionText::resolve("DejaVuSans-Bold");
  const QFont font = DezuzaCaptionCueView::captionFont("DejaVuSans-Bold", 24);
  // The burner's font file is registered with Qt to learn the family names it holds. The
  // comparison is then with the file itself and not with the requested face name.
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(face.file.string()));
  ASSERT_GE(id, 0) << face.file;
  EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(QFontInfo(font).family()));
  EXPECT_TRUE(QFontInfo(font).bold());
  EXPECT_EQ(QFontInfo(DezuzaCaptionCueView::captionFont("NoSuchFace-Bold", 24)).family(),
            QFontInfo(QGuiApplication::font()).family())
      << "a face that is not installed: Qt's default face stands in";
}

TEST(CroppedVideoSurface, ACropFillsTheSurfaceAndAZeroSizedCropShowsTheWholePicture) {
  offscreenApplication();
  PictureEngine engine;
  engine.showFrame(stripedFrame());
  DezuzaCroppedVideoSurface surface(engine);
  surface.resize(80, 90);
  // Half the width of a 16:9 picture is 8:9, just the shape of the 80 × 90 surface, so nothing
  // more is cut off. The second and third stripes get 40 points each and meet at x 40.
  surface.setCrop(FrameRect(0.25, 0, 0.5, 1), false);
  QImage middle = surface.grab().toImage();
  EXPECT_TRUE(colorsClose(QColor(middle.pixel(10, 45)), stripeColors[1], 8)) << "the second stripe on the left";
  EXPECT_TRUE(colorsClose(QColor(middle.pixel(70, 45)), stripeColors[2], 8)) << "the third on the right";
  EXPECT_TRUE(colorsClose(QColor(middle.pixel(38, 2)), stripeColors[1], 8)) << "filled to the top";

  surface.setCrop(FrameRect(0.25, 0, 0, 1), false);
  QImage whole = surface.grab().toImage();
  // The whole 16:9 picture fitted into 80 × 90: 80 × 45, bars above and below.
  EXPECT_EQ(QColor(whole.pixel(40, 5)), QColor(Qt::black));
  // The picture takes rows 22.5 to 67.5, so row 45 is its middle. Each stripe is 20 wide here,
  // which puts x 5 in the first and x 75 in the last.
  EXPECT_TRUE(colorsClose(QColor(whole.pixel(5, 45)), stripeColors[0], 8));
  EXPECT_TRUE(colorsClose(QColor(whole.pixel(75, 45)), stripeColors[3], 8));
}

TEST(CroppedVideoSurface, ABlurIsMadeOncePerFrameAndAZeroWidthSurfaceNeitherBlursNorGrows) {
  offscreenApplication();
  PictureEngine engine;
  engine.showFrame(stripedFrame());
  DezuzaCroppedVideoSurface surface(engine);
  surface.resize(120, 90);
  surface.setCrop(FrameRect::unit(), true);
  QImage blurred = surface.grab().toImage();
  surface.grab();
  EXPECT_EQ(surface.blurCount(), 1) << "cached for the frame";
  // The middle of the surface lies on the border of the second and third stripes, where a sharp
  // picture would show one of the two colours unmixed.
  const QColor edge(blurred.pixel(60, 45));
  EXPECT_FALSE(colorsClose(edge, stripeColors[1], 30)) << "the stripes' edge is soft";
  // The same striped picture is delivered again, so the higher count shows that the cache follows
  // the delivered frame and not its content.
  engine.showFrame(stripedFrame());
  surface.grab();
  EXPECT_EQ(surface.blurCount(), 2) << "a new frame is blurred anew";

  DezuzaCroppedVideoSurface thin(engine);
  thin.resize(0, 90);
  // A blur is asked for, but with no width there is nothing to paint it on, so the count has to
  // stay at 0.
  thin.setCrop(FrameRect::unit(), true);
  thin.grab();
  EXPECT_EQ(thin.blurCount(), 0);
}

}  // namespace
}  // namespace dedava::dezuza
