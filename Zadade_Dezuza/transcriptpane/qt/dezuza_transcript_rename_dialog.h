// The dialog that gives a voice a new name: "Rename Ana", a Name field filled
// with the current name, the message that every line of the voice takes the
// name, Rename (Return) and Cancel (Escape). It reads and writes the pane's
// state only: what is typed goes to its rename text, Rename confirms, and
// Cancel, Escape or closing the window cancel.
#pragma once

#include <QDialog>

class QLineEdit;

namespace dedava::dezuza {

class DezuzaTranscriptPaneState;

class DezuzaTranscriptRenameDialog : public QDialog {
  Q_OBJECT
 public:
  DezuzaTranscriptRenameDialog(DezuzaTranscriptPaneState& state, QWidget* parent);

  QLineEdit* nameField() const { return field_; }

 private:
  DezuzaTranscriptPaneState& state_;
  QLineEdit* field_;
};

}  // namespace dedava::dezuza
