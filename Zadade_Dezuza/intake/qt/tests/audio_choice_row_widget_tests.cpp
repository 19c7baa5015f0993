// The audio choice row offscreen over the session model in mock mode with a
// scripted matcher: no row for an audio recording, the summary alone
// without recorders, the picker disabled with the busy mark of the changing
// video only, and the refusal in the warning colour.
#include "intake/qt/dezuza_audio_choice_row.h"

#include "intake/tests/audio_choice_session.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using namespace std::chrono_literals;
using testing::colorsClose;
using testing::expectShown;
using testing::findByName;

// Every test runs once per appearance, over a session of its own. A test scripts the session
// first, then builds the rows with details(), and pumps after each change before it reads the
// widgets.
class AudioChoiceRowWidgets : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { DezuzaTheme::apply(GetParam()); }
  // The theme outlives the test, so light is put back for whatever runs next.
  void TearDown() override { DezuzaTheme::apply(Appearance::light); }

  // The rows of the recordings, one under the other, as the details list them.
  QWidget* details(std::initializer_list<Uuid> ids) {
    host.resize(520, 200);
    // A widget takes one layout, so details() is meant to be called once per test. rows follows
    // the order of the ids: rows[0] belongs to the first.
    auto* layout = new QVBoxLayout(&host);
    for (const auto& id : ids) {
      auto* row = new DezuzaAudioChoiceRow(f.s.model, id, &host);
      layout->addWidget(row);
      rows.push_back(row);
    }
    layout->addStretch();
    host.show();
    pump();
    return &host;
  }
  void pump() { testing::pump(&f.s.main); }

  static QLabel* label(QWidget* row, const char* name) { return findByName<QLabel>(name, row); }
  static bool holdsColor(const QImage& picture, const QColor& color) {
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        // The tolerance of 12 allows for the smoothed edges of small text, where few pixels have
        // the pure colour.
        if (colorsClose(picture.pixelColor(x, y), color, 12)) return true;
      }
    }
    return false;
  }

  // The application before any widget, also when the test runs alone.
  struct Application {
    Application() { testing::offscreenApplication(); }
  } application;
  testing::AudioChoiceSession f;
  // Members are built in the order of declaration: the application first, because Qt aborts on a
  // widget made without one. They go in reverse, so the host and the rows it owns are destroyed
  // while the session still exists.
  QWidget host;
  std::vector<DezuzaAudioChoiceRow*> rows;
};

TEST_P(AudioChoiceRowWidgets, AnAudioRecordingHasNoRowAndNoHeight) {
  details({f.takeTwo.id, f.camera.id});
  EXPECT_TRUE(rows[0]->isHidden());
  EXPECT_FALSE(rows[1]->isHidden());
  // Either condition will do, since a hidden widget may keep an old size although the layout gives
  // it no room.
  EXPECT_EQ(rows[0]->height() == 0 || !rows[0]->isVisible(), true);
  expectShown(&host);
}

TEST_P(AudioChoiceRowWidgets, WithoutRecordersOnlyTheSummaryShows) {
  // Set before the row is built: the camera's video is now the only recording, so there is nothing
  // to pick from.
  f.s.setRecordings({f.camera});
  details({f.camera.id});
  EXPECT_EQ(label(rows[0], "dezuza.audioChoice.summary")->text(),
            "Plays its own audio: no separate recorder was imported.");
  EXPECT_FALSE(findByName<QComboBox>("dezuza.audioChoice", rows[0])->isVisible());
  EXPECT_FALSE(label(rows[0], "dezuza.audioChoice.refusal")->isVisible());
  expectShown(rows[0]);
}

