// The first-run screen: the whole content of the main window until the gate
// reports ready. On the canvas, centred: the mark, "Welcome to …" and the tag
// line; a 600-wide card holding, while the gate offers a download or explains
// why it cannot go on, the mode chooser (cards) above a hairline, and below
// it the state area (a spinner; the intro with its start button; the
// download's bar, status and Cancel; the memory advice with its buttons; a
// red title with a selectable message and Retry; or the files to put in
// place by hand, in a region that scrolls on its own so that Check Again
// under it stays in the window); under the card the footer
// saying where the AI runs. It draws DezuzaFirstRunScreenModel and forwards
// presses; showing it runs the launch's first check.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_first_run_screen_model.h"
#include "firstrun/qt/dezuza_ai_mode_chooser.h"

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace dedava::dezuza {
class DezuzaButton;
class DezuzaCard;
class DezuzaSymbolView;
}  // namespace dedava::dezuza

namespace dedava::dezuza {

class DezuzaSpinner;
class DezuzaRoomedText;

class DezuzaFirstRunView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int minimumWidth = 1100;
  static constexpr int minimumHeight = 700;
  static constexpr int cardWidth = 600;

  // The gate lives on the main executor; the settings must outlive the view.
  DezuzaFirstRunView(std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings, DezuzaKeyModelFactory makeKeys,
                     QWidget* parent = nullptr);
  ~DezuzaFirstRunView() override;

  DezuzaFirstRunScreenModel& model() { return model_; }
  // A banner under the window's subtitle, over the canvas (which it takes
  // over): the notices the program has for the person before the gate.
  void setBanner(QWidget* banner);
  // The mode chooser while it shows, else null.
  DezuzaAIModeChooser* chooser() const { return chooser_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeConfirmArea();
  QWidget* makeDownloadingArea();
  QWidget* makeMemoryArea();
  QWidget* makeFailureArea();
  QWidget* makeHandInstallArea();
  QWidget* makeFooter();
  void refresh();
  void fitHandInstallFiles();

  DezuzaFirstRunScreenModel model_;
  SettingsStore& settings_;
  DezuzaKeyModelFactory makeKeys_;
  ObservationToken observation_;

  QScrollArea* scroll_;
  QWidget* content_;
  QWidget* header_;
  QWidget* footerRow_;

  QWidget* chooserSection_;
  QVBoxLayout* chooserColumn_;
  DezuzaAIModeChooser* chooser_ = nullptr;
  QWidget* hairline_;

  DezuzaSpinner* checkingSpinner_;
  DezuzaSpinner* readySpinner_;

  QWidget* confirmArea_;
  QLabel* intro_;
  QLabel* resumeNote_;
  QLabel* keyNote_;
  DezuzaButton* startButton_;

  QWidget* downloadingArea_;
  QProgressBar* bar_;
  QLabel* bytes_;
  DezuzaSpinner* downloadSpinner_;
  QLabel* detail_;

  QWidget* memoryArea_;
  QLabel* memoryTitle_;
  QLabel* memoryMessage_;
  DezuzaButton* useOpenRouterButton_;

  QWidget* failureArea_;
  QLabel* failureTitle_;
  QLabel* failureMessage_;
  DezuzaButton* retryButton_;

  QWidget* handInstallArea_;
  QLabel* handInstallTitle_;
  QLabel* handInstallMessage_;
  DezuzaRoomedText* handInstallFiles_;
  DezuzaButton* checkAgainButton_;

  DezuzaSymbolView* footerSymbol_;
  QLabel* footer_;
};

}  // namespace dedava::dezuza
