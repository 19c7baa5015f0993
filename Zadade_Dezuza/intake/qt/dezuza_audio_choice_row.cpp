/*
 * Builds the row's widgets once and afterwards only refills them from the row model. A pick in the
 * combo box goes to the model's pick(), and the model calls refresh() back whenever its values may
 * differ, so the widgets hold no choice of their own. refresh() reads everything anew and hides
 * the parts that have nothing to show.
 */
#include "intake/qt/dezuza_audio_choice_row.h"

#include "intake/qt/intake_labels.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// Wraps long text and takes the width on offer, since summaries and refusals can run over several
// lines.
QLabel* captionLabel(ColorRef color, QWidget* parent) {
  auto* made = new QLabel(parent);
  made->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  made->setWordWrap(true);
  made->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  DezuzaTheme::bindTextColor(made, color);
  return made;
}

}  // namespace

DezuzaAudioChoiceRow::DezuzaAudioChoiceRow(std::shared_ptr<DezuzaModel> model, Uuid videoID, QWidget* parent)
    : QWidget(parent), model_(std::move(model), videoID) {
  setObjectName(QStringLiteral("dezuza.audioChoiceRow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 0, 0, 0);
  layout->setSpacing(3);

  auto* summaryRow = new QWidget(this);
  auto* summaryLayout = new QHBoxLayout(summaryRow);
  summaryLayout->setContentsMargins(0, 0, 0, 0);
  summaryLayout->setSpacing(5);
  summaryLayout->addWidget(new DezuzaSymbolView(SymbolName("waveform"), textStyle(TextStyle::caption),
                                                ColorRef{ThemeColor::secondaryLabel}, summaryRow),
                           0, Qt::AlignTop);
  summary_ = captionLabel(ColorRef{ThemeColor::secondaryLabel}, summaryRow);
  summary_->setObjectName(QStringLiteral("dezuza.audioChoice.summary"));
  summaryLayout->addWidget(summary_, 1);
  layout->addWidget(summaryRow);

  pickerRow_ = new QWidget(this);
  auto* pickerLayout = new QHBoxLayout(pickerRow_);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  pickerLayout->setSpacing(6);
  auto* title = new QLabel(intake::fromView(DezuzaAudioChoiceRowModel::pickerTitle), pickerRow_);
  title->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  pickerLayout->addWidget(title, 0, Qt::AlignVCenter);
  picker_ = new QComboBox(pickerRow_);
  picker_->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker_->setToolTip(intake::fromView(DezuzaAudioChoiceRowModel::pickerHelp));
  dezuzaIdentify(picker_, QStringLiteral("dezuza.audioChoice"),
                 intake::fromView(DezuzaAudioChoiceRowModel::pickerTitle));
  title->setBuddy(picker_);
  pickerLayout->addWidget(picker_, 0, Qt::AlignVCenter);
  busy_ = new QProgressBar(pickerRow_);
  busy_->setObjectName(QStringLiteral("dezuza.audioChoice.busy"));
  // An empty range makes Qt show an endless busy animation instead of a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(48, 6);
  pickerLayout->addWidget(busy_, 0, Qt::AlignVCenter);
  pickerLayout->addStretch();
  layout->addWidget(pickerRow_);

  refusal_ = captionLabel(ColorRef{ThemeColor::warning}, this);
  refusal_->setObjectName(QStringLiteral("dezuza.audioChoice.refusal"));
  layout->addWidget(refusal_);

  // `activated` fires for the user's choices only, not for setCurrentIndex, so refreshing the box
  // cannot start a change. The index is valid for the model because the items are filled in the
  // order of choices().
  connect(picker_, &QComboBox::activated, this, [this](int index) { model_.pick(index); });
  // The callback sits in state owned by model_, a member of this row, so capturing `this` does not
  // outlast the row.
  model_.setChanged([this] { refresh(); });
  // The constructor of the model had no listener to tell yet, so the first fill is done by hand.
  refresh();
}

void DezuzaAudioChoiceRow::refresh() {
  const auto summary = model_.summary();
  // Without a summary the whole row is hidden and the rest is skipped; the children keep their old
  // contents until a later refresh with a summary sets them again.
  setVisible(summary.has_value());
  if (!summary) return;
  dezuzaSelectable(summary_, QString::fromStdString(*summary));

  const bool showsPicker = model_.showsPicker();
  pickerRow_->setVisible(showsPicker);
  if (showsPicker) {
    // Clearing and refilling would otherwise emit currentIndexChanged for steps the user did not
    // take.
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    for (const auto& choice : model_.choices()) picker_->addItem(QString::fromStdString(choice.title));
    // The box already shows the entry just picked, but this puts it back to the model's current
    // one, so a refused pick does not stay on display. With no matching entry, -1 leaves the box
    // blank.
    picker_->setCurrentIndex(model_.currentIndex().value_or(-1));
    picker_->setEnabled(model_.pickerEnabled());
    // The busy bar lies inside the picker row, so it needs no update while that row is hidden.
    busy_->setVisible(model_.isBusy());
  }

  const auto& refusal = model_.refusal();
  refusal_->setVisible(refusal.has_value());
  if (refusal) dezuzaSelectable(refusal_, QString::fromStdString(*refusal));
}

}  // namespace dedava::dezuza
