// The open panel for recordings: Qt's own (non-native) file dialog, taking
// files and folders together, several at a time, showing audio and video
// files and folders, with "Find Clips" on its default button.
#pragma once

#include "intake/dezuza_drop_intake.h"

#include <QFileDialog>

#include <memory>

namespace dedava {
class DezuzaModel;
}

namespace dezuza {

class DezuzaOpenPanel : public QFileDialog {
  Q_OBJECT
 public:
  explicit DezuzaOpenPanel(QWidget* parent = nullptr);

  // The files and folders chosen when the panel was confirmed, in order.
  std::vector<std::filesystem::path> chosenPaths() const;

  // Runs a panel modally over `parent`; the choice, empty when cancelled.
  static std::vector<std::filesystem::path> run(QWidget* parent);
  static dedava::DezuzaDropIntake::OpenPanel panel(QWidget* parent);

  // The session model's picker: nothing while the session is being left or
  // while a clip edit stays unsaved; otherwise the panel, and a non-empty
  // choice handed to `deliver`.
  static std::function<void()> pickerNeighbour(std::weak_ptr<dedava::DezuzaModel> model,
                                               dedava::DezuzaDropIntake::OpenPanel panel,
                                               dedava::DezuzaDropIntake::Deliver deliver);

 public slots:
  // A folder among the chosen items is taken as it is, not opened.
  void accept() override;

 private:
  QStringList currentChoice() const;

  QStringList chosen_;
};

}  // namespace dezuza
