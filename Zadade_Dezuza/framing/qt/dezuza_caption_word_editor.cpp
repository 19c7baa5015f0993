/*
 * Lets a person correct caption words: a panel shows each word as a chip, and a click on a chip
 * opens a popover that edits that word. All three widgets work on one model, which holds the
 * edits, the draft and the active chip. Input goes into the model, and its publish callback or the
 * popover's changed callback queues a refresh that copies the model's state back into the widgets.
 * An open popover and an active chip belong together: when either goes, the other is closed too.
 */
#include "framing/qt/dezuza_caption_word_editor.h"

#include "framing/qt/dezuza_chip_flow_qt_layout.h"
#include "look/control_look.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dedava::dezuza {

namespace {

using Look = DezuzaCaptionWordEditorModel::Chip::Look;

QString qText(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const std::string& text, TextStyle style, ColorRef color, QWidget* parent) {
  auto* shown = new QLabel(qText(text), parent);
  shown->setFont(DezuzaTheme::font(textStyle(style)));
  DezuzaTheme::bindTextColor(shown, color);
  return shown;
}

}  // namespace

DezuzaCaptionWordChip::DezuzaCaptionWordChip(DezuzaCaptionWordEditorModel::Chip chip, QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName("dezuza.captionEditor.chip");
  setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  setCursor(Qt::PointingHandCursor);
  setChip(std::move(chip));
}

void DezuzaCaptionWordChip::setChip(DezuzaCaptionWordEditorModel::Chip chip) {
  // Only the text and the look, through the strike-out font, affect the size, so other changes
  // repaint without a new layout. The empty-text test makes the first call count as a resize even
  // if the chip equals a default one.
  const bool resized = chip.text != chip_.text || chip.look != chip_.look || text().isEmpty();
  chip_ = std::move(chip);
  setText(qText(chip_.text));
  setAccessibleName(qText(chip_.text));
  setAccessibleDescription(qText(chip_.accessibilityValue));
  setToolTip(qText(chip_.tooltip));
  if (resized) updateGeometry();
  update();
}

// Measuring, shortening and painting all take the font from here, so the strike-out is part of
// every width.
QFont DezuzaCaptionWordChip::drawnFont() const {
  QFont drawn = font();
  drawn.setStrikeOut(chip_.look == Look::dropped);
  return drawn;
}

QSize DezuzaCaptionWordChip::sizeHint() const {
  // Measured as the paint below lays the text out on this widget, rounded up.
  const QFontMetricsF metrics(drawnFont(), this);
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * horizontalPadding,
               static_cast<int>(std::ceil(metrics.height())) + 2 * verticalPadding);
}

QString DezuzaCaptionWordChip::shownText() const {
  // Shortened in the middle only when the row is narrower than the word.
  const QFontMetricsF metrics(drawnFont(), this);
  const int inside = width() - 2 * horizontalPadding;
  // Rounded up as in sizeHint, so a chip at its preferred width shows the whole word: an advance
  // of 41.3 asks for 42 inside the padding and passes this test at 42.
  if (std::ceil(metrics.horizontalAdvance(text())) <= inside) return text();
  return metrics.elidedText(text(), Qt::ElideMiddle, inside);
}

void DezuzaCaptionWordChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel, 0.1});
  QColor ink = DezuzaTheme::color(ThemeColor::primaryLabel);
  if (chip_.look == Look::replaced) {
    fill = DezuzaTheme::color(ColorRef{ThemeColor::accent, 0.14});
    ink = DezuzaTheme::accent();
  } else if (chip_.look == Look::dropped) {
    fill = DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel, 0.06});
    ink = DezuzaTheme::color(ThemeColor::secondaryLabel);
  }
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 5, 5);
  painter.fillPath(shape, fill);
  painter.setFont(drawnFont());
  painter.setPen(ink);
  const QRect inside = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
  painter.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

// The model must already have its active chip, because the original word, the draft and the
// visibility of the Drop and Reset buttons are read here once. For that reason a popover serves
// one chip and is made anew for the next. It has no parent widget, so whoever creates it owns it.
DezuzaCaptionWordPopover::DezuzaCaptionWordPopover(DezuzaCaptionWordEditorModel& model, std::function<void()> changed)
    : QFrame(nullptr, Qt::Popup), model_(model), changed_(std::move(changed)) {
  setObjectName("dezuza.captionEditor.popover");
  setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  column->addWidget(label("Was: \u201C" + model_.activeOriginal() + "\u201D", TextStyle::caption,
                          ColorRef{ThemeColor::secondaryLabel, 1}, this));
  field_ = new QLineEdit(qText(model_.draftText()), this);
  field_->setObjectName("dezuza.captionEditor.field");
  field_->setPlaceholderText("Caption word");
  field_->setFixedWidth(180);
  column->addWidget(field_);
  refusal_ = label("", TextStyle::caption2, ColorRef{ThemeColor::warning, 1}, this);
  refusal_->setObjectName("dezuza.captionEditor.refusal");
  refusal_->setFixedWidth(180);
  refusal_->setWordWrap(true);
  column->addWidget(refusal_);
  auto* buttons = new QHBoxLayout();
  drop_ = new QPushButton("Drop Word", this);
  reset_ = new QPushButton("Reset", this);
  apply_ = new QPushButton("Apply", this);
  apply_->setDefault(true);
  drop_->setVisible(!model_.activeIsDropped());
  reset_->setVisible(model_.activeHasEdit());
  buttons->addWidget(drop_);
  buttons->addWidget(reset_);
  buttons->addStretch();
  buttons->addWidget(apply_);
  column->addLayout(buttons);

  // A step runs with acting_ set, so the hide it may cause is not taken for a
  // click elsewhere. (A plain lambda, not a member-function pointer: GCC's
  // null-pointer check misfires on the pointer called through an inlined slot.)
  auto act = [this](auto step) {
    acting_ = true;
    step(model_);
    acting_ = false;
    // While the chip is still active after the step, the popover stays open and nothing is
    // reported.
    if (!model_.activeChip()) changed_();
  };
  // textEdited fires for typing only, not for text set from code, so each call here is a change
  // the person made to the draft.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setDraftText(text.toStdString());
    showRefusal();
  });
  connect(field_, &QLineEdit::returnPressed, this, [act] { act([](DezuzaCaptionWordEditorModel& m) { m.apply(); }); });
  connect(apply_, &QPushButton::clicked, this, [act] { act([](DezuzaCaptionWordEditorModel& m) { m.apply(); }); });
  connect(drop_, &QPushButton::clicked, this, [act] { act([](DezuzaCaptionWordEditorModel& m) { m.dropWord(); }); });
  connect(reset_, &QPushButton::clicked, this, [act] { act([](DezuzaCaptionWordEditorModel& m) { m.resetWord(); }); });
  showRefusal();
}

// The message and the Apply button follow the same answer from the model: with a refusal the text
// shows and Apply is disabled, without one the label is hidden and takes no room. It runs when the
// popover is made, after each keystroke, and when the editor switches caption burning.
void DezuzaCaptionWordPopover::showRefusal() {
  auto refusal = model_.refusal();
  refusal_->setText(qText(refusal.value_or("")));
  refusal_->setVisible(refusal.has_value());
  apply_->setEnabled(!refusal);
}

// Any hide ends up here, so the condition tells them apart. If the model dropped the chip first,
// there is nothing left to close; if the chip is still active and no step is running, the model is
// told to close it. The changed callback only queues a refresh, so the popover is not touched
// again inside its own event.
void DezuzaCaptionWordPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Closed by a click elsewhere: the popover goes, the draft stays.
  if (!acting_ && model_.activeChip()) {
    model_.closePopover();
    changed_();
  }
}

DezuzaCaptionWordEditor::DezuzaCaptionWordEditor(Transcript transcript, double rangeStart, double rangeEnd,
                                                 bool burnsCaptions, DezuzaCaptionWordEditorModel::Publish publish,
                                                 QWidget* parent)
    : QWidget(parent),
      model_(std::move(transcript), rangeStart, rangeEnd, burnsCaptions,
             [this, publish = std::move(publish)](const std::vector<DezuzaCaptionWordEdit>& list) {
               // The list is stored before the host hears of it, so a host that answers at once
               // through setStoredEdits has its own list kept as the last one.
               stored_ = list;
               if (publish) publish(list);
               scheduleRefresh();
             }) {
  setObjectName("dezuza.captionEditor.words");
  // The panel's widgets must exist before the first refresh, which fills them.
  buildPanel();
  refresh();
}