TEST_P(AudioChoiceRowWidgets, WhileAChangeRunsEveryPickerIsDisabledAndOnlyItsRowIsBusy) {
  SourceAsset wide = dedava::testing::recording("wide.mov", MediaFile::Kind::video, 60);
  // The second video takes over the camera's automatic state, so both rows start out alike.
  wide.automaticAudioSelectionState = f.camera.automaticAudioSelectionState;
  f.s.setRecordings({f.camera, wide, f.takeTen, f.takeTwo});
  f.scriptMatcher(2s);
  details({f.camera.id, wide.id});
  auto* picker = findByName<QComboBox>("dezuza.audioChoice", rows[0]);
  auto* other = findByName<QComboBox>("dezuza.audioChoice", rows[1]);
  ASSERT_TRUE(picker && other);
  EXPECT_TRUE(picker->isEnabled());
  EXPECT_EQ(picker->currentText(), "Automatic");
  // Take 10 was set ahead of take 2, yet take 2 is listed first: the numbers in the names are
  // compared as numbers, where plain text order would put "10" before "2".
  EXPECT_EQ(picker->itemText(2), "take 2.wav");
  EXPECT_EQ(picker->itemText(3), "take 10.wav");
  EXPECT_EQ(picker->toolTip().toStdString(), std::string(DezuzaAudioChoiceRowModel::pickerHelp));

  picker->setCurrentIndex(2);
  // Setting the index from code does not emit activated, which QComboBox keeps for a user's
  // choice, so the test emits it itself.
  emit picker->activated(2);
  // Waits for the matcher to be called, not for its result, so the checks below see the change
  // while it is still running.
  testing::pumpUntil([&] { return f.matches == 1; }, 5s, &f.s.main);
  pump();
  EXPECT_FALSE(picker->isEnabled());
  EXPECT_FALSE(other->isEnabled());
  EXPECT_TRUE(findByName<QProgressBar>("dezuza.audioChoice.busy", rows[0])->isVisible());
  EXPECT_FALSE(findByName<QProgressBar>("dezuza.audioChoice.busy", rows[1])->isVisible());
  expectShown(&host);

  // Now the change runs to its end, after which the picker must be usable again and show the new
  // choice.
  f.drive([&] { return rows[0]->model().change()->isDone(); });
  pump();
  EXPECT_TRUE(picker->isEnabled());
  EXPECT_EQ(picker->currentText(), "take 2.wav");
  EXPECT_FALSE(findByName<QProgressBar>("dezuza.audioChoice.busy", rows[0])->isVisible());
  EXPECT_TRUE(label(rows[0], "dezuza.audioChoice.summary")->text().startsWith("Plays take 2.wav (you chose it"));
}

TEST_P(AudioChoiceRowWidgets, ARefusalShowsInTheWarningColourUntilTheNextChange) {
  f.scriptMatcher(1s, true);
  details({f.camera.id});
  auto* picker = findByName<QComboBox>("dezuza.audioChoice", rows[0]);
  emit picker->activated(3);
  // change() is tested for null first, as there may be none yet when the condition is first asked.
  f.drive([&] { return rows[0]->model().change() && rows[0]->model().change()->isDone(); });
  pump();
  auto* refusal = label(rows[0], "dezuza.audioChoice.refusal");
  ASSERT_TRUE(refusal->isVisible());
  EXPECT_EQ(refusal->text(),
            "take 10.wav can't be used for cam.mov: Its speech never lines up with the video's. Its clips keep the "
            "audio they had.");
  EXPECT_EQ(picker->currentText(), "Automatic") << "the picker keeps what the session reports";
  // Only the refusal's own label is searched, so the same colour elsewhere in the row cannot
  // satisfy the check.
  EXPECT_TRUE(holdsColor(expectShown(refusal), DezuzaTheme::warning()));

  emit picker->activated(0);  // "Automatic" again
  pump();
  // Checked before the new change is driven to its end: starting a change is enough to clear the
  // old refusal.
  EXPECT_EQ(rows[0]->model().refusal(), std::nullopt);
  EXPECT_FALSE(refusal->isVisible());
  f.drive([&] { return rows[0]->model().change()->isDone(); });
  // Going back to "Automatic" costs exactly one rematch, and the refused choice before it added
  // none.
  EXPECT_EQ(f.rematches, 1);
}

INSTANTIATE_TEST_SUITE_P(Appearances, AudioChoiceRowWidgets, testing::bothAppearances(),
                         testing::appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza
