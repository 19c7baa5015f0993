#include "framing/qt/dezuza_caption_word_editor.h"

#include "framing/qt/dezuza_chip_flow_qt_layout.h"
#include "look/control_look.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dezuza {

using dedava::DezuzaCaptionWordEdit;
using dedava::Transcript;

namespace {

using Look = DezuzaCaptionWordEditorModel::Chip::Look;

QString qText(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const std::string& text, TextStyle style, ColorRef color, QWidget* parent) {
  auto* shown = new QLabel(qText(text), parent);
  shown->setFont(DezuzaTheme::font(dezuza::textStyle(style)));
  DezuzaTheme::bindTextColor(shown, color);
  return shown;
}

}  // namespace

DezuzaCaptionWordChip::DezuzaCaptionWordChip(DezuzaCaptionWordEditorModel::Chip chip, QWidget* parent)
    : QAbstractButton(parent), chip_(std::move(chip)) {
  setObjectName("dezuza.captionEditor.chip");
  setFont(DezuzaTheme::font(dezuza::textStyle(TextStyle::caption)));
  setText(qText(chip_.text));
  setAccessibleName(qText(chip_.text));
  setAccessibleDescription(qText(chip_.accessibilityValue));
  setToolTip(qText(chip_.tooltip));
  setCursor(Qt::PointingHandCursor);
}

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
    if (!model_.activeChip()) changed_();
  };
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

void DezuzaCaptionWordPopover::showRefusal() {
  auto refusal = model_.refusal();
  refusal_->setText(qText(refusal.value_or("")));
  refusal_->setVisible(refusal.has_value());
  apply_->setEnabled(!refusal);
}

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
               stored_ = list;
               if (publish) publish(list);
               scheduleRebuild();
             }),
      layout_(new QVBoxLayout(this)) {
  setObjectName("dezuza.captionEditor.words");
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

DezuzaCaptionWordEditor::~DezuzaCaptionWordEditor() = default;

DezuzaCaptionWordPopover* DezuzaCaptionWordEditor::popover() const {
  return popover_ && popover_->isVisible() ? popover_.get() : nullptr;
}

void DezuzaCaptionWordEditor::setStoredEdits(const std::vector<DezuzaCaptionWordEdit>& stored) {
  stored_ = stored;
  model_.seed(stored);
  rebuild();
}

void DezuzaCaptionWordEditor::setRange(double rangeStart, double rangeEnd) {
  model_.setRange(rangeStart, rangeEnd, stored_);
  rebuild();
}

void DezuzaCaptionWordEditor::setBurnsCaptions(bool burnsCaptions) {
  if (burnsCaptions == model_.burnsCaptions()) return;
  model_.setBurnsCaptions(burnsCaptions);
  if (popover_) popover_->showRefusal();
  rebuild();
}

void DezuzaCaptionWordEditor::scheduleRebuild() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!model_.activeChip() && popover_ && popover_->isVisible()) popover_->hide();
        rebuild();
      },
      Qt::QueuedConnection);
}

void DezuzaCaptionWordEditor::openChip(std::size_t row, std::size_t wordIndex, QWidget* chip) {
  if (popover_) {
    popover_->hide();
    popover_.release()->deleteLater();
  }
  model_.openChip(model_.rows()[row], wordIndex);
  popover_ = std::make_unique<DezuzaCaptionWordPopover>(model_, [this] { scheduleRebuild(); });
  popover_->adjustSize();
  // Above the chip, pointing down at it.
  popover_->move(chip->mapToGlobal(QPoint(0, -popover_->height())));
  popover_->show();
  popover_->field()->setFocus();
}