DezuzaCaptionWordEditor::~DezuzaCaptionWordEditor() = default;

// A closed popover stays allocated until the next chip is opened, so visibility, not the pointer,
// decides whether there is one.
DezuzaCaptionWordPopover* DezuzaCaptionWordEditor::popover() const {
  return popover_ && popover_->isVisible() ? popover_.get() : nullptr;
}

void DezuzaCaptionWordEditor::setStoredEdits(const std::vector<DezuzaCaptionWordEdit>& stored) {
  stored_ = stored;
  model_.seed(stored);
  refresh();
}

// The model takes the stored list again along with the new range; this is why the editor keeps
// stored_ up to date from both the host and the publish callback.
void DezuzaCaptionWordEditor::setRange(double rangeStart, double rangeEnd) {
  model_.setRange(rangeStart, rangeEnd, stored_);
  refresh();
}

void DezuzaCaptionWordEditor::setBurnsCaptions(bool burnsCaptions) {
  if (burnsCaptions == model_.burnsCaptions()) return;
  model_.setBurnsCaptions(burnsCaptions);
  // An open popover would otherwise go on showing the refusal worked out for the former setting
  // until the next keystroke.
  if (popover_) popover_->showRefusal();
  refresh();
}

// The refresh waits for the event loop because the change often comes from a chip or popover that
// is still inside its own handler, and a refresh may hide or delete it. Several changes in a row
// queue several refreshes; the later ones find little to do. With this editor as context, a
// pending call is dropped if the editor is destroyed first.
void DezuzaCaptionWordEditor::scheduleRefresh() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!model_.activeChip() && popover_ && popover_->isVisible()) popover_->hide();
        refresh();
      },
      Qt::QueuedConnection);
}

// The order matters. Hiding the old popover makes its hideEvent close the old chip in the model,
// so it must come before the model opens the new one, or the new chip would be closed instead. The
// new popover is built last because its constructor reads the active chip.
void DezuzaCaptionWordEditor::openChip(std::size_t row, std::size_t wordIndex, QWidget* chip) {
  if (popover_) {
    popover_->hide();
    // Ownership passes to the event loop, which deletes the old popover once the handlers now
    // running have returned.
    popover_.release()->deleteLater();
  }
  model_.openChip(model_.rows()[row], wordIndex);
  popover_ = std::make_unique<DezuzaCaptionWordPopover>(model_, [this] { scheduleRefresh(); });
  // Above the chip, pointing down at it (under it when the screen has no
  // room above), as high as its refusal needs.
  DezuzaScreenFit::keep(popover_.get(),
                        {[anchor = QPointer<QWidget>(chip), last = DezuzaScreenFit::onScreen(chip)]() mutable {
                           // A rebuild of the words may delete the chip while the popover is open;
                           // its last known place on the screen then goes on serving as the
                           // anchor.
                           if (anchor) last = DezuzaScreenFit::onScreen(anchor);
                           return last;
                         },
                         PopoverSide::above});
  popover_->show();
  popover_->field()->setFocus();
}

// The panel's parts, each shown or hidden and filled by refresh().
void DezuzaCaptionWordEditor::buildPanel() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const ColorRef secondary{ThemeColor::secondaryLabel, 1};

  help_ = label("", TextStyle::caption2, secondary, this);
  help_->setObjectName("dezuza.captionEditor.help");
  help_->setWordWrap(true);
  column->addWidget(help_);

  none_ = label(DezuzaCaptionWordEditorModel::noWordsText, TextStyle::caption, secondary, this);
  none_->setAlignment(Qt::AlignCenter);
  none_->setContentsMargins(0, 18, 0, 18);
  column->addWidget(none_);

  scroll_ = new QScrollArea(this);
  scroll_->setMinimumHeight(150);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* words = new QWidget(scroll_);
  rowsColumn_ = new QVBoxLayout(words);
  rowsColumn_->setContentsMargins(0, 3, 0, 3);
  rowsColumn_->setSpacing(10);
  // The stretch stays last because segments are inserted by index before it; it pushes a short
  // list to the top.
  rowsColumn_->addStretch();
  scroll_->setWidget(words);
  column->addWidget(scroll_);

  footer_ = new QWidget(this);
  auto* footerRow = new QHBoxLayout(footer_);
  footerRow->setContentsMargins(0, 0, 0, 0);
  footerCount_ = label("", TextStyle::caption2, secondary, footer_);
  footerCount_->setObjectName("dezuza.captionEditor.footer");
  footerRow->addWidget(footerCount_);
  footerRow->addStretch();
  auto* resetAll = new QPushButton("Reset All", footer_);
  resetAll->setToolTip("Restore every caption word");
  connect(resetAll, &QPushButton::clicked, this, [this] { model_.resetAll(); });
  footerRow->addWidget(resetAll);
  column->addWidget(footer_);
}

