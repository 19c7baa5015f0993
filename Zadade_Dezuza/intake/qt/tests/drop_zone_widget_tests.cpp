// The drop zone offscreen: real drag-and-drop events of file URLs, the card
// idle and targeted in grabbed pixels, the footer per AI backend, the
// overlay that lets clicks through, and the open panel.
// The session first: a member of the core it includes is named like one of
// Qt's keywords.
#include "intake/tests/audio_choice_session.h"

#include "intake/qt/dezuza_choose_recording_button.h"
#include "intake/qt/dezuza_drop_target_overlay.h"
#include "intake/qt/dezuza_drop_zone.h"
#include "intake/qt/dezuza_open_panel.h"

#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Paths = std::vector<std::filesystem::path>;
using testing::colorsClose;
using testing::expectShown;
using testing::findByName;
using testing::pump;

// Runs every test in both appearances. Events are sent straight to the widgets, and what comes out
// is read from the logged deliveries and from grabbed pixels, so no real pointer or platform drag
// is involved.
class DropZoneWidgets : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // The fixture has no widget members, so creating the application here is early enough; the
    // tests make their widgets afterwards.
    testing::offscreenApplication();
    DezuzaTheme::apply(GetParam());
  }
  void TearDown() override { DezuzaTheme::apply(Appearance::light); }

  // A zone over a panel that must not open; every delivery logged.
  std::unique_ptr<DezuzaDropZone> zone(LLMBackend backend = LLMBackend::local) {
    // The callbacks write into the fixture, so a zone must not outlive it. The tests keep their
    // zones as locals, which are gone before the fixture is.
    auto made = std::make_unique<DezuzaDropZone>([this](Paths paths) { deliveries.push_back(paths); }, backend,
                                                 [this] {
                                                   ++panels;
                                                   // Read at each click, so a test can change the
                                                   // answer between two clicks. Left empty, it stands
                                                   // for a cancelled panel.
                                                   return panelChoice;
                                                 });
    // With this size the zone's centre is at (450, 380), the point the hover test uses. Showing
    // and pumping settle the layout before any position is read.
    made->resize(900, 760);
    made->show();
    pump();
    return made;
  }

  // Drags the data over the zone's centre and drops it; whether it was taken.
  static bool drop(QWidget& target, QMimeData* data, bool leaveInstead = false) {
    const QPointF centre(target.width() / 2.0, target.height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only after the handler has run, so the data has to live no longer than
    // this call, and the card's state can be read straight after.
    QApplication::sendEvent(&target, &enter);
    if (leaveInstead) {
      QDragLeaveEvent leave;
      QApplication::sendEvent(&target, &leave);
      return false;
    }
    // Sent whatever the answer to the enter event was. This lets a test reach dropEvent with data
    // that dragEnterEvent turns down, such as plain text.
    QDropEvent dropped(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
    // dropEvent accepts or ignores the event according to collect, so this is collect's answer.
    return dropped.isAccepted();
  }

  // The colour of the card's fill, just inside its left edge at mid-height.
  static QColor cardFill(DezuzaDropZone& zone) {
    auto* card = zone.findChild<DezuzaDropCard*>();
    const QImage picture = zone.grab().toImage();
    // Eight pixels in is past the border and still inside the card's left margin of 24, so neither
    // the line nor a label is hit. Mid-height keeps clear of the rounded corners.
    const QPoint inside = card->mapTo(&zone, QPoint(8, card->height() / 2));
    // A grabbed picture is measured in device pixels. At a ratio of 2, the point (8, 100) is read
    // at (16, 200).
    return picture.pixelColor(inside * picture.devicePixelRatio());
  }

  // Whether the card's left edge, at mid-height, has a pixel of that colour.
  static bool cardEdgeHolds(DezuzaDropZone& zone, const QColor& color) {
    auto* card = zone.findChild<DezuzaDropCard*>();
    const QImage picture = zone.grab().toImage();
    // The border is dashed, so a single row might fall into a gap. The middle third covers many
    // rows away from the corners: a card 300 high is searched from row 100 to row 199.
    for (int y = card->height() / 3; y < card->height() * 2 / 3; ++y) {
      for (int x = 0; x <= 2; ++x) {
        const QPoint at = card->mapTo(&zone, QPoint(x, y)) * picture.devicePixelRatio();
        if (colorsClose(picture.pixelColor(at), color, 6)) return true;
      }
    }
    return false;
  }

  // The colour that ink of the given opacity makes on an opaque ground, channel by channel. With
  // 200 at 0.3 on 100, the result is 60 + 70 = 130.
  static QColor over(const QColor& ink, double opacity, const QColor& under) {
    auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(ink.red(), under.red()), mix(ink.green(), under.green()), mix(ink.blue(), under.blue()));
  }

  // One entry per call of the callback, so the outer size tells how often something was delivered
  // and each entry keeps the order of its paths.
  std::vector<Paths> deliveries;
  int panels = 0;
  Paths panelChoice;
};

