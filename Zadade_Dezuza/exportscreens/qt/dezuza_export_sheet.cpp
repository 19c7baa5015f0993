/*
 * Shows the export confirmation and keeps it in step with a shared model. The constructor builds
 * the fixed frame; refresh(), run on each onChange, fills it and delegates the summary table and
 * the warning to two followers that rebuild widgets only when their structure or content really
 * differs. That restraint matters because a rebuild would drop a text selection or destroy a
 * button in the middle of its click. Once the model offers a recovery, the whole confirmation is
 * hidden and the recovery view takes its place. Every button forwards to the model, to reject() or
 * to the file manager.
 */
#include "exportscreens/qt/dezuza_export_sheet.h"

#include "exportscreens/dezuza_export_recording_recovery_model.h"
#include "exportscreens/dezuza_export_sheet_model.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_export_recording_recovery_sheet.h"
#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_handoff_buttons.h"
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"
#include "exportscreens/qt/dezuza_sheet_parts.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// Auto-default is off so that Return stays with the export button. The title may be empty, as it
// is for the folder chooser, whose text is filled in later.
DezuzaButton* smallButton(const QString& title, const QString& identifier, QWidget* parent) {
  auto* button = new DezuzaButton(title, {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, parent);
  button->setAutoDefault(false);
  dezuzaIdentify(button, identifier, title);
  return button;
}

// Takes the items out one by one, since takeAt() hands over ownership. A layout item doesn't own
// its widget, so deleting the item alone would leave the widget on the sheet. A nested layout is
// its own item: it is emptied first and then deleted by the same delete.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace

// The model must not be null. Widgets whose text depends on the model's state start empty and get
// it from the closing refresh(), which therefore has to come last.
DezuzaExportSheet::DezuzaExportSheet(std::shared_ptr<DezuzaExportSheetModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.exportSheet"), qText(DezuzaExportSheetModel::title));
  setWindowTitle(qText(DezuzaExportSheetModel::title));
  setWindowModality(Qt::WindowModal);
  DezuzaScreenFit::keepSheet(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The window follows its content, which grows and shrinks as panels, warnings and the result
  // appear or go.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  // Holds everything but the recovery view, so that refresh() can swap the whole content by hiding
  // one widget.
  confirmation_ = new QWidget(this);
  confirmation_->setFixedWidth(width);
  confirmation_->setAutoFillBackground(true);
  DezuzaTheme::bindBackground(confirmation_, {ThemeColor::canvas});
  outer->addWidget(confirmation_);
  auto* column = new QVBoxLayout(confirmation_);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);

  // 1. Header.
  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  header->addWidget(new DezuzaSheetBadge(SymbolName("square.and.arrow.up"), 18, confirmation_));
  QFont titleFont = DezuzaTheme::font({22, FontWeight::bold});
  // The tighter spacing is set on a font made here, which then replaces the one the label was
  // built with.
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  auto* heading = dezuzaSheetLabel(qText(DezuzaExportSheetModel::title), {22, FontWeight::bold},
                                   {ThemeColor::primaryLabel}, confirmation_, false);
  heading->setFont(titleFont);
  setAccessibleRole(heading, AccessibleRole::heading);
  header->addWidget(heading, 1);
  column->addLayout(header);

  // 2. The clip's title; 3. the recut note.
  clipTitle_ = dezuzaSheetLabel({}, textStyle(TextStyle::headline), {ThemeColor::primaryLabel}, confirmation_);
  dezuzaIdentify(clipTitle_, QStringLiteral("dezuza.exportSheet.clipTitle"));
  column->addWidget(clipTitle_);
  recutNote_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, confirmation_);
  dezuzaIdentify(recutNote_, QStringLiteral("dezuza.exportSheet.recutTitleNote"));
  column->addWidget(recutNote_);

  // 4. Summary.
  auto* summaryPanel = new DezuzaRoundedPanel({ThemeColor::surface}, 14, confirmation_);
  dezuzaIdentify(summaryPanel, QStringLiteral("dezuza.exportSheet.summary"));
  summary_ = new QGridLayout(summaryPanel);
  summary_->setContentsMargins(12, 12, 12, 12);
  summary_->setHorizontalSpacing(14);
  summary_->setVerticalSpacing(8);
  // Gives spare width to the value column, so the names beside it stay as narrow as their text.
  summary_->setColumnStretch(1, 1);
  column->addWidget(summaryPanel);

  // 5. Warning; 6. promise; 7. length warnings.
  warningHolder_ = new QVBoxLayout();
  warningHolder_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(warningHolder_);
  // The promise and its tooltip are read once, here; refresh() doesn't touch them again.
  promise_ = dezuzaSheetLabel(qText(model_->exportPromise()), textStyle(TextStyle::caption),
                              {ThemeColor::secondaryLabel}, confirmation_);
  promise_->setToolTip(qText(model_->exportPromiseHelp()));
  dezuzaIdentify(promise_, QStringLiteral("dezuza.exportSheet.promise"), promise_->text());
  column->addWidget(promise_);
  lengthBlock_ = new QWidget(confirmation_);
  auto* lengthLayout = new QVBoxLayout(lengthBlock_);
  lengthLayout->setContentsMargins(0, 0, 0, 0);
  lengthLayout->setSpacing(3);
  // Also read just once. The note below the warnings is always created, and the block as a whole
  // is hidden when the list is empty, so the note doesn't appear alone.
  const auto lengthWarnings = model_->lengthWarnings();
  for (const auto& warning : lengthWarnings) {
    dezuzaSymbolLine(lengthBlock_, lengthLayout, SymbolName("clock.badge.exclamationmark"), qText(warning),
                     textStyle(TextStyle::caption), {ThemeColor::warning});
  }
  lengthLayout->addWidget(dezuzaSheetLabel(qText(DezuzaExportSheetModel::lengthWarningNote),
                                           textStyle(TextStyle::caption2), {ThemeColor::secondaryLabel}, lengthBlock_));
  lengthBlock_->setVisible(!lengthWarnings.empty());
  column->addWidget(lengthBlock_);

  // 8. Failure panel.
  failurePanel_ = new DezuzaRoundedPanel({ThemeColor::red, 0.08}, 8, confirmation_);
  dezuzaIdentify(failurePanel_, QStringLiteral("dezuza.exportSheet.failure"));
  auto* failureLayout = new QVBoxLayout(failurePanel_);
  failureLayout->setContentsMargins(10, 10, 10, 10);
  failureLayout->setSpacing(6);
  dezuzaSymbolLine(failurePanel_, failureLayout, SymbolName("exclamationmark.triangle.fill"),
                   QStringLiteral("Export failed"), textStyle(TextStyle::callout, FontWeight::semibold),
                   {ThemeColor::red});
  failureText_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::primaryLabel}, failurePanel_);
  dezuzaIdentify(failureText_, QStringLiteral("dezuza.exportSheet.errorMessage"));
  failureLayout->addWidget(failureText_);
  retryNote_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, failurePanel_);
  dezuzaIdentify(retryNote_, QStringLiteral("dezuza.exportSheet.retryNote"));
  failureLayout->addWidget(retryNote_);
  column->addWidget(failurePanel_);

  // 9. Result panel (filled once there is a result).
  resultPanel_ = new DezuzaRoundedPanel({ThemeColor::green, 0.08}, 8, confirmation_);
  dezuzaIdentify(resultPanel_, QStringLiteral("dezuza.exportSheet.result"));
  // Stays empty and hidden until refresh() sees the first result.
  resultLayout_ = new QVBoxLayout(resultPanel_);
  resultLayout_->setContentsMargins(10, 10, 10, 10);
  resultLayout_->setSpacing(4);
  column->addWidget(resultPanel_);

  // 10. Progress.
  progressLine_ = new DezuzaExportProgressLine(confirmation_);
  dezuzaIdentify(progressLine_, QStringLiteral("dezuza.exportSheet.progress"));
  column->addWidget(progressLine_);
  // Feeds reports straight into the progress line without a full refresh. refresh() sets the line
  // from the same tracker, so it is also right before the first report comes.
  auto tracker = model_->progress();
  progressObservation_ = tracker->current.observe([this, tracker](ObservedChange change) {
    if (change == ObservedChange::didChange) progressLine_->setProgress(tracker->current.get());
  });

  // 11. Buttons.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  close_ = new DezuzaButton({}, {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::large}, confirmation_);
  close_->setAutoDefault(false);
  dezuzaIdentify(close_, QStringLiteral("dezuza.exportSheet.cancel"));
  // Cancelling and closing are the same action here: reject() leads to done(), which closes the
  // model.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close_);
  action_ = new DezuzaButton({}, {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, confirmation_);
  action_->setDefault(true);
  dezuzaIdentify(action_, QStringLiteral("dezuza.exportSheet.export"));
  connect(action_, &QPushButton::clicked, this, [this] { model_->startExport(); });
  buttons->addWidget(action_);
  column->addLayout(buttons);

  DezuzaSheetEscapeCatcher::install(this, [this] { reject(); });
  // The callback holds a bare pointer to this sheet, so the destructor must clear it before the
  // sheet is gone.
  model_->onChange = [this] { refresh(); };
  refresh();
}

