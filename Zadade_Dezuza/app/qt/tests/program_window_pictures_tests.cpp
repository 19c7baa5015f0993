// The program's own window on a private X server over recordings whose
// picture is not shown as it is stored, used as a person uses it: the
// recording dropped on the library, its first clip clicked, the framing view
// looked at (its picture kept), and the clip exported at 9:16 through its
// export sheet.
// - Camcorder pictures whose pixels are not square (PAL DV, a 720 × 576
//   H.264 with pixels 16:15 wide, an HDV-like 1440 × 1080): the circle of
//   the picture is round, within 2 %, in the framing view and in the export.
// - HDR pictures (HLG and PQ): each band, in the framing view and in the
//   export, is what the reference conversion makes of it, within a few
//   levels.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "exportscreens/dezuza_export_folder_chooser.h"
#include "preview/qt/dezuza_video_surface.h"
#include "testsupport/caption_fonts.h"
#include "testsupport/shown_pictures.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dedava::testing::HdrTransfer;

constexpr QSize kScreen{1600, 1000};

// The framing view of the clip as the screen shows it: its picture, and
// where the player draws the whole recording's picture on the screen.
struct FramingView {
  QImage screen;
  QRect picture;
};

// The recording's first clip opened, with its framing view showing the
// clip's 9:16 crop over the whole picture; its picture is kept as `name`.
FramingView framingViewOf(ProgramWindow& w, const fs::path& recording, const QString& name) {
  FramingView view;
  const auto opened = w.openFirstClip(recording);
  EXPECT_TRUE(opened);
  if (!opened) return view;
  QWidget* guide = nullptr;
  DezuzaVideoSurface* player = nullptr;
  const bool framed = pumpUntil(
      [&] {
        guide = findByName(QStringLiteral("dezuza.detail.framingOverlay"), w.window());
        player = findByName<DezuzaVideoSurface>(QStringLiteral("dezuza.detail.player"), w.window());
        return guide && guide->isVisible() && player && player->isVisible() && !player->pictureRect().isEmpty();
      },
      withinTestTime(120s));
  EXPECT_TRUE(framed) << "the framing view never showed the clip's crop over its picture";
  if (!framed) return view;
  view.screen = settledScreen();
  keepScreenshot(view.screen, name);
  const QRect surface = screenRectangle(player);
  view.picture = player->pictureRect().translated(surface.topLeft());
  return view;
}

// The clip exported with its sheet as it opens (9:16, captions on) into a
// folder of its own: the exported file.
fs::path exported(ProgramWindow& w, const QString& name) {
  const fs::path folder = fs::path(std::getenv("HOME")) / ("Pictures " + name.toStdString());
  fs::remove_all(folder);
  fs::create_directories(folder);
  SettingsStore::standard().setString(std::string(DezuzaExportFolderChooser::lastFolderKey), folder.string());
  EXPECT_TRUE(clickOn(QStringLiteral("dezuza.detail.export"), w.window()));
  QPointer<QWidget> sheet = waitForShown(QStringLiteral("dezuza.exportSheet"));
  if (!sheet) {
    ADD_FAILURE() << "Export Clip… opened no sheet";
    return {};
  }
  QAbstractButton* exportButton = enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s);
  if (!exportButton) {
    ADD_FAILURE() << "the sheet's Export never showed enabled";
    return {};
  }
  EXPECT_TRUE(clickAt(exportButton));
  const bool ended = pumpUntil(
      [&] {
        return shownByName(QStringLiteral("dezuza.exportSheet.result"), sheet) ||
               shownByName(QStringLiteral("dezuza.exportSheet.errorMessage"), sheet);
      },
      withinTestTime(240s));
  keptScreen(name + QStringLiteral(".ExportSheet"), kScreen);
  if (auto* error = qobject_cast<QLabel*>(shownByName(QStringLiteral("dezuza.exportSheet.errorMessage"), sheet))) {
    ADD_FAILURE() << "the export failed: " << error->text().toStdString();
  }
  EXPECT_TRUE(ended) << "the export never ended";
  fs::path file;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".mp4") file = it->path();
  }
  if (QAbstractButton* cancel = enabledButton(sheet, QStringLiteral("dezuza.exportSheet.cancel"), 10s)) {
    EXPECT_TRUE(clickAt(cancel));
    pumpUntil([&] { return !sheet || !sheet->isVisible(); });
  }
  EXPECT_FALSE(file.empty()) << "the export wrote no clip";
  return file;
}

dedava::testing::BlobShape circleOnScreen(const FramingView& view) {
  const auto lightness = [&](int x, int y) { return view.screen.pixelColor(x, y).lightness(); };
  // The circle lies in the picture's upper half, clear of the player's glyph
  // in its middle; the crop's outline along its edges is left out.
  const QRect p = view.picture.adjusted(4, 4, -4, -4);
  return dedava::testing::widestLightBlob(p.left(), p.top(), p.right() + 1, p.bottom() + 1, 0.5, lightness);
}

dedava::testing::BlobShape circleInFile(const fs::path& file) {
  const auto picture = dedava::testing::decodedFrame(file, 0.5);
  return dedava::testing::widestLightBlob(0, 0, picture.width, picture.height, 0.5,
                                          [&](int x, int y) { return picture.lightness(x, y); });
}

