// The small form in which the user pastes, saves, replaces or removes the
// OpenRouter API key: a headline saying whether a key is saved, a password
// field with "Save Key" (the default action, also Return in the field) and,
// while a key is saved, "Remove Key"; while none is, the guidance and the
// links to create a key and to add credits; then the outcome of the last save
// or removal. The saved key is never shown. The form lays out its key model
// (DezuzaOpenRouterKeyModel), enables its controls and tells its owner after
// every save attempt and every removal.
//
// The model is the form's own: its owner makes one when it shows the form
// (DezuzaOpenRouterKeyModel::forApplication), so a form shown anew reads the
// keyring again and starts idle with an empty field.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_open_router_key_model.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace dedava::dezuza {
class DezuzaButton;
}

namespace dedava::dezuza {

class DezuzaOpenRouterKeyForm : public QWidget {
  Q_OBJECT

 public:
  DezuzaOpenRouterKeyForm(std::shared_ptr<DezuzaOpenRouterKeyModel> keys, std::function<void()> onChange,
                          QWidget* parent = nullptr);

  // Some text is in the field (spaces count: the model trims and judges) and
  // no save is waiting for the service.
  bool canSave() const;

 private:
  void save();
  void remove();
  void refresh();
  static QLabel* link(const QString& title, const std::string& address, const QString& identifier, QWidget* parent);

  std::shared_ptr<DezuzaOpenRouterKeyModel> keys_;
  std::function<void()> onChange_;
  ObservationToken observation_;

  QLabel* headline_;
  QLineEdit* field_;
  DezuzaButton* saveButton_;
  DezuzaButton* removeButton_;
  QWidget* guidance_;
  QProgressBar* spinner_;
  QLabel* savedLine_;
  QWidget* warning_;
  QLabel* warningLine_;
  QLabel* failedLine_;
};

}  // namespace dedava::dezuza