// The callback is cleared first, so that a change caused by close() can't refresh a sheet that is
// being destroyed. It also covers deletion without done(); after a normal dismissal close() is
// called twice, which the model must accept.
DezuzaExportSheet::~DezuzaExportSheet() {
  model_->onChange = nullptr;
  model_->close();
}

// A window can receive several show events in its life, so the model may see appear() more than
// once.
void DezuzaExportSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_->appear();
}

// Accepting and rejecting both pass through here, and the model is closed before the base class
// hides the dialog and emits finished().
void DezuzaExportSheet::done(int result) {
  model_->close();
  QDialog::done(result);
}

// Creates the rows but leaves the changing values blank, so the caller has to fill them right
// after, as followSummary() does.
void DezuzaExportSheet::rebuildSummary(const SummaryShape& shape) {
  // Later: the old rows' Choose button may be the one being clicked.
  clearLayout(summary_);
  // The shape is stored so the next comparison runs against what is on screen. The old labels are
  // already due for deletion, so the pointers to them are dropped here; the two for the earlier
  // export stay null when the new shape has no such row.
  summaryShape_ = shape;
  summaryValues_.clear();
  destinationName_ = nullptr;
  previousWhen_ = nullptr;
  previousAgain_ = nullptr;
  int row = 0;
  // Shares the row counter with the code below. With three labels, the values take rows 0 to 2,
  // "Save to" row 3 and "Exported before" row 4.
  const auto addRow = [&](const std::string& label, QWidget* value) {
    auto* name = dezuzaSheetLabel(qText(label), textStyle(TextStyle::caption), {ThemeColor::secondaryLabel},
                                  confirmation_, false);
    name->setAlignment(Qt::AlignRight | Qt::AlignTop);
    summary_->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
    summary_->addWidget(value, row, 1);
    ++row;
  };
  // One value label per name, in the same order; followSummary() pairs them with the model's rows
  // by index.
  for (const auto& label : shape.labels) {
    auto* value = dezuzaSheetLabel({}, textStyle(TextStyle::callout), {ThemeColor::primaryLabel}, confirmation_);
    summaryValues_.push_back(value);
    addRow(label, value);
  }

  // Save to.
  auto* folder = new QWidget(confirmation_);
  auto* folderRow = new QHBoxLayout(folder);
  folderRow->setContentsMargins(0, 0, 0, 0);
  folderRow->setSpacing(6);
  // Only a real destination gets the folder symbol and the object name; the text standing in for a
  // missing one is drawn in the secondary colour.
  if (shape.destination) {
    folderRow->addWidget(new DezuzaSymbolView(SymbolName("folder.fill"), textStyle(TextStyle::caption),
                                              {ThemeColor::secondaryLabel}, folder));
    destinationName_ = dezuzaSheetLabel({}, textStyle(TextStyle::callout), {ThemeColor::primaryLabel}, folder, false);
    destinationName_->setObjectName(QStringLiteral("dezuza.exportSheet.destination"));
  } else {
    destinationName_ = dezuzaSheetLabel({}, textStyle(TextStyle::callout), {ThemeColor::secondaryLabel}, folder, false);
  }
  folderRow->addWidget(destinationName_, 1);
  // Created anew on each rebuild with no title; followSummary() sets its title and whether it is
  // enabled.
  choose_ = smallButton({}, QStringLiteral("dezuza.exportSheet.chooseDestination"), folder);
  connect(choose_, &QPushButton::clicked, this, [this] { model_->chooseDestination(); });
  folderRow->addWidget(choose_);
  addRow("Save to", folder);

  // Exported before.
  if (shape.previous) {
    auto* block = new QWidget(confirmation_);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    previousWhen_ = dezuzaSheetLabel({}, textStyle(TextStyle::callout), {ThemeColor::primaryLabel}, block);
    blockLayout->addWidget(previousWhen_);
    auto* reveal =
        smallButton(QStringLiteral("Show in File Manager"), QStringLiteral("dezuza.exportSheet.revealPrevious"), block);
    // Reads the member at click time instead of copying the list, because followSummary() can
    // change the files without rebuilding this row.
    connect(reveal, &QPushButton::clicked, this, [this] { DezuzaFinder::reveal(previousURLs_); });
    blockLayout->addWidget(reveal, 0, Qt::AlignLeft);
    if (shape.againNote) {
      previousAgain_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, block);
      blockLayout->addWidget(previousAgain_);
    }
    addRow("Exported before", block);
  }
}

