// The Settings window's content, a 560-wide form whose height follows what it
// shows, in sections top to bottom: "AI" (the mode chooser as radio buttons,
// with the key form while OpenRouter is chosen); "Speech" (the spoken
// language, "dezuza.settings.sourceLanguage", with its footer); while the
// gate is below the memory floor, the advice and "Run on This Computer
// Anyway" ("dezuza.settings.overrideMemory"); and while the stored AI mode
// differs from the running one, the reopen controls. Showing it checks the
// gate. DezuzaSettingsWindow is the non-modal window around it.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_settings_model.h"
#include "firstrun/qt/dezuza_ai_mode_chooser.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace dedava::dezuza {

class DezuzaReopenControls;

class DezuzaSettingsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int formWidth = 560;

  // `runningBackend`: the mode the running application was launched with,
  // none before a session model exists. `relaunch` quits and reopens the
  // application. The settings must outlive the view.
  DezuzaSettingsView(std::optional<LLMBackend> runningBackend, std::shared_ptr<DezuzaFirstRunModel> gate,
                     SettingsStore& settings, DezuzaKeyModelFactory makeKeys, std::function<void()> relaunch,
                     QWidget* parent = nullptr);
  ~DezuzaSettingsView() override;

  DezuzaSettingsModel& model() { return model_; }
  DezuzaAIModeChooser* chooser() const { return chooser_; }
  // The application now runs in this mode (the first-run gate was passed
  // while the form showed): the reopen controls follow it from now on.
  // Once a running mode is known it stays.
  void setRunningBackend(LLMBackend runningBackend);
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeSpeechSection();
  void addReopenSection(LLMBackend runningBackend);
  void refresh();
  void refreshLanguage();

  DezuzaSettingsModel model_;
  DezuzaSpeechSectionModel speech_;
  ObservationToken observation_;
  ObservationToken languageObservation_;
  DezuzaAIModeChooser* chooser_;
  QComboBox* language_;
  QLabel* languageError_;
  QWidget* overrideSection_;
  QLabel* advice_;
  QWidget* reopenSection_ = nullptr;
  std::function<void()> relaunch_;
};

// The non-modal Settings window: titled "Settings", as large as its form.
class DezuzaSettingsWindow : public QWidget {
  Q_OBJECT
 public:
  DezuzaSettingsWindow(std::optional<LLMBackend> runningBackend, std::shared_ptr<DezuzaFirstRunModel> gate,
                       SettingsStore& settings, DezuzaKeyModelFactory makeKeys, std::function<void()> relaunch,
                       QWidget* parent = nullptr);

  DezuzaSettingsView* view() const { return view_; }
  // See DezuzaSettingsView::setRunningBackend.
  void setRunningBackend(LLMBackend runningBackend);

 private:
  DezuzaSettingsView* view_;
};

}  // namespace dedava::dezuza
