// Qt's file dialog as the program's file and folder panels use it: on
// confirmation it takes what DezuzaPanelChoice decides from what the panel
// holds (its name field, the folder it shows, its list's selection, and
// where the person's last input went), never merely the first entry Qt
// lists. What the choice leaves to the panel (up a folder, a name that is
// not there) goes Qt's own way, with the list's selection cleared when the
// name field decides, so that Qt goes by the typed names alone.
#pragma once

#include "shell/dezuza_panel_choice.h"

#include <QFileDialog>

#include <filesystem>
#include <vector>

namespace dedava::dezuza {

class DezuzaFilePanel : public QFileDialog {
 public:
  DezuzaFilePanel(DezuzaPanelChoice::Kind kind, QWidget* parent);

  // The places taken when the panel was confirmed, in order; empty before.
  std::vector<std::filesystem::path> chosenPaths() const { return chosen_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchInput();

  DezuzaPanelChoice::Kind kind_;
  DezuzaPanelChoice::LastInput last_ = DezuzaPanelChoice::LastInput::none;
  bool watching_ = false;
  std::vector<std::filesystem::path> chosen_;
};

}  // namespace dedava::dezuza
