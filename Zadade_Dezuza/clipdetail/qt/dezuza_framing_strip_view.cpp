// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/qt/dezuza_framing_strip_view.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_chip.h"
#include "look/qt/dezuza_clamped_label.h"
#include "look/qt/dezuza_theme.h"
#include "look/symbol_name.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// A string_view need not end in a null character, so its length is passed along; the QString holds
// its own copy.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

DezuzaButtonStyle quiet() { return {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}; }

// Makes a chip widget from the model's chip. The tint stays empty unless the chip is a warning,
// and a chip without help gets no tooltip.
DezuzaChip* chipOf(const DezuzaFramingStrip::Chip& chip, QWidget* parent) {
  std::optional<ColorRef> tint;
  if (chip.warning) tint = ColorRef{ThemeColor::warning};
  auto* made = new DezuzaChip(text(chip.text), SymbolName::known(chip.symbol), tint, parent);
  if (chip.help) made->setToolTip(text(*chip.help));
  return made;
}

}  // namespace

// Builds the chip row and the controls row once. Later changes go through refresh, which shows,
// hides and relabels the same controls; only the chips and the menu's entries are made anew.
DezuzaFramingStripView::DezuzaFramingStripView(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  dezuzaIdentify(this, "dezuza.detail.framingStrip", "Framing");
  // As tall as its two rows: the player takes the spare height.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  chips_ = new QHBoxLayout;
  chips_->setSpacing(6);
  // This stretch stays the last item of the row. It holds the chips to the left, and rebuildChips
  // inserts before it and counts on it being there.
  chips_->addStretch(1);
  column->addLayout(chips_);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  // Selectable: it carries the analysis's failure texts, which a person copies.
  note_ = new DezuzaSelectableClampedLabel(2, this);
  dezuzaIdentify(note_, "dezuza.detail.framingNote");
  note_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QFont small = note_->font();
  // A 13 point font becomes 11.05 points.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  note_->setFont(small);
  DezuzaTheme::bindTextColor(note_, ColorRef{ThemeColor::secondaryLabel});
  controls->addWidget(note_, 1);

  // Keeps the row as tall as a button when no button shows.
  auto* placeholder = new DezuzaButton("Full Frame", quiet(), this);
  placeholder->setFixedWidth(0);
  placeholder->setFocusPolicy(Qt::NoFocus);
  placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy keep = placeholder->sizePolicy();
  // A hidden widget normally gives up its place in the layout. Keeping it, with the width fixed at
  // 0, lets the button's height still count for the row.
  keep.setRetainSizeWhenHidden(true);
  placeholder->setSizePolicy(keep);
  placeholder->hide();
  controls->addWidget(placeholder);
  setMinimumHeight(0);

  retry_ = new DezuzaButton("Retry", quiet(), this);
  retry_->setToolTip(text(DezuzaFramingStrip::retryHelp));
  dezuzaIdentify(retry_, "dezuza.detail.framingRetry", "Retry");
  connect(retry_, &QPushButton::clicked, this, [this] { view_->surface().liveFraming().retryLiveAnalysis(); });
  controls->addWidget(retry_);

  layout_ = new DezuzaButton("Layout", quiet(), this);
  layout_->setToolTip(text(DezuzaFramingStrip::layoutHelp));
  dezuzaIdentify(layout_, "dezuza.detail.framingLayout", "Layout");
  menu_ = new QMenu(layout_);
  layout_->setMenu(menu_);
  // The entries are made when the menu opens, not in refresh, so a redraw during playback does not
  // replace the entries of an open menu. Without content the old entries stay.
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    if (const auto content = view_->surface().framingControls().content()) rebuildMenu(*content);
  });
  controls->addWidget(layout_);

  viewButton_ = new DezuzaButton("Exported Frame Only", quiet(), this);
  dezuzaIdentify(viewButton_, "dezuza.detail.framingView");
  connect(viewButton_, &QPushButton::clicked, this, [this] { view_->surface().framingControls().toggleFramingView(); });
  controls->addWidget(viewButton_);
  column->addLayout(controls);
  // With the buttons fixed, the note, which has the only stretch, takes the width they leave.
  for (auto* button : {retry_, layout_, viewButton_}) button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tokens_ = DezuzaDetailConcern::observeAll({&view_->loaded(), &view_->surface()}, [this] { refresh(); });
  refresh();
}