// The warning and the review list of corrections that no longer match; made
// when there are some, gone when there are none.
void DezuzaCaptionWordEditor::buildUnmatched() {
  unmatched_ = new QWidget(this);
  auto* unmatchedColumn = new QVBoxLayout(unmatched_);
  unmatchedColumn->setContentsMargins(0, 0, 0, 0);
  unmatchedColumn->setSpacing(8);
  const ColorRef warningInk{ThemeColor::warning, 1};
  auto* warningRow = new QHBoxLayout();
  warningRow->setSpacing(4);
  warningRow->addWidget(new DezuzaSymbolView(SymbolName("exclamationmark.triangle.fill"),
                                             textStyle(TextStyle::caption2), warningInk, unmatched_),
                        0, Qt::AlignTop);
  unmatchedWarning_ = label("", TextStyle::caption2, warningInk, unmatched_);
  unmatchedWarning_->setObjectName("dezuza.captionEditor.unmatchedWarning");
  unmatchedWarning_->setWordWrap(true);
  warningRow->addWidget(unmatchedWarning_, 1);
  unmatchedColumn->addLayout(warningRow);
  auto* disclosure = new QToolButton(unmatched_);
  disclosure->setObjectName("dezuza.captionEditor.unmatched");
  disclosure->setText("Review unmatched corrections");
  disclosure->setFont(DezuzaTheme::font(textStyle(TextStyle::caption2)));
  disclosure->setCheckable(true);
  disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setAutoRaise(true);
  unmatchedColumn->addWidget(disclosure);
  review_ = new QWidget(unmatched_);
  review_->setObjectName("dezuza.captionEditor.unmatchedList");
  reviewLines_ = new QVBoxLayout(review_);
  reviewLines_->setContentsMargins(12, 0, 0, 0);
  auto* discard = new QPushButton("Discard unmatched corrections", review_);
  discard->setToolTip("Removes only the corrections listed here. This can be undone.");
  connect(discard, &QPushButton::clicked, this, [this] { model_.discardUnmatched(); });
  // Added first, yet it stays below the review lines, because those are inserted from index 0.
  reviewLines_->addWidget(discard, 0, Qt::AlignLeft);
  review_->setVisible(false);
  connect(disclosure, &QToolButton::toggled, review_, [this, disclosure](bool open) {
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    review_->setVisible(open);
  });
  unmatchedColumn->addWidget(review_);
  // Index 1 is the place right under the help text, above the words.
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, unmatched_);
}

// Works from the model's present state alone, not from what changed, so it may run at any time,
// also when nothing did. It needs the panel built, but creates the unmatched part itself when
// required.
void DezuzaCaptionWordEditor::refresh() {
  const QString help = qText(model_.helpText());
  if (help_->text() != help) help_->setText(help);
  refreshUnmatched();
  refreshWords();
  footer_->setVisible(model_.showsFooter());
  const QString count = qText(model_.footerCount());
  if (footerCount_->text() != count) footerCount_->setText(count);
}

