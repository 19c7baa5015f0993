// The real main window on a private X server over the real session model in
// mock mode, with clip finding in its seams and a canned reader answer: two
// generated recordings are started as a drop starts them, the grab of the
// screen shows the progress strip while the session runs, and the clip rows
// ("dezuza.momentRow.1" …) once it is complete.
#include "clipfinding/clip_finder.h"
#include "llmserving/mock_llama_client.h"
#include "mainwindow/dezuza_progress_strip.h"
#include "session/tests/run_test_support.h"

#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_main_window.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "mainwindow/qt/dezuza_progress_strip_view.h"
#include "mainwindow/qt/dezuza_session_details_popover.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/ui_test_support.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

namespace dedava::dezuza::testing {

namespace {

using namespace std::chrono_literals;
using Phase = DezuzaFlow::Phase;

// A forty-second recording with a picture and a tone of its own: longer
// than the mock transcript, so every sentence of it is spoken.
std::filesystem::path recording(const std::string& name, int tone) {
  return dedava::testing::testMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f",
                                           "lavfi", "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest",
                                           "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
}

// The part of the grabbed screen where a clip row is drawn.
QImage rowOnScreen(const QImage& screen, const DezuzaMomentListView& list, const QString& identifier) {
  const QRect row = list.rowRect(identifier);
  if (row.isEmpty()) return {};
  const QWidget* viewport = list.listView()->viewport();
  const qreal ratio = viewport->devicePixelRatioF();
  const QRect area = screenRectangle(viewport);
  return screen.copy(QRect(area.topLeft() + QPoint(qRound(row.x() * ratio), qRound(row.y() * ratio)),
                           QSize(qRound(row.width() * ratio), qRound(row.height() * ratio))));
}

TEST(MainWindowOnScreen, ATwoRecordingSessionShowsItsStripWhileRunningAndItsClipRowsOnceComplete) {
  screenApplication();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  DezuzaTheme::apply(Appearance::light);

  RunFixture r;
  auto box = std::make_shared<std::weak_ptr<DezuzaModel>>();
  r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    DezuzaClipFinder::fillNeighbours(neighbours, box);
  });
  *box = r.s.model;
  auto reader = std::dynamic_pointer_cast<MockLlamaClient>(r.s.appModel->client());
  ASSERT_TRUE(reader) << "mock mode has no canned reader";
  reader->setCannedResponse(std::string(dedava::testing::twoClipReaderAnswer));

  auto root = std::make_shared<DezuzaRootViewModel>(r.s.model, DezuzaRootViewModel::Seams{});
  DezuzaRootViewParts parts;
  parts.clipList = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaMomentListView(shown, {}, parent);
  };
  parts.progressStrip = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaProgressStripView(shown, parent);
  };
  parts.sessionDetails = [model = r.s.model](QWidget* window, std::function<void()> closed) {
    return new DezuzaSessionDetailsPopover(model, std::move(closed), window);
  };
  parts.waitingNote = [](const DezuzaFlow& flow) {
    return DezuzaProgressStrip::waitingNote(flow.phase(), flow.recordingCount());
  };
  DezuzaMainWindow window(root, std::move(parts));
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  // Serves the model and the window, the virtual clock moving 100 ms each
  // round, until `done`.
  const auto drive = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pump(&r.s.main);
      r.s.main.advance(100ms);
      std::this_thread::sleep_for(20ms);
    }
    return done();
  };
  root->startSession({r.dropped(recording("on-screen-a.mp4", 440), "Interview.mp4"),
                      r.dropped(recording("on-screen-b.mp4", 660), "Panel.mp4")});
  const auto flow = r.s.model->flow.get();
  ASSERT_TRUE(flow);

  // While it runs: the strip, with its headline, drawn on the screen.
  const auto shownStrip = [&]() -> DezuzaProgressStripView* {
    for (auto* strip : window.findChildren<DezuzaProgressStripView*>()) {
      if (strip->isVisible()) return strip;
    }
    return nullptr;
  };
  ASSERT_TRUE(drive([&] {
    const auto phase = flow->phase();
    return (phase == Phase::analyzing || phase == Phase::clipping) && shownStrip();
  })) << "the session never showed its strip while running";
  QImage screen;
  ASSERT_TRUE(pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull() && shownStrip();
  }));
  keepScreenshot(screen, QStringLiteral("MainWindowOnScreen.Running"));
  DezuzaProgressStripView* strip = shownStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_NE(flow->phase(), Phase::complete);
  EXPECT_FALSE(findByName<QLabel>("dezuza.progress.headline", strip)->text().isEmpty());
  EXPECT_TRUE(findByName<QLabel>("dezuza.progress.elapsed", strip)->text().startsWith("Running for "));
  expectPainted(screen, strip);

  // Once complete: one row per clip, each drawn on the screen.
  ASSERT_TRUE(drive([&] { return flow->phase() == Phase::complete || flow->phase() == Phase::failed; }));
  ASSERT_EQ(flow->phase(), Phase::complete) << (flow->failure.get() ? flow->failure.get()->message : "");
  ASSERT_EQ(flow->moments.get().size(), 4u);
  auto* list = window.findChild<DezuzaMomentListView*>();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(drive([&] { return !list->rowRect(QStringLiteral("dezuza.momentRow.4")).isEmpty(); }));
  ASSERT_TRUE(pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull() && list->isVisible();
  }));
  keepScreenshot(screen, QStringLiteral("MainWindowOnScreen.Complete"));
  EXPECT_EQ(findByName<QLabel>("dezuza.clipsHeader", list)->text(), "4 clips");
  for (int rank = 1; rank <= 4; ++rank) {
    const QString identifier = QStringLiteral("dezuza.momentRow.%1").arg(rank);
    SCOPED_TRACE(identifier.toStdString());
    const QImage row = rowOnScreen(screen, *list, identifier);
    ASSERT_FALSE(row.isNull());
    EXPECT_GT(distinctColorCount(row, 3), 2) << "the row is blank on the screen";
  }

  // The Details button opens the session details just under it.
  auto* details = findByName<QToolButton>("dezuza.sessionDetails", &window);
  ASSERT_NE(details, nullptr);
  details->click();
  QWidget* popover = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    popover = window.rootView()->sessionDetails();
    return popover && popover->windowHandle() && popover->windowHandle()->isExposed();
  }));
  ASSERT_TRUE(pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull();
  }));
  keepScreenshot(screen, QStringLiteral("MainWindowOnScreen.Details"));
  const QPoint under = details->mapToGlobal(QPoint(details->width() / 2, details->height()));
  EXPECT_NEAR(popover->geometry().top(), under.y() + 4, 6);
  EXPECT_LE(popover->geometry().left(), under.x());
  EXPECT_GE(popover->geometry().right(), std::min(under.x(), screen.width() - 1));
  expectPainted(screen, popover);
}

}  // namespace
}  // namespace dedava::dezuza::testing