// Runs on each observed change, and the screen also calls it whenever the playhead moves, so it
// has to stay cheap. Without content the strip hides and keeps its old texts, which the next
// content overwrites.
void DezuzaFramingStripView::refresh() {
  const auto content = view_->surface().framingControls().content();
  setVisible(content.has_value());
  if (!content) return;
  rebuildChips(*content);
  note_->setFullText(text(content->note));
  note_->setToolTip(text(content->note));
  retry_->setVisible(content->showsRetry);
  layout_->setVisible(content->showsLayout);
  // The view button has no flag of its own: it comes and goes with the Layout button.
  viewButton_->setVisible(content->showsLayout);
  layout_->setEnabled(content->layoutEnabled);
  layout_->setSymbol(SymbolName::known(content->layoutSymbol));
  viewButton_->setText(text(content->viewButton.title));
  viewButton_->setSymbol(SymbolName::known(content->viewButton.symbol));
  viewButton_->setToolTip(text(content->viewButton.help));
  // As wide as the wider title, so the button keeps its width across views.
  int widest = 0;
  for (auto view : {DezuzaFramingView::fullFrame, DezuzaFramingView::exportedOnly}) {
    const QString title = text(DezuzaFramingStrip::viewButton(view).title);
    widest = std::max(widest, viewButton_->fontMetrics().horizontalAdvance(title));
  }
  // The hint less the shown title's width is what surrounds the text. With a hint of 130, a shown
  // title of 90 and a widest title of 140, the minimum is 130 - 90 + 140 = 180. Text and symbol
  // are set before this, because the hint depends on them.
  viewButton_->setMinimumWidth(viewButton_->sizeHint().width() -
                               viewButton_->fontMetrics().horizontalAdvance(viewButton_->text()) + widest);
}

void DezuzaFramingStripView::rebuildChips(const DezuzaFramingStrip::Content& content) {
  // Equal chips keep their widgets, so the frequent refreshes during playback neither rebuild the
  // row nor disturb a tooltip. All three parts are compared, as a change in any of them may shift
  // the others.
  if (chipsBuilt_ && shownPreset_ == content.preset && shownState_ == content.state &&
      shownCaptions_ == content.captions) {
    return;
  }
  chipsBuilt_ = true;
  shownPreset_ = content.preset;
  shownState_ = content.state;
  shownCaptions_ = content.captions;
  // Stops at the stretch: with two chips the count is 3, and two items are taken. Deleting a
  // layout item does not delete its widget, so both are deleted.
  while (chips_->count() > 1) {
    QLayoutItem* item = chips_->takeAt(0);
    delete item->widget();
    delete item;
  }
  // The next free place before the stretch. The preset goes to 0; the captions go to 2 after a
  // state chip and to 1 without one.
  int at = 0;
  auto* preset = chipOf(content.preset, this);
  dezuzaIdentify(preset, "dezuza.detail.framingPreset", preset->text());
  chips_->insertWidget(at++, preset);
  if (content.state) {
    auto* state = chipOf(*content.state, this);
    dezuzaIdentify(state, "dezuza.detail.framingState", state->text());
    chips_->insertWidget(at++, state);
  }
  if (content.captions) {
    auto* captions = chipOf(*content.captions, this);
    dezuzaIdentify(captions, "dezuza.detail.framingCaptions", captions->text());
    chips_->insertWidget(at++, captions);
  }
}

// Called just before the menu shows. Without a basis there is nothing for a choice to act on, and
// the menu stays empty.
void DezuzaFramingStripView::rebuildMenu(const DezuzaFramingStrip::Content& content) {
  menu_->clear();
  if (!content.menuBasis) return;
  // The items act on the shot and overrides as they are now, when the menu
  // opens, not as they are when one is chosen.
  const DezuzaFramingStrip::MenuBasis basis = *content.menuBasis;
  for (const DezuzaFramingStrip::MenuSection& section : content.menu) {
    menu_->addSection(text(section.header));
    for (const DezuzaFramingStrip::MenuItem& item : section.items) {
      if (item.isDivider()) {
        menu_->addSeparator();
        continue;
      }
      QAction* action = menu_->addAction(text(item.title));
      action->setCheckable(true);
      action->setChecked(item.checked);
      // Copied for the handler, because the content lives only until the menu has been filled,
      // while an entry is chosen later. A click toggles the entry's own check mark, but the next
      // opening sets the marks from the content again.
      const bool whole = section.whole;
      const auto layout = item.layout;
      connect(action, &QAction::triggered, this,
              [this, basis, whole, layout] { view_->surface().framingControls().choose(basis, whole, layout); });
    }
  }
}

}  // namespace dedava::dezuza
