// The choice of where the AI runs, drawn in one of two styles: radio buttons
// titled "Run the AI on" (Settings) or two cards side by side, each with the
// mode's symbol, label and summary and a selection mark (first-run screen).
// While OpenRouter is the stored choice the privacy disclosure follows, then
// the key form, which is made afresh (with a new key model) each time it
// shows. The widget draws its model (DezuzaAIModeChooserModel) and forwards
// clicks; the owner hears of every change through the model's onChange.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_ai_mode_chooser_model.h"
#include "firstrun/dezuza_open_router_key_model.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace dedava::dezuza {
class DezuzaSymbolView;
}

namespace dedava::dezuza {

class DezuzaOpenRouterKeyForm;

// Makes the key model of a key form when the form is shown
// (DezuzaOpenRouterKeyModel::forApplication in the application).
using DezuzaKeyModelFactory = std::function<std::shared_ptr<DezuzaOpenRouterKeyModel>()>;

// One mode as a card: the whole card takes clicks (and Space); it reads as
// checked to assistive tools while selected.
class DezuzaAIModeCard : public QAbstractButton {
  Q_OBJECT
 public:
  DezuzaAIModeCard(const DezuzaAIModeChooserModel::Option& option, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return isChecked(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The model decides the selection, not the click.
  void nextCheckState() override {}

 private:
  DezuzaSymbolView* icon_;
  QWidget* mark_;
};

class DezuzaAIModeChooser : public QWidget {
  Q_OBJECT
 public:
  // The settings must outlive the chooser.
  DezuzaAIModeChooser(SettingsStore& settings, DezuzaAIModeChooserModel::Style style, std::function<void()> onChange,
                      DezuzaKeyModelFactory makeKeys, QWidget* parent = nullptr);

  DezuzaAIModeChooserModel& model() { return model_; }
  // The key form while it shows, else null.
  DezuzaOpenRouterKeyForm* keyForm() const { return keyForm_; }

 private:
  QWidget* makeRadios();
  QWidget* makeCards();
  // A radio or card that stores its backend when clicked.
  void addChoice(QAbstractButton* button, LLMBackend backend);
  void refresh();

  DezuzaAIModeChooserModel model_;
  DezuzaKeyModelFactory makeKeys_;
  ObservationToken observation_;
  QVBoxLayout* column_;
  std::vector<QAbstractButton*> choices_;  // in option order
  QLabel* disclosure_;
  QLabel* saveError_;
  DezuzaOpenRouterKeyForm* keyForm_ = nullptr;
};

}  // namespace dedava::dezuza