TEST_P(DropZoneWidgets, ThreeDroppedFilesComeAsOneDeliveryInOrder) {
  auto z = zone();
  auto* data = new QMimeData;
  // The order b, a, Talks is not alphabetical, so any sorting on the way would show in the
  // comparison.
  data->setUrls({QUrl::fromLocalFile("/r/b.mov"), QUrl::fromLocalFile("/r/a.wav"), QUrl::fromLocalFile("/r/Talks")});
  // Drag and drop events do not take over their data, so the test frees it itself.
  std::unique_ptr<QMimeData> owned(data);
  EXPECT_TRUE(drop(*z, data));
  EXPECT_EQ(deliveries, (std::vector<Paths>{{"/r/b.mov", "/r/a.wav", "/r/Talks"}}));
  EXPECT_FALSE(z->isTargeted());
  EXPECT_EQ(panels, 0);
}

TEST_P(DropZoneWidgets, WebAddressesAndPlainTextDeliverNothing) {
  auto z = zone();
  QMimeData web;
  web.setUrls({QUrl("https://example.com/talk.mov")});
  EXPECT_TRUE(drop(*z, &web)) << "a drop with items is taken, even with no file in it";
  QMimeData plain;
  plain.setText("/r/talk.mov");
  // Text that looks like a path is still no URL. It counts as one item because of its format, but
  // there is nothing to deliver; the answer is left unchecked here.
  drop(*z, &plain);
  EXPECT_TRUE(deliveries.empty());
  // Without URLs and formats the count of items is 0 and the drop is refused. The callback fails
  // the test if it is called at all.
  EXPECT_FALSE(DezuzaDropZone::collect(std::make_unique<QMimeData>().get(), [&](Paths) { ADD_FAILURE(); }));
}