namespace {

// Sets the text unless the label shows it already: a selection survives.
void showText(QLabel* label, const QString& text, bool selectable = false) {
  if (label->text() == text) return;
  if (selectable) {
    dezuzaSelectable(label, text);
  } else {
    label->setText(text);
  }
}

}  // namespace

// Splits structure from content. The shape holds the row names and which optional parts exist, and
// the table is rebuilt only if that differs. A changed value alone just updates its label, while
// an earlier export turning up adds a row and forces a rebuild.
void DezuzaExportSheet::followSummary() {
  const auto rows = model_->summaryRows();
  const auto& destination = model_->destination();
  const auto previous = model_->previousRow();
  SummaryShape shape;
  for (const auto& entry : rows) shape.labels.push_back(entry.label);
  shape.destination = destination.has_value();
  shape.previous = previous.has_value();
  // Tied to the earlier export, so the note can't be in the shape without the row that holds it.
  shape.againNote = previous && previous->againNote.has_value();
  if (summaryShape_ != shape) rebuildSummary(shape);

  // The index stays within range because equal shapes have equally many labels, and a differing
  // shape has just been rebuilt to match.
  for (std::size_t index = 0; index < rows.size(); ++index)
    showText(summaryValues_[index], qText(rows[index].value), true);
  // The folder can be selected as text only when it is a real path, not the wording for a missing
  // one.
  showText(destinationName_, qText(model_->folderText()), destination.has_value());
  destinationName_->setToolTip(destination ? qText(destination->string()) : QString());
  const QString chooseTitle = qText(model_->chooseTitle());
  // Compared before setText(), since afterwards the old title would be gone and the accessible
  // name would stay behind.
  if (choose_->text() != chooseTitle) dezuzaIdentify(choose_, choose_->objectName(), chooseTitle);
  choose_->setText(chooseTitle);
  choose_->setEnabled(model_->chooseEnabled());
  if (previous) {
    showText(previousWhen_, qText(previous->text));
    previousWhen_->setToolTip(qText(previous->tooltip));
    previousURLs_ = previous->revealURLs;
    // The label exists only if the shape had the note, so the value read here is present.
    if (previousAgain_) showText(previousAgain_, qText(*previous->againNote));
  }
}

