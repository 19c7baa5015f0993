/*
 * Lays out the recovery content as a plain widget, so it can stand inside another sheet or fill a
 * dialog of its own. Whoever hosts it passes a dismiss callback, and the view doesn't know what
 * that closes. Static content is read from the model once in the constructor; refresh() then
 * switches between the recorded and failed states whenever the model calls onChange. The dialog at
 * the end is a thin shell that hands over the model and turns both dismiss and Escape into
 * reject().
 */
#include "exportscreens/qt/dezuza_export_recording_recovery_sheet.h"

#include "exportscreens/dezuza_export_recording_recovery_model.h"

#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_handoff_buttons.h"
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"
#include "exportscreens/qt/dezuza_sheet_parts.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace dedava::dezuza {

using RecoveryModel = DezuzaExportRecordingRecoveryModel;

// The model must not be null, since its title and files are read right away. The dismiss callback
// may be empty; that is checked when Done is clicked.
DezuzaExportRecordingRecoveryView::DezuzaExportRecordingRecoveryView(std::shared_ptr<RecoveryModel> model,
                                                                     std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.export.recoverySheet"));
  setAutoFillBackground(true);
  DezuzaTheme::bindBackground(this, {ThemeColor::canvas});
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(16);

  auto* heading = dezuzaSymbolLine(this, column, SymbolName("checkmark.circle.fill"), qText(RecoveryModel::title),
                                   textStyle(TextStyle::title2, FontWeight::semibold), {ThemeColor::green},
                                   QStringLiteral("dezuza.export.recoveryTitle"));
  setAccessibleRole(heading, AccessibleRole::heading);
  auto* title =
      dezuzaSheetLabel(qText(model_->momentTitle()), textStyle(TextStyle::headline), {ThemeColor::primaryLabel}, this);
  column->addWidget(title);
  auto* files = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::primaryLabel}, this);
  // The user can select and copy the file names. The list is read once, and refresh() doesn't
  // update it.
  dezuzaSelectable(files, qText(model_->fileList()));
  dezuzaIdentify(files, QStringLiteral("dezuza.export.recoveryFiles"), qText(model_->fileList()));
  column->addWidget(files);

  // The recorded line and the failed block are both built up front, and refresh() shows exactly
  // one of them.
  recordedLine_ = new QWidget(this);
  auto* recordedLayout = new QVBoxLayout(recordedLine_);
  recordedLayout->setContentsMargins(0, 0, 0, 0);
  dezuzaSymbolLine(recordedLine_, recordedLayout, SymbolName("checkmark.circle"), qText(RecoveryModel::recordedText),
                   textStyle(TextStyle::body), {ThemeColor::green}, QStringLiteral("dezuza.export.recorded"));
  column->addWidget(recordedLine_);

  failedBlock_ = new QWidget(this);
  auto* failedLayout = new QVBoxLayout(failedBlock_);
  failedLayout->setContentsMargins(0, 0, 0, 0);
  // The block is a widget with a layout of its own, so it repeats the outer column's spacing of 16
  // to look like part of it.
  failedLayout->setSpacing(16);
  dezuzaSymbolLine(failedBlock_, failedLayout, SymbolName("exclamationmark.triangle"), qText(RecoveryModel::failedText),
                   textStyle(TextStyle::body), {ThemeColor::warning});
  failureText_ = dezuzaSheetLabel({}, textStyle(TextStyle::callout), {ThemeColor::primaryLabel}, failedBlock_);
  dezuzaIdentify(failureText_, QStringLiteral("dezuza.export.recoveryFailure"));
  failedLayout->addWidget(failureText_);
  failedLayout->addWidget(dezuzaSheetLabel(qText(RecoveryModel::closeNote), textStyle(TextStyle::caption),
                                           {ThemeColor::secondaryLabel}, failedBlock_));
  column->addWidget(failedBlock_);

  // The hand-off buttons on a row of their own: with the file manager's
  // longer name, all four don't fit one row of the sheet.
  auto* handoff = new QHBoxLayout();
  auto* reveal = new DezuzaButton(QStringLiteral("Show in File Manager"), {DezuzaButtonStyle::Kind::quiet}, this);
  dezuzaIdentify(reveal, QStringLiteral("dezuza.export.recoveryReveal"), reveal->text());
  handoff->addWidget(reveal);
  // Asks the model for the files at the moment of the click, so the button doesn't hold a list of
  // its own.
  connect(reveal, &QPushButton::clicked, this, [this] { DezuzaFinder::reveal(model_->revealURLs()); });
  // Whether there is something to share is decided once, here; without a URL the button isn't
  // created and the row holds just the reveal button.
  if (const auto shared = model_->shareURL()) {
    auto* share = new DezuzaShareButton({*shared}, this);
    dezuzaIdentify(share, QStringLiteral("dezuza.export.recoveryShare"), share->text());
    handoff->addWidget(share);
  }
  handoff->addStretch(1);
  column->addLayout(handoff);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* done = new DezuzaButton(QStringLiteral("Done"), {DezuzaButtonStyle::Kind::quiet}, this);
  dezuzaIdentify(done, QStringLiteral("dezuza.export.recoveryDone"), done->text());
  // Keeps Return for the retry button, which is made the default below.
  done->setAutoDefault(false);
  // Escape reaches it through the sheet's Escape catcher.
  done->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  buttons->addWidget(done);
  // The callback is copied into the connection, so it lives as long as the button does.
  connect(done, &QPushButton::clicked, this, [dismiss] {
    if (dismiss) dismiss();
  });
  retry_ = new DezuzaButton(qText(RecoveryModel::retryTitle), {DezuzaButtonStyle::Kind::primary}, this);
  dezuzaIdentify(retry_, QStringLiteral("dezuza.export.retryLibraryRecording"), retry_->text());
  retry_->setDefault(true);
  buttons->addWidget(retry_);
  // The view changes nothing itself on a retry; the outcome arrives through the model's onChange.
  connect(retry_, &QPushButton::clicked, this, [this] { model_->retry(); });
  column->addLayout(buttons);

  // Takes over the model's single onChange slot, so another listener on the same model would be
  // replaced. The refresh() after it sets the first state, because until then both blocks and the
  // retry button are in place together.
  model_->onChange = [this] { refresh(); };
  refresh();
}

// Can be called repeatedly; it sets visibility and text and creates no widgets.
void DezuzaExportRecordingRecoveryView::refresh() {
  recordedLine_->setVisible(model_->recorded());
  failedBlock_->setVisible(!model_->recorded());
  dezuzaSelectable(failureText_, qText(model_->failureText()));
  retry_->setVisible(model_->showsRetry());
  // The default role goes together with visibility, so that Return isn't tied to a button the user
  // can't see.
  retry_->setDefault(model_->showsRetry());
}

// The model is moved into the view, which alone keeps it; the dialog reaches it only through the
// view.
DezuzaExportRecordingRecoverySheet::DezuzaExportRecordingRecoverySheet(std::shared_ptr<RecoveryModel> model,
                                                                       QWidget* parent)
    : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  DezuzaScreenFit::keepSheet(this);
  setWindowTitle(qText(RecoveryModel::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Done ends up in the dialog's reject(), the same road Escape takes below.
  view_ = new DezuzaExportRecordingRecoveryView(
      std::move(model), [this] { reject(); }, this);
  layout->addWidget(view_);
  // Makes the window follow the content, so it shrinks or grows when refresh() swaps the blocks.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  DezuzaSheetEscapeCatcher::install(this, [this] { reject(); });
}

}  // namespace dedava::dezuza
