// The key form offscreen, over a key model on a fake service and store: what
// it shows in each status (kept as pictures, light and dark), when Save is
// enabled, what happens to the field, and one report to its owner per save or
// removal.
#include "async/loop_executors.h"
#include "firstrun/dezuza_open_router_key_model.h"
#include "firstrun/tests/held_executor.h"

#include "firstrun/qt/dezuza_open_router_key_form.h"

#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/stand_in_desktop_program.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Status = DezuzaOpenRouterKeyModel::Status;
using testing::expectShown;
using testing::findByName;
using testing::offscreenApplication;
using testing::pump;

class KeyForm : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    DezuzaTheme::apply(GetParam());
    window.resize(520, 200);
  }

  void show(bool keySaved) {
    stored = keySaved ? std::optional<std::string>("sk-or-v1-old") : std::nullopt;
    keys = DezuzaOpenRouterKeyModel::make(
        main, background,
        {.save = [this](const std::string& key) { stored = key; },
         .remove = [this] { stored.reset(); },
         .hasKey = [this] { return stored.has_value(); }},
        [this](const std::string&, const std::stop_token&) { return answer; },
        [this](const std::string&, const std::stop_token&) { return balance; });
    form = new DezuzaOpenRouterKeyForm(
        keys, [this] { ++changes; }, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(form);
    window.show();
    pump(&main);
    letServiceAnswer();  // the keyring says whether a key is saved
  }

  // Types into the field and presses Return; the service answers when told.
  void paste(const QString& text) {
    field()->setText(text);
    pump(&main);
  }
  void pressSave() {
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    pump(&main);
  }
  void letServiceAnswer() {
    while (background.heldCount() > 0) {
      background.runAll();
      pump(&main);
    }
  }

  QLineEdit* field() { return findByName<QLineEdit>("dezuza.openRouterKey.field", form); }
  DezuzaButton* saveButton() { return findByName<DezuzaButton>("dezuza.openRouterKey.save", form); }
  QWidget* removeButton() { return findByName("dezuza.openRouterKey.remove", form); }
  QWidget* createLink() { return findByName("dezuza.openRouterKey.createKey", form); }
  // The visible label showing exactly this text, or null.
  QLabel* visibleLabel(const QString& text) {
    for (auto* label : form->findChildren<QLabel*>()) {
      if (label->isVisibleTo(form) && label->text() == text) return label;
    }
    return nullptr;
  }
  bool spinnerShown() {
    auto* spinner = form->findChild<QProgressBar*>();
    return spinner && spinner->isVisibleTo(form);
  }
  void keepPicture(const char* status) { expectShown(&window, testing::currentTestName() + "_" + status); }

  bool hasApplication = (offscreenApplication(), true);  // before the first widget
  ManualMainExecutor main;
  testing::HeldExecutor background;
  std::optional<std::string> stored;
  std::optional<OpenRouterError> answer;
  std::optional<double> balance = 3.0;
  std::shared_ptr<DezuzaOpenRouterKeyModel> keys;
  QWidget window;
  DezuzaOpenRouterKeyForm* form = nullptr;
  int changes = 0;
};

TEST_P(KeyForm, ShowsEachStatusOfTheKey) {
  show(false);
  EXPECT_NE(visibleLabel("No OpenRouter API key is saved."), nullptr);
  EXPECT_EQ(field()->placeholderText(), "Paste your OpenRouter API key");
  EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(removeButton()->isVisibleTo(form));
  ASSERT_NE(createLink(), nullptr);
  EXPECT_TRUE(createLink()->isVisibleTo(form));
  EXPECT_TRUE(static_cast<QLabel*>(createLink())->text().contains("https://openrouter.ai/settings/keys"));
  EXPECT_TRUE(findByName("dezuza.openRouterKey.addCredits", form)->isVisibleTo(form));
  EXPECT_FALSE(saveButton()->isEnabled());
  keepPicture("idle");

  paste("sk-or-v1-new");
  pressSave();
  EXPECT_TRUE(spinnerShown());
  EXPECT_FALSE(saveButton()->isEnabled());
  keepPicture("checking");

  balance = 0.0;
  letServiceAnswer();
  EXPECT_FALSE(spinnerShown());
  EXPECT_NE(visibleLabel(QString::fromUtf8(DezuzaOpenRouterKeyModel::noCreditsMessage.data())), nullptr);
  EXPECT_NE(visibleLabel("An OpenRouter API key is saved."), nullptr);
  EXPECT_EQ(field()->placeholderText(), "Paste a new key to replace it");
  EXPECT_TRUE(removeButton()->isVisibleTo(form));
  EXPECT_FALSE(createLink()->isVisibleTo(form));
  EXPECT_TRUE(field()->text().isEmpty());
  keepPicture("savedWithWarning");

  answer = OpenRouterError::unauthorized("User not found.");
  paste("sk-or-v1-wrong");
  pressSave();
  letServiceAnswer();
  EXPECT_NE(visibleLabel("OpenRouter didn't accept this key (HTTP 401: User not found.), so it wasn't saved. Your "
                         "saved key is unchanged."),
            nullptr);
  EXPECT_EQ(field()->text(), "sk-or-v1-wrong");
  keepPicture("failed");

  QTest::mouseClick(static_cast<QPushButton*>(removeButton()), Qt::LeftButton);
  pump(&main);
  letServiceAnswer();
  EXPECT_NE(visibleLabel("The key was removed from this computer."), nullptr);
  EXPECT_NE(visibleLabel("No OpenRouter API key is saved."), nullptr);
  EXPECT_EQ(field()->text(), "sk-or-v1-wrong");  // left untouched by a removal
  keepPicture("saved");
  EXPECT_EQ(changes, 3);
}