// The key is the text together with the stale flag, because the flag decides the line's
// identifier: the same text with another flag still needs a new line. With an unchanged key,
// including none before and none now, it returns without touching a widget.
void DezuzaExportSheet::followWarning() {
  const auto warning = model_->warning();
  const bool stale = model_->staleCaptionEdits() >= 1;
  std::optional<std::pair<std::string, bool>> wanted;
  if (warning) wanted.emplace(*warning, stale);
  if (wanted == shownWarning_) return;
  shownWarning_ = wanted;
  if (warningLine_) {
    // deleteLater() waits for the event loop, so without hiding it the old line would still take
    // up space beside the new one.
    warningLine_->hide();
    warningLine_->deleteLater();
    warningLine_ = nullptr;
  }
  if (!warning) return;
  warningLine_ = new QWidget(confirmation_);
  auto* layout = new QVBoxLayout(warningLine_);
  layout->setContentsMargins(0, 0, 0, 0);
  dezuzaSymbolLine(warningLine_, layout, SymbolName("exclamationmark.triangle"), qText(*warning),
                   textStyle(TextStyle::caption), {ThemeColor::warning},
                   stale ? QStringLiteral("dezuza.exportSheet.staleCaptionEdits")
                         : QStringLiteral("dezuza.exportSheet.noDestination"));
  warningHolder_->addWidget(warningLine_);
}

