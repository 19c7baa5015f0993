// The application model's headers come before Qt's, whose "slots" keyword
// would otherwise rewrite a field of the core.
#include "appmodel/tests/app_model_test_support.h"

#include "shell/qt/dezuza_app_notice_banner.h"

#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using C = ProjectProblem::Category;
using testing::expectShown;
using testing::findAllByName;
using testing::offscreenApplication;
using testing::pump;

// A window with the banner above the content, bound to a real application
// model the way the main window binds it.
class NoticeBanner : public ::testing::Test {
 protected:
  // The application, the model and the window are members and exist by now. The banner is built
  // and laid out before the observation starts, because the observer calls refresh on it.
  void SetUp() override {
    DezuzaTheme::apply(Appearance::light);
    // The banner holds no list of its own making: it asks for the notices through these callbacks.
    // Dismissing acts on the real model, while retry only records the message, so a test can count
    // clicks without running a retry.
    banner =
        new DezuzaAppNoticeBanner({.notices = [this] { return fixture.model->problems.get(); },
                                   .isLeavingSession = [this] { return leaving; },
                                   .retryFor = [this](const Uuid& id) { return fixture.model->retry(id); },
                                   .retry = [this](const ProjectProblem& notice) { retried.push_back(notice.message); },
                                   .dismiss = [this](const Uuid& id) { fixture.model->dismissProblem(id); }},
                                  &window);
    auto* layout = new QVBoxLayout(&window);
    // Without margins or spacing, content->y() is exactly the height the banner takes, which the
    // tests measure.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(banner);
    layout->addWidget(content, 1);
    // Only changes to the problems reach this observer. The `leaving` flag is a plain bool, so a
    // test that changes it must call refresh itself.
    observation = fixture.model->problems.observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) banner->refresh();
    });
    window.resize(720, 420);
    window.show();
    pump();
  }

  // Without a retry title the problem carries no retry, and its row gets no Retry button. The
  // action given otherwise finishes at once, as the banner's own callback is what the tests look
  // at.
  void report(C category, const std::string& message, std::optional<std::string> retryTitle = std::nullopt) {
    std::optional<ProblemRetry> retry;
    if (retryTitle) retry = ProblemRetry{.title = *retryTitle, .action = []() -> Task<void> { co_return; }};
    fixture.model->reportProblem(category, message, std::nullopt, retry);
    pump();
  }

  // Searches afresh at each call, so a test gets the buttons that exist after the latest refresh.
  QList<QWidget*> named(const char* name) { return findAllByName(QString::fromUtf8(name), banner); }

  // Whether the widget's picture holds a pixel close to the colour.
  static bool shows(QWidget* widget, const QColor& color) {
    // One matching pixel is enough, with a tolerance of 12, because smoothing blends a symbol's
    // edges with the background and leaves few pixels of the pure colour.
    const QImage picture = widget->grab().toImage();
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (testing::colorsClose(picture.pixelColor(x, y), color, 12)) return true;
      }
    }
    return false;
  }

  // Members are initialised in the order they are declared, so this has to stay above the window.
  // The comma expression makes the application and then yields true.
  bool hasApplication = (offscreenApplication(), true);  // before the first widget
  // Declared before the window and so destroyed after it: the banner's callbacks read this model
  // for as long as the banner lives.
  dedava::testing::ModelFixture fixture;
  QWidget window;
  // Owned by the window, as the banner is; neither is deleted by the fixture.
  QWidget* content = new QWidget(&window);
  DezuzaAppNoticeBanner* banner = nullptr;
  // Declared after the model and the window, so it goes before them at the end of a test, while
  // the banner its callback refreshes still exists.
  ObservationToken observation;
  bool leaving = false;
  std::vector<std::string> retried;
};

TEST_F(NoticeBanner, NoNoticesTakeNoSpace) {
  EXPECT_FALSE(banner->isVisible());
  // A hidden widget takes no room in the layout, so the content starts at the very top.
  EXPECT_EQ(content->y(), 0);
  report(C::importNotice, "Two files were skipped.");
  EXPECT_TRUE(banner->isVisible());
  // A loose bound: it tells a shown row from none without depending on the font's height.
  EXPECT_GT(content->y(), 10);
  // The click goes the whole way round: the dismiss callback removes the problem from the model,
  // the observer hears of it, and refresh hides the banner again.
  QTest::mouseClick(named("dezuza.appNotice.dismiss").front(), Qt::LeftButton);
  pump();
  EXPECT_TRUE(fixture.model->problems.get().empty());
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(content->y(), 0);
}