// The lines are made anew only when the list changed; the disclosure stays
// as the person left it.
void DezuzaCaptionWordEditor::refreshUnmatched() {
  const auto& unmatched = model_.unmatched();
  if (unmatched.empty()) {
    if (unmatched_) {
      unmatched_->hide();
      unmatched_->deleteLater();
      // The labels are deleted with their parent, so the list of them is emptied as well. A null
      // pointer here makes the next unmatched correction build the part again, with its disclosure
      // closed; buildUnmatched then sets the other pointers into it before they are used.
      unmatched_ = nullptr;
      reviewLabels_.clear();
    }
    return;
  }
  if (!unmatched_) buildUnmatched();
  const QString warning = qText(DezuzaCaptionWordEditorModel::unmatchedWarning(unmatched.size()));
  if (unmatchedWarning_->text() != warning) unmatchedWarning_->setText(warning);
  QStringList lines;
  for (const DezuzaCaptionWordEdit& edit : unmatched) lines << qText(DezuzaCaptionWordEditorModel::unmatchedLine(edit));
  QStringList shown;
  for (const QLabel* line : reviewLabels_) shown << line->text();
  // The labels on show serve as the record of the previous list, so no separate copy has to be
  // kept in step.
  if (lines == shown) return;
  for (QLabel* line : reviewLabels_) {
    // deleteLater leaves the label alive until the event loop runs, so it is hidden now; otherwise
    // old and new lines would show together for a moment.
    line->hide();
    line->deleteLater();
  }
  reviewLabels_.clear();
  int at = 0;
  for (const QString& text : lines) {
    QLabel* line = label("", TextStyle::caption2, ColorRef{ThemeColor::secondaryLabel, 1}, review_);
    dezuzaSelectable(line, text);
    line->setWordWrap(true);
    reviewLines_->insertWidget(at++, line);
    reviewLabels_.push_back(line);
  }
}

// Chips follow their words in place; the segments are made anew only when
// the trim's words change, in the same list, so it keeps its scroll position.
void DezuzaCaptionWordEditor::refreshWords() {
  const auto& rows = model_.rows();
  none_->setVisible(rows.empty());
  scroll_->setVisible(!rows.empty());
  // The shape holds segment ids and word indices but no text or look. Replacing or dropping a word
  // therefore leaves it equal, and the existing chips are updated in place.
  std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> shape;
  for (const auto& row : rows) shape.emplace_back(row.segment.id, row.wordIndices);
  if (shape != wordsShape_) {
    for (Segment& segment : segments_) {
      segment.shown->hide();
      segment.shown->deleteLater();
    }
    segments_.clear();
    QWidget* words = scroll_->widget();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      Segment segment;
      segment.shown = new QWidget(words);
      auto* segmentColumn = new QVBoxLayout(segment.shown);
      segmentColumn->setContentsMargins(0, 0, 0, 0);
      segmentColumn->setSpacing(3);
      segment.span = label("", TextStyle::caption2, ColorRef{ThemeColor::tertiaryLabel, 1}, segment.shown);
      segmentColumn->addWidget(segment.span);
      auto* chips = new QWidget(segment.shown);
      chips->setObjectName("dezuza.captionEditor.chips");
      auto* flow = new DezuzaChipFlowQtLayout(4, chips);
      for (std::size_t index : rows[r].wordIndices) {
        auto* chip = new DezuzaCaptionWordChip(model_.chip(rows[r], index), chips);
        // The captured row and index stay right because a chip is kept only while the shape it was
        // made from holds.
        connect(chip, &QAbstractButton::clicked, this, [this, r, index, chip] { openChip(r, index, chip); });
        flow->addWidget(chip);
        segment.chips.push_back(chip);
      }
      segmentColumn->addWidget(chips);
      // Inserting at r puts the new segments in front of the old ones that still wait for
      // deletion, and in front of the stretch.
      rowsColumn_->insertWidget(static_cast<int>(r), segment.shown);
      segments_.push_back(segment);
    }
    wordsShape_ = std::move(shape);
  }
  // Runs after a rebuild as well as without one. By now segments_ and their chips match the rows
  // and their words one to one, which makes the indexing by r and i valid.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const QString span = qText(DezuzaCaptionWordEditorModel::wordSpanLabel(rows[r]));
    if (segments_[r].span->text() != span) segments_[r].span->setText(span);
    for (std::size_t i = 0; i < rows[r].wordIndices.size(); ++i) {
      segments_[r].chips[i]->setChip(model_.chip(rows[r], rows[r].wordIndices[i]));
    }
  }
}

}  // namespace dedava::dezuza
