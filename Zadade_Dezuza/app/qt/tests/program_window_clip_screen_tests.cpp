// The program's own window on a private X server, its clip screen used as a
// person uses it: the start handle dragged to a time between two of the
// player's ticks leaves the playhead on the clip's start, so the main button
// reads "Play" and From Start is disabled, as at a whole second; and the
// clip screen pictured in one appearance, the other and the first again
// (View › Appearance) looks the same both times in the first, region by
// region, its transcript's scroll bar follows each appearance, and the
// boxes of Play All and of "Captions on the exported video" stand out of
// the canvas in both.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window.h"

#include "clipdetail/dezuza_moment_editor_session.h"
#include "clipeditor/dezuza_moment_editor.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "preview/media_time.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

// The clip's editor once it has loaded the clip's saved edits.
std::shared_ptr<DezuzaMomentEditor> loadedEditor(ProgramWindow& w) {
  std::shared_ptr<DezuzaMomentEditor> editor;
  pumpUntil(
      [&] {
        editor = DezuzaMomentEditorSession::editorOf(w.model().activeMomentEditor.get());
        return editor && editor->loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready;
      },
      withinTestTime(30s));
  return editor;
}

// How far the player's nearest tick lies after the time (negative: before it).
double tickAfter(double seconds) { return preview::MediaTime::fromSeconds(seconds)->seconds() - seconds; }

// The start handle pressed where it shows and dragged to the left; where the
// drag lands the handle (the pointer's whole pixels) is chosen by the
// timeline's own mapping so that the player's nearest tick lies after the
// time (`tickLater`) or before it. The drag is a person's: press, moves,
// release through the window.
::testing::AssertionResult dragStartBetweenTicks(ProgramWindow& w, bool tickLater) {
  auto* timeline = w.window()->findChild<DezuzaTrimTimeline*>();
  if (!timeline || !timeline->track() || !timeline->track()->isVisible()) {
    return ::testing::AssertionFailure() << "no trim track shows";
  }
  QWidget* track = timeline->track();
  const auto& model = timeline->model();
  const auto layout = model.trackLayout(track->width());
  const auto window = model.activeWindow();
  const int grab = static_cast<int>(std::lround(layout.inX)) + 3;
  const double grabOffset = layout.inX - grab;
  for (int moved = 8; moved < 120; ++moved) {
    const double landing = DezuzaTrimTimelineModel::timeForX(grab - moved + grabOffset, window, track->width());
    const double after = tickAfter(landing);
    if (std::abs(after) < 1e-5 || (after > 0) != tickLater) continue;
    const int y = track->height() / 2;
    return dragAcross(track, QPoint(grab, y), QPoint(grab - moved, y), 6);
  }
  return ::testing::AssertionFailure() << "no pixel of the track lands between ticks that way";
}

QAbstractButton* transportButton(ProgramWindow& w, const char* identifier) {
  return findByName<QAbstractButton>(QString::fromUtf8(identifier), w.window());
}

// After the drag the playhead sits on the player's tick of the new start:
// "Play", From Start disabled, the clock at the clip's first second.
TEST(ProgramWindowTransport, AStartDraggedBetweenTicksLeavesThePlayheadOnTheClipsStart) {
  ProgramWindow w;
  ASSERT_TRUE(w.openFirstClip());
  const auto editor = loadedEditor(w);
  ASSERT_NE(editor, nullptr) << "the clip's editor never loaded";
  QAbstractButton* play = transportButton(w, "dezuza.detail.playClip");
  QAbstractButton* fromStart = transportButton(w, "dezuza.detail.playFromIn");
  auto* clock = findByName<QLabel>(QStringLiteral("dezuza.detail.clock"), w.window());
  ASSERT_TRUE(play && fromStart && clock);
  for (const bool tickLater : {true, false}) {
    SCOPED_TRACE(tickLater ? "the tick after the start" : "the tick before the start");
    const double before = editor->edit.get().trimStart;
    ASSERT_TRUE(dragStartBetweenTicks(w, tickLater));
    ASSERT_TRUE(pumpUntil([&] { return editor->edit.get().trimStart != before; })) << "the drag moved no start";
    const double start = editor->edit.get().trimStart;
    ASSERT_EQ(tickAfter(start) > 0, tickLater) << "the start " << start << " is not between ticks that way";
    // The player cues the new start: the button follows once it has.
    const bool settled = pumpUntil([&] { return play->text() == QStringLiteral("Play") && !fromStart->isEnabled(); },
                                   withinTestTime(10s));
    keepScreenshot(grabbedScreen(),
                   QStringLiteral("ProgramWindowTransport.%1").arg(tickLater ? "TickAfter" : "TickBefore"));
    EXPECT_TRUE(settled) << "after the drag to " << start << " the button reads " << play->text().toStdString()
                         << (fromStart->isEnabled() ? " with From Start enabled" : "");
    EXPECT_TRUE(clock->text().startsWith(QStringLiteral("0:00 / "))) << clock->text().toStdString();
  }
  // Play plays the clip from its start: the button turns to Pause.
  ASSERT_TRUE(clickAt(play));
  EXPECT_TRUE(pumpUntil([&] { return play->text() == QStringLiteral("Pause"); }, withinTestTime(10s)));
  EXPECT_TRUE(clickAt(play));
  pump();
}

// The largest difference of one colour channel between two colours.
int channelDistance(const QColor& first, const QColor& second) {
  return std::max({std::abs(first.red() - second.red()), std::abs(first.green() - second.green()),
                   std::abs(first.blue() - second.blue())});
}

