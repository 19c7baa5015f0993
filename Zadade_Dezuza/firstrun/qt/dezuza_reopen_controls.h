// The Settings window's reopen controls: the relaunch notice, then by the
// gate's state a small spinner, the note about the missing key, the
// download's bar and status line, a red message, and the reopen button
// ("dezuza.settings.reopen": "Reopen Now", "Download (about …) and Reopen" or
// "Retry"), which runs the mode switch without waiting for it.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_mode_switch.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;

namespace dedava::dezuza {
class DezuzaButton;
}

namespace dedava::dezuza {

class DezuzaSpinner;

class DezuzaReopenControls : public QWidget {
  Q_OBJECT
 public:
  // `relaunch` quits and reopens the application (DezuzaRelaunch::relaunch).
  DezuzaReopenControls(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running, std::function<void()> relaunch,
                       QWidget* parent = nullptr);

  DezuzaReopenControlsModel& model() { return model_; }

 private:
  void refresh();

  DezuzaReopenControlsModel model_;
  ObservationToken observation_;
  QLabel* notice_;
  DezuzaSpinner* spinner_;
  QProgressBar* bar_;
  QLabel* status_;
  QLabel* keyNote_;
  QLabel* error_;
  QLabel* handText_;
  DezuzaButton* button_;
};

}  // namespace dedava::dezuza