TEST_P(KeyForm, AFieldOfSpacesCanBeSavedAndKeepsItsTextAfterTheRefusal) {
  show(false);
  paste("   ");
  EXPECT_TRUE(saveButton()->isEnabled());
  QTest::keyClick(field(), Qt::Key_Return);
  pump(&main);
  EXPECT_EQ(changes, 1);
  EXPECT_NE(visibleLabel("Paste your OpenRouter API key first."), nullptr);
  EXPECT_EQ(field()->text(), "   ");
  EXPECT_FALSE(stored);
}

TEST_P(KeyForm, ASuccessEmptiesTheFieldAndEachActionReportsOnce) {
  show(true);
  EXPECT_TRUE(removeButton()->isVisibleTo(form));
  EXPECT_FALSE(createLink()->isVisibleTo(form));
  paste("  sk-or-v1-new  ");
  pressSave();
  // While the service is asked, neither Save nor Return starts another save.
  QTest::keyClick(field(), Qt::Key_Return);
  pressSave();
  EXPECT_EQ(background.heldCount(), 1u);
  EXPECT_EQ(changes, 0);
  letServiceAnswer();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stored, "sk-or-v1-new");
  EXPECT_TRUE(field()->text().isEmpty());
  EXPECT_FALSE(saveButton()->isEnabled());
  EXPECT_NE(visibleLabel(QString::fromUtf8(DezuzaOpenRouterKeyModel::acceptedMessage.data())), nullptr);

  answer = OpenRouterError::providerUnavailable(503, "busy");
  paste("sk-or-v1-newer");
  pressSave();
  letServiceAnswer();
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(field()->text().isEmpty());
  EXPECT_NE(visibleLabel(QString::fromUtf8(DezuzaOpenRouterKeyModel::uncheckedMessage.data())), nullptr);
}

// The check can take many seconds, in which the owner (the AI mode chooser of
// a Settings window that closes, or of a first-run card the user leaves)
// deletes the form: the key is still stored, and the gone owner is not told.
TEST_P(KeyForm, AFormDeletedWhileTheKeyIsCheckedTellsNobody) {
  show(false);
  paste("sk-or-v1-new");
  pressSave();
  ASSERT_EQ(background.heldCount(), 1u);
  delete form;
  form = nullptr;
  letServiceAnswer();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(stored, "sk-or-v1-new");
  EXPECT_EQ(keys->status().kind, Status::Kind::saved);
}

// "Create a Key" clicked when no browser opens the page: the page is handed
// to the desktop's opener, and an alert says it did not open.
TEST_P(KeyForm, APageTheBrowserDoesNotOpenIsSaidInAnAlert) {
  dedava::testing::ScratchFolder scratch("key-form-page");
  testing::StandInDesktopProgram opener(scratch.path(), "xdg-open", 3);
  show(false);
  auto* link = qobject_cast<QLabel*>(createLink());
  ASSERT_NE(link, nullptr);
  auto alert = testing::dismissNextAlert(60000);
  ASSERT_TRUE(testing::clickAt(link));
  ASSERT_TRUE(testing::pumpUntil([&] { return alert->shown; }, std::chrono::seconds(60), &main)) << "no alert";
  EXPECT_EQ(alert->text.toStdString(), DezuzaOpenRouterKeyModel::pageRefusedTitle);
  EXPECT_EQ(alert->informativeText.toStdString(),
            "Your browser didn't open " + DezuzaAIModeCopy::keysURL() + ". Open it yourself.");
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{DezuzaAIModeCopy::keysURL()});
}

INSTANTIATE_TEST_SUITE_P(Appearances, KeyForm, testing::bothAppearances(), testing::appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza
