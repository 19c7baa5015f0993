/*
 * Builds a modal form around one name field and passes its outcome to the pane's state. Typing
 * updates the state's rename text, and the two ways a QDialog can finish, accepted and rejected,
 * become confirmRename() and cancelRename(). The dialog holds a reference to the state, which must
 * outlive it.
 */
#include "transcriptpane/qt/dezuza_transcript_rename_dialog.h"

#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_theme.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace dedava::dezuza {

// Title and name are read from the state once, here; later changes in the state do not reach an
// open dialog.
DezuzaTranscriptRenameDialog::DezuzaTranscriptRenameDialog(DezuzaTranscriptPaneState& state, QWidget* parent)
    : QDialog(parent), state_(state), field_(new QLineEdit(this)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.transcript.renameDialog"), QString::fromStdString(state.renameTitle()));
  setWindowTitle(QString::fromStdString(state.renameTitle()));
  setModal(true);
  DezuzaScreenFit::keepSheet(this);
  setMinimumWidth(380);

  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(QString::fromStdString(state.renameTitle()), this);
  title->setFont(DezuzaTheme::font(textStyle(TextStyle::headline)));
  column->addWidget(title);
  auto* message = new QLabel(QString::fromUtf8(DezuzaTranscriptPaneState::renameMessage.data(),
                                               static_cast<int>(DezuzaTranscriptPaneState::renameMessage.size())),
                             this);
  message->setWordWrap(true);
  DezuzaTheme::bindTextColor(message, {ThemeColor::secondaryLabel});
  column->addWidget(message);

  auto* form = new QFormLayout();
  field_->setText(QString::fromStdString(state.renameText()));
  // With everything selected, the first key typed replaces the old name.
  field_->selectAll();
  dezuzaIdentify(field_, QStringLiteral("dezuza.transcript.renameField"), QStringLiteral("Name"));
  form->addRow(QStringLiteral("Name"), field_);
  column->addLayout(form);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new DezuzaButton(QStringLiteral("Cancel"), {DezuzaButtonStyle::Kind::quiet}, this);
  dezuzaIdentify(cancel, QStringLiteral("dezuza.transcript.renameCancel"), QStringLiteral("Cancel"));
  auto* rename = new DezuzaButton(QStringLiteral("Rename"), {DezuzaButtonStyle::Kind::primary}, this);
  dezuzaIdentify(rename, QStringLiteral("dezuza.transcript.renameConfirm"), QStringLiteral("Rename"));
  // The default button is the one Return presses, also while the name field has the focus.
  rename->setDefault(true);
  rename->setAutoDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(rename);
  column->addLayout(buttons);

  // textEdited reports the user's edits and not setText(). confirmRename() takes no argument, so
  // the state has to hold the typed name before Rename is pressed.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { state_.setRenameText(text.toStdString()); });
  // The buttons end the dialog and leave the state alone; the state is told by the two handlers
  // below, so a button and its key take the same path.
  connect(rename, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Escape and closing the window reject: nothing is renamed.
  connect(this, &QDialog::accepted, this, [this] { state_.confirmRename(); });
  // Kept apart from the Cancel button, so that all ways of rejecting end the rename in the state.
  connect(this, &QDialog::rejected, this, [this] { state_.cancelRename(); });
}

}  // namespace dedava::dezuza