TEST_F(NoticeBanner, ShowsEachNoticeInOrderWithItsTitleSymbolAndColour) {
  // Three categories, reported in an order that is neither alphabetical by title nor grouped by
  // colour, so that the rows can match only by keeping the order of the reports.
  report(C::exportIssue, "The export of “Keynote” failed: the disk is full.", "Try Again");
  report(C::importNotice, "Two files were skipped because they hold no sound.");
  report(C::configuration, "The speech models are missing; reinstall them from Settings.");
  expectShown(&window);

  ASSERT_EQ(banner->rows().size(), 3u);
  EXPECT_EQ(banner->rows()[0].title, "Export problem");
  EXPECT_EQ(banner->rows()[1].title, "About this import");
  EXPECT_EQ(banner->rows()[2].title, "Something isn't set up right");

  const auto cards = banner->findChildren<DezuzaCard*>();
  ASSERT_EQ(cards.size(), 3);
  std::vector<int> tops;
  for (auto* card : cards) tops.push_back(card->y());
  // findChildren gives the cards in child order, so rising tops mean that they also run in that
  // order down the screen.
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));

  const auto symbols = banner->findChildren<DezuzaSymbolView*>();
  ASSERT_EQ(symbols.size(), 3);
  EXPECT_EQ(symbols[0]->symbol().text(), "exclamationmark.triangle.fill");
  EXPECT_TRUE(shows(symbols[0], DezuzaTheme::color(ThemeColor::red)));
  EXPECT_EQ(symbols[1]->symbol().text(), "info.circle.fill");
  EXPECT_TRUE(shows(symbols[1], DezuzaTheme::warning()));

  // Only the export has a retry action: one Retry, three Dismiss.
  ASSERT_EQ(named("dezuza.appNotice.retry").size(), 1);
  EXPECT_EQ(qobject_cast<QPushButton*>(named("dezuza.appNotice.retry").front())->text(), QStringLiteral("Try Again"));
  EXPECT_EQ(named("dezuza.appNotice.dismiss").size(), 3);

  // The theme changes under a window that is already shown, with no refresh of the banner. The
  // same symbol pointer is looked at again below, so the existing view has to take up the new
  // colour.
  DezuzaTheme::apply(Appearance::dark);
  pump();
  // The suffix gives the dark picture a name apart from the light one of the same test.
  expectShown(&window, testing::currentTestName() + QStringLiteral("-dark"));
  EXPECT_TRUE(shows(symbols[1], DezuzaTheme::warning()));
  // The theme belongs to the whole program and not to this window, so it is put back for what runs
  // next.
  DezuzaTheme::apply(Appearance::light);
}

TEST_F(NoticeBanner, RetryIsDisabledWhileLeavingAndDismissStaysEnabled) {
  report(C::analysis, "The analysis of “Interview.wav” stopped.", "Retry");
  leaving = true;
  // Needed because setting the flag tells nobody; the banner asks isLeavingSession when it
  // refreshes.
  banner->refresh();
  pump();
  auto* retry = qobject_cast<QPushButton*>(named("dezuza.appNotice.retry").front());
  auto* dismiss = qobject_cast<QPushButton*>(named("dezuza.appNotice.dismiss").front());
  ASSERT_NE(retry, nullptr);
  EXPECT_FALSE(retry->isEnabled());
  EXPECT_TRUE(dismiss->isEnabled());
  expectShown(&window);
  // Clicks the disabled button on purpose: its look alone would not prove that the retry callback
  // is out of reach.
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_TRUE(retried.empty());

  leaving = false;
  banner->refresh();
  pump();
  // Looked up again, since a refresh may replace the row's widgets and leave the earlier pointer
  // behind.
  retry = qobject_cast<QPushButton*>(named("dezuza.appNotice.retry").front());
  EXPECT_TRUE(retry->isEnabled());
  QTest::mouseClick(retry, Qt::LeftButton);
  // Exactly one entry: the click on the disabled button added nothing, and the one after it was
  // passed on once.
  EXPECT_EQ(retried, std::vector<std::string>{"The analysis of “Interview.wav” stopped."});
}

TEST_F(NoticeBanner, ALongMessageWrapsAndStaysSelectableWithTheButtonsAtTheEnd) {
  std::string message;
  // Eight sentences of 58 characters make 464, far more than one line of a 720 pixel window can
  // hold.
  for (int sentence = 0; sentence < 8; ++sentence)
    message += "The export could not finish because the folder went away. ";
  report(C::exportIssue, message, "Retry");
  QLabel* label = nullptr;
  for (auto* candidate : banner->findChildren<QLabel*>()) {
    // The full text identifies the label, which also shows that the message was not shortened.
    if (candidate->text().toStdString() == message) label = candidate;
  }
  ASSERT_NE(label, nullptr);
  // Taller than three lines of its own font, so the text was wrapped and not cut to one line.
  EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
  EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(label->accessibleName().toStdString(), message);
  ASSERT_EQ(named("dezuza.appNotice.dismiss").size(), 1) << banner->rows().size();
  ASSERT_EQ(named("dezuza.appNotice.retry").size(), 1);
  auto* dismiss = named("dezuza.appNotice.dismiss").front();
  auto* retry = named("dezuza.appNotice.retry").front();
  auto* card = dismiss->parentWidget();
  EXPECT_LT(retry->x(), dismiss->x());
  // Positions count from the card's left edge. In a card 700 pixels wide, for example, the
  // button's right edge must lie beyond 676.
  EXPECT_GT(dismiss->x() + dismiss->width(), card->width() - 24);
  // The buttons stand beside the message even when it is many lines tall, not beneath it.
  EXPECT_GT(retry->x(), label->x() + label->width());
  expectShown(&window);
}

}  // namespace
}  // namespace dedava::dezuza