// The check box's box on the screen: how far its outline stands out of the
// canvas just outside it, at the weakest of its four edges.
int boxContrast(const QImage& screen, QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  const QColor outside = sampledColor(screen, box, QPoint(indicator.left() - 2, indicator.center().y()));
  int weakest = 255;
  for (const QPoint& edge :
       {QPoint(indicator.left(), indicator.center().y()), QPoint(indicator.right(), indicator.center().y()),
        QPoint(indicator.center().x(), indicator.top()), QPoint(indicator.center().x(), indicator.bottom())}) {
    weakest = std::min(weakest, channelDistance(sampledColor(screen, box, edge), outside));
  }
  return weakest;
}

// The mean lightness (HSL, 0 to 255) of the widget's rectangle on the screen.
int meanLightness(const QImage& screen, QWidget* widget) {
  const QImage area = screen.copy(screenRectangle(widget));
  long long sum = 0;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) sum += area.pixelColor(x, y).lightness();
  }
  return area.isNull() ? 0 : static_cast<int>(sum / (static_cast<long long>(area.width()) * area.height()));
}

// The share of the widget's pixels that differ between two pictures of the
// screen by more than a few levels in a channel.
double changedShare(const QImage& first, const QImage& second, QWidget* widget) {
  const QRect area = screenRectangle(widget);
  int changed = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!colorsClose(first.pixelColor(x, y), second.pixelColor(x, y), 6)) ++changed;
    }
  }
  return area.isEmpty() ? 0 : static_cast<double>(changed) / (area.width() * area.height());
}

class ProgramWindowAppearances : public ::testing::TestWithParam<Appearance> {};

// The clip screen in the first appearance, the other, and the first again.
TEST_P(ProgramWindowAppearances, TheClipScreenFollowsEachAppearanceRegionByRegion) {
  const Appearance first = GetParam();
  const Appearance other = first == Appearance::light ? Appearance::dark : Appearance::light;
  const auto title = [](Appearance appearance) { return appearance == Appearance::light ? "Light" : "Dark"; };
  ProgramWindow w;
  // Chosen on the library, so the clip screen is first made in it.
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", title(first)}));
  ASSERT_EQ(DezuzaTheme::appearance(), first);
  ASSERT_TRUE(w.openFirstClip());

  auto* transcript = findByName<QListView>(QStringLiteral("dezuza.transcript.list"), w.window());
  ASSERT_NE(transcript, nullptr);
  QScrollBar* transcriptBar = transcript->verticalScrollBar();
  auto* playAll = findByName<QCheckBox>(QStringLiteral("dezuza.detail.playAll"), w.window());
  QCheckBox* captions = nullptr;
  for (auto* box : w.window()->findChildren<QCheckBox*>()) {
    if (box->text() == QStringLiteral("Captions on the exported video")) captions = box;
  }
  ASSERT_TRUE(playAll && captions && transcriptBar->isVisible());
  // The regions compared: the parts of the clip screen and the sidebar.
  std::vector<std::pair<const char*, QWidget*>> regions{
      {"the transcript's scroll bar", transcriptBar},
      {"Play All", playAll},
      {"Captions on the exported video", captions},
      {"the clip list", w.clipList()},
      {"the timeline card", findByName(QStringLiteral("dezuza.detail.timelineCard"), w.window())},
      {"the transcript", transcript},
      {"the clip settings", findByName(QStringLiteral("dezuza.momentInspector"), w.window())}};
  for (const auto& [name, widget] : regions) ASSERT_NE(widget, nullptr) << name;

  struct Picture {
    Appearance appearance;
    QImage screen;
  };
  std::vector<Picture> pictures;
  for (const Appearance appearance : {first, other, first}) {
    SCOPED_TRACE(title(appearance));
    if (!pictures.empty()) ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", title(appearance)}));
    ASSERT_EQ(DezuzaTheme::appearance(), appearance);
    pump();
    // The screen shows the window once it has drawn it in the appearance.
    QImage screen;
    ASSERT_TRUE(pumpUntil([&] {
      screen = settledScreen();
      return !screen.isNull() && colorsClose(sampledColor(screen, w.window()->centralWidget(), QPoint(2, 2)),
                                             DezuzaTheme::color(ThemeColor::canvas), 40);
    })) << "the window never showed in the appearance";
    keepScreenshot(screen, QStringLiteral("ProgramWindowAppearances.%1.%2.%3")
                               .arg(title(first))
                               .arg(pictures.size() + 1)
                               .arg(title(appearance)));
    const bool dark = appearance == Appearance::dark;
    const int bar = meanLightness(screen, transcriptBar);
    if (dark) {
      EXPECT_LT(bar, 110) << "the transcript's scroll bar is drawn light on the dark canvas";
    } else {
      EXPECT_GT(bar, 150) << "the transcript's scroll bar is drawn dark on the light canvas";
    }
    for (QCheckBox* box : {playAll, captions}) {
      EXPECT_GE(boxContrast(screen, box), 48) << box->text().toStdString() << ": its box does not stand out";
    }
    pictures.push_back({appearance, screen});
  }
  // The first appearance again looks as it did, region by region; the other differs in each.
  for (const auto& [name, widget] : regions) {
    SCOPED_TRACE(name);
    EXPECT_LT(changedShare(pictures[0].screen, pictures[2].screen, widget), 0.02) << "it changed after the round trip";
    EXPECT_GT(changedShare(pictures[0].screen, pictures[1].screen, widget), 0.2) << "it kept the first appearance";
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, ProgramWindowAppearances, bothAppearances(), appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza::testing