QString labelOf(const std::string& text) {
  QString label;
  for (const QChar c : QString::fromStdString(text)) {
    if (c.isLetterOrNumber()) label += c;
  }
  return label;
}

TEST(ProgramWindowNonSquarePixels, TheCircleIsRoundInTheFramingViewAndInTheVerticalExport) {
  addCaptionFonts();
  for (const auto& recording : dedava::testing::nonSquareRecordings()) {
    SCOPED_TRACE(recording.label);
    const QString name = QStringLiteral("ProgramWindowNonSquarePixels.") + labelOf(recording.label);
    ProgramWindow w({kScreen, true});
    const FramingView view = framingViewOf(w, recording.file, name);
    if (view.screen.isNull()) continue;
    EXPECT_NEAR(double(view.picture.width()) / view.picture.height(),
                double(recording.shownWidth) / recording.shownHeight, 0.01)
        << "the framing view shows the picture " << view.picture.width() << " x " << view.picture.height();
    const auto shown = circleOnScreen(view);
    EXPECT_NEAR(shown.roundness(), 1, 0.02)
        << "the framing view shows the circle " << shown.width << " x " << shown.height;

    const fs::path file = exported(w, name);
    if (file.empty()) continue;
    const auto circle = circleInFile(file);
    EXPECT_NEAR(circle.roundness(), 1, 0.02)
        << "the export shows the circle " << circle.width << " x " << circle.height;
  }
}

using Colour = std::function<std::array<int, 3>(int x, int y)>;

// The bands as a picture shows them, in the column a quarter across the
// undimmed run of the reference white (the crop, clear of the player's
// glyph in the middle): from the reference white's first row down, each band
// between the rows where the colour changes from one band to the next.
void expectBands(HdrTransfer transfer, const char* where, const QRect& area, const Colour& colour) {
  const auto whiteAt = [&](int x, int y) {
    return dedava::testing::channelDistance(colour(x, y), {255, 255, 255}) <= 6;
  };
  const int middle = area.center().x();
  // Three white rows: a crop's outline is one or two.
  int top = area.top();
  while (top + 2 <= area.bottom() && !(whiteAt(middle, top) && whiteAt(middle, top + 1) && whiteAt(middle, top + 2))) {
    ++top;
  }
  ASSERT_LE(top + 2, area.bottom()) << where << " shows no reference white in the middle of its picture";
  int runStart = middle, runEnd = middle;
  while (runStart > area.left() && whiteAt(runStart - 1, top + 2)) --runStart;
  while (runEnd < area.right() && whiteAt(runEnd + 1, top + 2)) ++runEnd;
  const int x = runStart + (runEnd - runStart) / 4;
  // The band edges: runs of rows that differ from the row above.
  std::vector<double> edges{double(top)};
  const std::size_t bands = dedava::testing::hdrBands().size();
  for (int y = top + 1, changing = -1; y <= area.bottom() && edges.size() <= bands; ++y) {
    const bool changes = dedava::testing::channelDistance(colour(x, y), colour(x, y - 1)) > 12;
    if (changes && changing < 0) changing = y;
    if (!changes && changing >= 0) {
      edges.push_back((changing + y - 1) / 2.0 + 0.5);
      changing = -1;
    }
  }
  ASSERT_EQ(edges.size(), bands + 1) << where << ": the column " << x << " does not cross every band";
  for (std::size_t band = 0; band < bands; ++band) {
    const auto expected = dedava::testing::referenceSdr(transfer, band);
    const int y = int((edges[band] + edges[band + 1]) / 2);
    const auto shown = colour(x, y);
    EXPECT_LE(dedava::testing::channelDistance(shown, expected), 4)
        << dedava::testing::hdrBands()[band].name << ": " << where << " shows " << dedava::testing::rgbText(shown)
        << " at " << x << ", " << y << " where the reference is " << dedava::testing::rgbText(expected);
  }
}

TEST(ProgramWindowHdr, EachBandLooksAsTheReferenceConversionShowsItInTheFramingViewAndInTheVerticalExport) {
  addCaptionFonts();
  for (const HdrTransfer transfer : {HdrTransfer::hlg, HdrTransfer::pq}) {
    SCOPED_TRACE(dedava::testing::transferName(transfer));
    const QString name = QStringLiteral("ProgramWindowHdr.") +
                         (transfer == HdrTransfer::hlg ? QStringLiteral("HLG") : QStringLiteral("PQ"));
    ProgramWindow w({kScreen, true});
    const FramingView view = framingViewOf(w, dedava::testing::hdrRecording(transfer), name);
    if (view.screen.isNull()) continue;
    expectBands(transfer, "the framing view", view.picture, [&](int x, int y) {
      const QColor c = view.screen.pixelColor(x, y);
      return std::array<int, 3>{c.red(), c.green(), c.blue()};
    });

    const fs::path file = exported(w, name);
    if (file.empty()) continue;
    const auto picture = dedava::testing::decodedFrame(file, 0.5);
    expectBands(transfer, "the export", QRect(0, 0, picture.width, picture.height),
                [&](int x, int y) { return picture.at(x, y); });
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