TEST_P(DropZoneWidgets, AHoveringDragSwapsTheSymbolAndTitleAndStrengthensTheCard) {
  auto z = zone();
  auto* card = z->findChild<DezuzaDropCard*>();
  ASSERT_NE(card, nullptr);
  auto* symbol = card->findChild<DezuzaSymbolView*>();
  auto titleShown = [&] {
    // The card holds several labels, and its title is told apart by its first word, which the idle
    // and the targeted title share.
    for (QLabel* label : card->findChildren<QLabel*>()) {
      if (label->text().startsWith("Drop")) return label->text();
    }
    return QString();
  };
  const QColor canvas = DezuzaTheme::canvas();
  EXPECT_EQ(symbol->symbol().text(), "film.stack");
  EXPECT_EQ(titleShown(), "Drop a recording here");
  EXPECT_TRUE(colorsClose(cardFill(*z), DezuzaTheme::surface(), 3)) << testing::colorText(cardFill(*z)).toStdString();
  // The border is the accent at 0.3 when idle and at 0.8 when targeted. It is blended with the
  // canvas and not with the card's fill, because the outer half of the line lies outside the fill.
  const QColor idleBorder = over(DezuzaTheme::accent(), 0.3, canvas);
  const QColor targetedBorder = over(DezuzaTheme::accent(), 0.8, canvas);
  EXPECT_TRUE(cardEdgeHolds(*z, idleBorder));
  // Looking for the other state's colour as well proves that the tolerance keeps the two borders
  // apart.
  EXPECT_FALSE(cardEdgeHolds(*z, targetedBorder));
  expectShown(z.get(), testing::currentTestName() + "_idle");

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/r/a.mov")});
  // Only the enter event is sent, without a drop or a leave, so the card stays targeted while it
  // is examined.
  QDragEnterEvent enter(QPoint(450, 380), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(z.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  pump();
  EXPECT_TRUE(z->isTargeted());
  EXPECT_EQ(symbol->symbol().text(), "arrow.down.circle.fill");
  EXPECT_EQ(titleShown(), "Drop to start your next project");
  // The targeted fill is a translucent accent that replaces the surface colour, so the canvas
  // shows through: one tenth accent, nine tenths canvas.
  EXPECT_TRUE(colorsClose(cardFill(*z), over(DezuzaTheme::accent(), 0.1, canvas), 3))
      << testing::colorText(cardFill(*z)).toStdString();
  EXPECT_TRUE(cardEdgeHolds(*z, targetedBorder));
  expectShown(z.get(), testing::currentTestName() + "_targeted");

  // Leaving must undo what entering changed, without any delivery.
  QDragLeaveEvent leave;
  QApplication::sendEvent(z.get(), &leave);
  pump();
  EXPECT_EQ(symbol->symbol().text(), "film.stack");
  EXPECT_TRUE(colorsClose(cardFill(*z), DezuzaTheme::surface(), 3));
}

TEST_P(DropZoneWidgets, TheFooterFollowsTheBackend) {
  for (const auto backend : {LLMBackend::local, LLMBackend::openRouter}) {
    // The backend is fixed when a zone is built, so each one needs a new zone.
    auto z = zone(backend);
    auto* footer = findByName("dezuza.dropZone.footer", z.get());
    ASSERT_NE(footer, nullptr);
    const std::string_view words = DezuzaAIModeCopy::dropZoneFooter(backend);
    // The size is passed along because a string_view need not end in a null character.
    EXPECT_EQ(footer->findChild<QLabel*>()->text(), QString::fromUtf8(words.data(), words.size()));
    EXPECT_EQ(footer->findChild<DezuzaSymbolView*>()->symbol(), DezuzaAIModeCopy::footerSymbol(backend));
    // The backend's number goes into the picture's name, which keeps the two pictures of one test
    // apart.
    expectShown(footer, testing::currentTestName() + "_" + QString::number(static_cast<int>(backend)));
  }
}

TEST_P(DropZoneWidgets, TheChooseButtonDeliversOnlyAChoice) {
  auto z = zone();
  auto* button = findByName<QPushButton>("dezuza.chooseRecording", z.get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QString::fromUtf8("Open Recording\u2026"));
  // panelChoice is still empty, so the panel is asked and counted but nothing may be delivered.
  QTest::mouseClick(button, Qt::LeftButton);  // cancelled
  panelChoice = {"/r/Talks", "/r/a.mov"};
  QTest::mouseClick(button, Qt::LeftButton);
  // Two panels but one delivery: the cancelled click left no empty entry behind.
  EXPECT_EQ(panels, 2);
  EXPECT_EQ(deliveries, (std::vector<Paths>{{"/r/Talks", "/r/a.mov"}}));
}

TEST_P(DropZoneWidgets, TheOverlayLetsClicksThroughAndShowsItsFrame) {
  QWidget host;
  host.resize(600, 400);
  auto* beneath = new QPushButton("Beneath", &host);
  beneath->setGeometry(0, 0, 600, 400);
  auto* overlay = new DezuzaDropTargetOverlay(&host);
  overlay->setGeometry(0, 0, 600, 400);
  host.show();
  pump();
  // childAt passes over widgets that are transparent for mouse events. The overlay covers the
  // whole button and lies on top of it, so finding the button means that a click would reach it.
  EXPECT_EQ(host.childAt(300, 200), beneath);
  EXPECT_EQ(host.childAt(300, 50), beneath);
  const QImage picture = expectShown(overlay);
  // The accent frame: some pixel of the left edge's band is the accent.
  bool framed = false;
  // Searches a narrow band at the left edge, leaving out the corners, and stops at the first
  // match. The wide tolerance of 24 allows for smoothed pixels.
  for (int y = 20; y < 380 && !framed; ++y) {
    for (int x = 11; x <= 15 && !framed; ++x) {
      framed = colorsClose(picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio()), DezuzaTheme::accent(), 24);
    }
  }
  EXPECT_TRUE(framed);
  bool titled = false;
  for (QLabel* label : overlay->findChildren<QLabel*>()) titled = titled || label->text() == "Drop to find clips";
  EXPECT_TRUE(titled);
}

INSTANTIATE_TEST_SUITE_P(Appearances, DropZoneWidgets, testing::bothAppearances(), testing::appearanceParameterName);

// The panel tests do not depend on the appearance, so they stand outside the fixture, run once and
// create the application themselves.
TEST(OpenPanel, TakesFilesAndFoldersWithTheAudioVideoFilter) {
  testing::offscreenApplication();
  dedava::testing::ScratchFolder folder("open-panel");
  std::filesystem::create_directories(folder.path() / "Talks");
  folder.write("talk.mov", "video");
  DezuzaOpenPanel panel;
  EXPECT_TRUE(panel.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(panel.fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(panel.labelText(QFileDialog::Accept), "Find Clips");
  const QString filter = panel.nameFilters().value(0);
  EXPECT_TRUE(filter.startsWith("Audio and video (")) << filter.toStdString();
  panel.setDirectory(QString::fromStdString(folder.path().string()));
  panel.show();
  pump();
  // A folder and a file selected in the panel's list, as a user's clicks do.
  auto* list = panel.findChild<QAbstractItemView*>("listView");
  // The list is found by the name Qt gives it inside its own dialog. A native dialog would have no
  // such child, so this relies on the option checked above.
  ASSERT_NE(list, nullptr);
  const auto* model = qobject_cast<const QFileSystemModel*>(list->model());
  ASSERT_NE(model, nullptr);
  // QFileSystemModel reads folders in the background, so the test waits until both entries, the
  // folder and the file, are listed.
  ASSERT_TRUE(testing::pumpUntil([&] { return model->rowCount(list->rootIndex()) == 2; }));
  for (const char* name : {"Talks", "talk.mov"}) {
    const QModelIndex item = model->index(QString::fromStdString((folder.path() / name).string()));
    // Select without Clear adds to the selection, so the folder stays chosen when the file
    // follows.
    list->selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  panel.accept();
  EXPECT_EQ(panel.result(), QDialog::Accepted);
  Paths chosen = panel.chosenPaths();
  // Sorting makes the comparison independent of the order of selection. "Talks" comes before
  // "talk.mov" because capitals sort before small letters.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (Paths{folder.path() / "Talks", folder.path() / "talk.mov"}));
}

// Locate's panel: its own default button, the message above the panel's
// contents, and the file chosen in it returned.
TEST(OpenPanel, LocateAsksWithItsButtonAndMessageAboveTheList) {
  testing::offscreenApplication();
  dedava::testing::ScratchFolder folder("locate-panel");
  folder.write("talk.mov", "video");
  const auto file = folder.path() / "talk.mov";
  const std::string message = "Choose talk.mov, or a folder it was copied into.";
  // The function below runs many times; this flag keeps the checks and the change of folder to the
  // first time the panel is found.
  bool looked = false;
  int looks = 0;
  // Looks for the panel until it shows and lists the file, then checks it
  // and chooses the file as a user's click does.
  std::function<void()> look = [&] {
    // Runs from a timer inside the panel's own event loop. Until the panel is up there is no modal
    // widget, so panel, list and model are all null and the function simply tries again.
    auto* panel = qobject_cast<DezuzaOpenPanel*>(QApplication::activeModalWidget());
    auto* list = panel ? panel->findChild<QAbstractItemView*>("listView") : nullptr;
    const auto* model = list ? qobject_cast<const QFileSystemModel*>(list->model()) : nullptr;
    if (panel && !looked) {
      looked = true;
      EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Locate");
      auto* shown = findByName<QLabel>("dezuza.openPanel.message", panel);
      EXPECT_NE(shown, nullptr);
      if (shown && list) {
        EXPECT_EQ(shown->text().toStdString(), message);
        EXPECT_TRUE(shown->isVisible());
        // Both positions are mapped into the panel before they are compared, since a widget's own
        // y counts from its parent.
        EXPECT_LT(shown->mapTo(panel, QPoint(0, 0)).y(), list->mapTo(panel, QPoint(0, 0)).y());
      }
      panel->setDirectory(QString::fromStdString(folder.path().string()));
      expectShown(panel, "OpenPanel.Locate");
    }
    const QModelIndex item = model ? model->index(QString::fromStdString(file.string())) : QModelIndex();
    if (item.isValid()) {
      list->selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      // Accepting ends the modal loop, so run returns below. No further timer is set on this path.
      panel->accept();
      return;
    }
    // About a minute at 20 milliseconds a look. Rejecting the panel then lets run return, so the
    // test fails and does not hang.
    if (++looks > 3000) {
      ADD_FAILURE() << "the panel never listed the file";
      if (panel) panel->reject();
      return;
    }
    QTimer::singleShot(20, look);
  };
  // Has to be set before run, which blocks until the panel closes. The function refers to itself
  // and to the locals by reference, and all of them outlive that call.
  QTimer::singleShot(20, look);
  const Paths chosen = DezuzaOpenPanel::run(nullptr, "Locate", message);
  EXPECT_TRUE(looked);
  EXPECT_EQ(chosen, (Paths{file}));
}

TEST(OpenPanel, ThePickerNeighbourWaitsWhileTheSessionIsLeft) {
  testing::offscreenApplication();
  // The picker holds the model only weakly, so the session must stay alive here; without it the
  // picker would do nothing and the last checks would fail.
  testing::AudioChoiceSession f;
  std::vector<Paths> deliveries;
  int panels = 0;
  const auto picker = DezuzaOpenPanel::pickerNeighbour(
      f.s.model,
      [&] {
        ++panels;
        return Paths{"/r/a.mov"};
      },
      [&](Paths paths) { deliveries.push_back(paths); });
  f.s.model->isLeavingSession.set(true);
  // The same picker is called twice. It reads the flag at each call, not when it is made, so
  // clearing the flag is enough to make it work.
  picker();
  EXPECT_EQ(panels, 0);
  f.s.model->isLeavingSession.set(false);
  picker();
  EXPECT_EQ(panels, 1);
  // Exactly one delivery: the call made while the session was being left is dropped, not kept for
  // later.
  EXPECT_EQ(deliveries, (std::vector<Paths>{{"/r/a.mov"}}));
}

}  // namespace
}  // namespace dedava::dezuza
