// What the screens' widget tests share: the gate over a fake machine (manual
// main executor, background jobs run when the test says), settings in a
// scratch folder, and key forms whose models ask a fake service and store the
// key where the fake machine sees it.
#pragma once

#include "firstrun/dezuza_open_router_key_model.h"
#include "firstrun/tests/fake_machine.h"
#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>

namespace dedava::dezuza::testing {

class ScreenRig {
 public:
  enum class Application { offscreen, screen };
  // The screens offscreen, or on a private X server (a program runs one kind).
  explicit ScreenRig(Application application = Application::offscreen) {
    if (application == Application::screen) {
      testing::screenApplication();
    } else {
      testing::offscreenApplication();
    }
  }

  // Key models whose store is the fake machine's key.
  std::shared_ptr<DezuzaOpenRouterKeyModel> makeKeys() {
    return DezuzaOpenRouterKeyModel::make(
        gate.main, gate.background,
        {.save = [this](const std::string&) { gate.machine.key = true; },
         .remove = [this] { gate.machine.key = false; },
         .hasKey = [this] { return gate.machine.key; }},
        [](const std::string&, const std::stop_token&) { return std::optional<OpenRouterError>(); },
        [](const std::string&, const std::stop_token&) { return std::optional<double>(5.0); });
  }
  std::function<std::shared_ptr<DezuzaOpenRouterKeyModel>()> keyFactory() {
    return [this] { return makeKeys(); };
  }

  // Qt's events and the main executor, then held background work, until quiet.
  void settle() {
    testing::pump(&gate.main);
    while (gate.background.heldCount() > 0) {
      gate.background.runAll();
      testing::pump(&gate.main);
    }
  }
  void pump() { testing::pump(&gate.main); }

  void click(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    static_cast<QAbstractButton*>(button)->click();
  }

  dedava::testing::ScratchFolder scratch{"firstrun-screens"};
  SettingsStore settings{scratch.path() / "settings.json"};
  GateRig gate;
};

// Whether the widget with this identifier under the root is shown.
inline bool shownUnder(QWidget* root, const char* identifier) {
  QWidget* widget = testing::findByName(QString::fromUtf8(identifier), root);
  return widget && widget->isVisibleTo(root);
}

// Whether a visible label under the root shows exactly this text.
inline bool showsText(QWidget* root, const QString& text) {
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root) && label->text() == text) return true;
  }
  return false;
}

// Adds a failure for every visible label under the root that has less room
// than its text needs: a wrapping one shorter than its lines at its width, a
// one-line one narrower or shorter than its text.
inline void expectNoLabelClipped(QWidget* root, const std::string& where) {
  for (auto* label : root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
    const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
    EXPECT_GE(label->height(), needed.height()) << where << ": \"" << label->text().toStdString() << "\"";
    if (label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
      EXPECT_GE(label->width(), needed.width()) << where << ": \"" << label->text().toStdString() << "\"";
    }
  }
}

}  // namespace dedava::dezuza::testing