void DezuzaCaptionWordEditor::rebuild() {
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const ColorRef secondary{ThemeColor::secondaryLabel, 1};

  QLabel* help = label(model_.helpText(), TextStyle::caption2, secondary, content_);
  help->setObjectName("dezuza.captionEditor.help");
  help->setWordWrap(true);
  column->addWidget(help);

  const auto& unmatched = model_.unmatched();
  if (!unmatched.empty()) {
    const ColorRef warningInk{ThemeColor::warning, 1};
    auto* warningRow = new QHBoxLayout();
    warningRow->setSpacing(4);
    warningRow->addWidget(new dezuza::DezuzaSymbolView(dezuza::SymbolName("exclamationmark.triangle.fill"),
                                                       dezuza::textStyle(TextStyle::caption2), warningInk, content_),
                          0, Qt::AlignTop);
    QLabel* warning = label(DezuzaCaptionWordEditorModel::unmatchedWarning(unmatched.size()), TextStyle::caption2,
                            warningInk, content_);
    warning->setObjectName("dezuza.captionEditor.unmatchedWarning");
    warning->setWordWrap(true);
    warningRow->addWidget(warning, 1);
    column->addLayout(warningRow);
    auto* disclosure = new QToolButton(content_);
    disclosure->setObjectName("dezuza.captionEditor.unmatched");
    disclosure->setText("Review unmatched corrections");
    disclosure->setFont(DezuzaTheme::font(dezuza::textStyle(TextStyle::caption2)));
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setAutoRaise(true);
    column->addWidget(disclosure);
    auto* review = new QWidget(content_);
    review->setObjectName("dezuza.captionEditor.unmatchedList");
    auto* lines = new QVBoxLayout(review);
    lines->setContentsMargins(12, 0, 0, 0);
    for (const DezuzaCaptionWordEdit& edit : unmatched) {
      QLabel* line = label("", TextStyle::caption2, secondary, review);
      dezuza::dezuzaSelectable(line, qText(DezuzaCaptionWordEditorModel::unmatchedLine(edit)));
      line->setWordWrap(true);
      lines->addWidget(line);
    }
    auto* discard = new QPushButton("Discard unmatched corrections", review);
    discard->setToolTip("Removes only the corrections listed here. This can be undone.");
    connect(discard, &QPushButton::clicked, this, [this] { model_.discardUnmatched(); });
    lines->addWidget(discard, 0, Qt::AlignLeft);
    review->setVisible(false);
    connect(disclosure, &QToolButton::toggled, review, [disclosure, review](bool open) {
      disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      review->setVisible(open);
    });
    column->addWidget(review);
  }

  const auto& rows = model_.rows();
  if (rows.empty()) {
    QLabel* none = label(DezuzaCaptionWordEditorModel::noWordsText, TextStyle::caption, secondary, content_);
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(0, 18, 0, 18);
    column->addWidget(none);
  } else {
    auto* scroll = new QScrollArea(content_);
    scroll->setMinimumHeight(150);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* words = new QWidget(scroll);
    auto* rowsColumn = new QVBoxLayout(words);
    rowsColumn->setContentsMargins(0, 3, 0, 3);
    rowsColumn->setSpacing(10);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      auto* segment = new QWidget(words);
      auto* segmentColumn = new QVBoxLayout(segment);
      segmentColumn->setContentsMargins(0, 0, 0, 0);
      segmentColumn->setSpacing(3);
      QLabel* span = label(DezuzaCaptionWordEditorModel::wordSpanLabel(rows[r]), TextStyle::caption2,
                           ColorRef{ThemeColor::tertiaryLabel, 1}, segment);
      segmentColumn->addWidget(span);
      auto* chips = new QWidget(segment);
      chips->setObjectName("dezuza.captionEditor.chips");
      auto* flow = new DezuzaChipFlowQtLayout(4, chips);
      for (std::size_t index : rows[r].wordIndices) {
        auto* chip = new DezuzaCaptionWordChip(model_.chip(rows[r], index), chips);
        connect(chip, &QAbstractButton::clicked, this, [this, r, index, chip] { openChip(r, index, chip); });
        flow->addWidget(chip);
      }
      segmentColumn->addWidget(chips);
      rowsColumn->addWidget(segment);
    }
    rowsColumn->addStretch();
    scroll->setWidget(words);
    column->addWidget(scroll);
  }

  if (model_.showsFooter()) {
    auto* footer = new QHBoxLayout();
    QLabel* count = label(model_.footerCount(), TextStyle::caption2, secondary, content_);
    count->setObjectName("dezuza.captionEditor.footer");
    footer->addWidget(count);
    footer->addStretch();
    auto* resetAll = new QPushButton("Reset All", content_);
    resetAll->setToolTip("Restore every caption word");
    connect(resetAll, &QPushButton::clicked, this, [this] { model_.resetAll(); });
    footer->addWidget(resetAll);
    column->addLayout(footer);
  }
  layout_->addWidget(content_);
}

}  // namespace dezuza