// Safe to repeat: each part compares with what is shown or sets a plain state, and the larger
// pieces are built once.
void DezuzaExportSheet::refresh() {
  if (const auto& recovery = model_->recovery()) {
    // The recovery view is created once and then follows its own model, so later calls simply
    // return. The confirmation isn't updated any more from here on, and nothing in this function
    // brings it back.
    if (!recovery_) {
      confirmation_->hide();
      recovery_ = new DezuzaExportRecordingRecoveryView(
          recovery, [this] { reject(); }, this);
      layout()->addWidget(recovery_);
      recovery_->show();
    }
    return;
  }

  const auto& title = model_->moment().displayTitle;
  showText(clipTitle_, qText(model_->titleText()));
  // The font and colour are set again only when a title appears or disappears. The height cap is
  // computed from the new font: three lines of 20 plus 2 gives 62.
  if (clipTitleMissing_ != !title) {
    clipTitleMissing_ = !title;
    QFont titleFont = DezuzaTheme::font(textStyle(TextStyle::headline));
    titleFont.setItalic(!title);
    clipTitle_->setFont(titleFont);
    DezuzaTheme::bindTextColor(clipTitle_, {title ? ThemeColor::primaryLabel : ThemeColor::secondaryLabel});
    clipTitle_->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 3 + 2);
  }
  const auto recut = model_->recutNote();
  showText(recutNote_, qText(recut.value_or("")));
  recutNote_->setVisible(recut.has_value());

  followSummary();
  followWarning();

  // Without an error the old text stays in the label, but the panel around it is hidden. The retry
  // note sits inside that panel, so it can be seen only while there is an error.
  const auto& error = model_->errorMessage();
  failurePanel_->setVisible(error.has_value());
  if (error) showText(failureText_, qText(*error), true);
  const auto note = model_->retryNote();
  showText(retryNote_, qText(note.value_or("")));
  retryNote_->setVisible(note.has_value());

  const auto& result = model_->result();
  resultPanel_->setVisible(result.has_value());
  // The panel's contents are built from the first result and kept; later refreshes only show or
  // hide the panel.
  if (result && !resultBuilt_) {
    resultBuilt_ = true;
    auto* row = new QHBoxLayout();
    auto* exported = new QWidget(resultPanel_);
    auto* exportedLayout = new QVBoxLayout(exported);
    exportedLayout->setContentsMargins(0, 0, 0, 0);
    dezuzaSymbolLine(exported, exportedLayout, SymbolName("checkmark.circle.fill"), QStringLiteral("Exported"),
                     textStyle(TextStyle::callout, FontWeight::semibold), {ThemeColor::green});
    resultLayout_->addWidget(exported);
    // The actions under it: with their symbols they are wider than the panel beside it.
    auto* share = new DezuzaShareButton({result->mediaURL}, resultPanel_);
    dezuzaIdentify(share, QStringLiteral("dezuza.exportSheet.share"), share->text());
    row->addWidget(share);
    auto* post = new DezuzaPostMenu(result->mediaURL, model_->moment().displayTitle, resultPanel_);
    dezuzaIdentify(post, QStringLiteral("dezuza.exportSheet.post"), post->text());
    // Keeps the menu button at its natural size, leaving spare width to the stretch at the end of
    // the row.
    post->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(post);
    auto* reveal =
        smallButton(QStringLiteral("Show in File Manager"), QStringLiteral("dezuza.exportSheet.reveal"), resultPanel_);
    reveal->setSymbol(SymbolName("folder"));
    // The list is copied into the click handler, so the button doesn't depend on a reference into
    // the model.
    const auto urls = result->outputURLs();
    connect(reveal, &QPushButton::clicked, this, [urls] { DezuzaFinder::reveal(urls); });
    row->addWidget(reveal);
    row->addStretch(1);
    resultLayout_->addLayout(row);
    auto* media = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::primaryLabel}, resultPanel_);
    dezuzaSelectable(media, qText(model_->resultMediaName().value_or("")));
    dezuzaIdentify(media, QStringLiteral("dezuza.exportSheet.mediaName"), media->text());
    resultLayout_->addWidget(media);
    resultLayout_->addWidget(dezuzaSheetLabel(qText(model_->resultCompanions().value_or("")),
                                              textStyle(TextStyle::caption2), {ThemeColor::secondaryLabel},
                                              resultPanel_));
  }

  progressLine_->setVisible(model_->isExporting());
  // Set on each refresh, also while hidden, so an empty tracker value puts the line back to its
  // indeterminate state before the next export shows it.
  progressLine_->setProgress(model_->progress()->current.get());

  // Title and accessible name change together, and only when the model's wording differs from what
  // the button shows. The button below works the same way.
  if (const QString closeTitle = qText(model_->closeTitle()); close_->text() != closeTitle) {
    close_->setText(closeTitle);
    dezuzaIdentify(close_, QStringLiteral("dezuza.exportSheet.cancel"), closeTitle);
  }
  if (const QString actionTitle = qText(model_->actionTitle()); action_->text() != actionTitle) {
    action_->setText(actionTitle);
    dezuzaIdentify(action_, QStringLiteral("dezuza.exportSheet.export"), actionTitle);
  }
  action_->setEnabled(model_->actionEnabled());
}

}  // namespace dedava::dezuza
