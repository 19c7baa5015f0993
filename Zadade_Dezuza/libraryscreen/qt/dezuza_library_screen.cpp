/*
 * Lays out the session library and keeps its widgets in step with the screen model. The controls
 * only call the model; a change of the model's revision then runs refresh, which reads the state
 * anew and brings the header, the problem line, the empty panel, the sections and the delete
 * confirmation up to date. Card cells are kept by entry id and section blocks by section id, so a
 * refresh reuses them, and shownSections_ remembers the arrangement last built to tell whether
 * cards have to move. Showing and hiding the screen call the model's appear and disappear.
 */
#include "libraryscreen/qt/dezuza_library_screen.h"

#include "libraryscreen/dezuza_library_grid.h"
#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_focus_ring.h"
#include "look/qt/dezuza_search_field.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QActionGroup>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace dedava::dezuza {

namespace {

QString screenText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* makeLabel(const QString& text, FontSpec font, ColorRef ink, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(DezuzaTheme::font(font));
  DezuzaTheme::bindTextColor(label, ink);
  return label;
}

constexpr FontSpec chipFont{12.5, FontWeight::medium};
constexpr FontSpec chipSelectedFont{12.5, FontWeight::semibold};
constexpr FontSpec chipCountFont{11.5, FontWeight::regular};
constexpr int chipHeight = 28;
constexpr int chipPadding = 11;
constexpr int chipSpacing = 6;

}  // namespace

// ---- filter chip -------------------------------------------------------------------

DezuzaLibraryFilterChip::DezuzaLibraryFilterChip(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setProperty(DezuzaFocusRing::radiusProperty, chipHeight / 2.0);  // a capsule
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DezuzaLibraryFilterChip::setChip(const DezuzaLibraryScreenModel::Chip& chip) {
  // An empty text means the button has not been filled yet; without that test a first chip equal
  // to the default one would be skipped and stay blank.
  if (chip == chip_ && !text().isEmpty()) return;
  chip_ = chip;
  setText(QString::fromStdString(chip.title));
  setAccessibleName(QString::fromStdString(chip.accessibilityLabel));
  // Must come before setChecked, which Qt ignores on a button that is not checkable. The drawing
  // itself goes by chip_.isSelected.
  setCheckable(true);
  setChecked(chip.isSelected);
  // A selected chip is set in a heavier font, so its width can change along with its selection.
  updateGeometry();
  update();
}

QSize DezuzaLibraryFilterChip::sizeHint() const {
  const QFontMetricsF title(DezuzaTheme::font(chip_.isSelected ? chipSelectedFont : chipFont));
  const QFontMetricsF count(DezuzaTheme::font(chipCountFont));
  // Has to match the positions used in paintEvent. A title 50 wide and a count 12 wide give 22 +
  // 50 + 6 + 12 = 90.
  const double width = 2 * chipPadding + title.horizontalAdvance(text()) + chipSpacing +
                       count.horizontalAdvance(QString::number(chip_.count));
  return {static_cast<int>(std::ceil(width)), chipHeight};
}

void DezuzaLibraryFilterChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, chip_.isSelected ? DezuzaTheme::accent() : DezuzaTheme::controlFill());
  const QColor ink = DezuzaTheme::color(chip_.isSelected ? ThemeColor::white : ThemeColor::primaryLabel);
  const QFont titleFont = DezuzaTheme::font(chip_.isSelected ? chipSelectedFont : chipFont);
  painter.setFont(titleFont);
  painter.setPen(ink);
  // Measured with the font just chosen, because the count is placed after the title's real width.
  const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(text());
  painter.drawText(QRectF(chipPadding, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  QColor faded = ink;
  // The count takes the title's ink at 65 % opacity, so it suits both the selected and the plain
  // fill.
  faded.setAlphaF(0.65f);
  painter.setPen(faded);
  painter.setFont(DezuzaTheme::font(chipCountFont));
  // The rectangle runs past the right edge, which does no harm: the text is left-aligned and the
  // widget clips its drawing.
  painter.drawText(QRectF(chipPadding + titleWidth + chipSpacing, 0, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(chip_.count));
}

// ---- grid --------------------------------------------------------------------------

DezuzaLibraryGridView::DezuzaLibraryGridView(QWidget* parent) : QWidget(parent) {
  // Vertically fixed together with height for width, so the grid gets the height its rows need and
  // no spare room.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Takes the cells in display order and adopts those that live elsewhere. Cells missing from the
// new list are neither hidden nor deleted here; the screen moves or deletes them.
void DezuzaLibraryGridView::setCells(const std::vector<QWidget*>& cells) {
  cells_ = cells;
  for (QWidget* cell : cells_) {
    // A card already in this grid is left alone, which keeps its focus. setParent hides a card
    // that does move, hence the show that follows.
    if (cell->parentWidget() != this) cell->setParent(this);
    if (cell->isHidden()) cell->show();
  }
  updateGeometry();
  // Placed at once, because with an unchanged width no resize event would come to do it.
  place(width(), true);
}

// Lays the cells out row by row, each row as high as its highest card; returns
// the height, which keeps one row spacing below the last row so that a hovered
// card's shadow is drawn whole rather than cut at the grid's edge.
int DezuzaLibraryGridView::place(int width, bool move) const {
  // With move false this only measures, which lets the const heightForWidth share the arithmetic
  // with the real layout. The column count must be at least 1, as it is the step of the loop
  // below.
  const DezuzaLibraryGrid::Columns columns = DezuzaLibraryGrid::columns(width);
  const int cellWidth = static_cast<int>(std::floor(columns.width));
  // The step is rounded down as a whole, so columns start on whole pixels. Were the column width
  // 250.6 and the spacing 20, the cells would be 250 wide and start at 0, 270 and 540.
  const int step = static_cast<int>(std::floor(columns.width + DezuzaLibraryGrid::spacing));
  int y = 0;
  for (std::size_t first = 0; first < cells_.size(); first += static_cast<std::size_t>(columns.count)) {
    int rowHeight = 0;
    // Seven cells in three columns make rows starting at 0, 3 and 6, and the end of the last row
    // is cut to 7.
    const std::size_t end = std::min(cells_.size(), first + static_cast<std::size_t>(columns.count));
    for (std::size_t index = first; index < end; ++index) {
      rowHeight = std::max(rowHeight, cells_[index]->heightForWidth(cellWidth));
    }
    // A second pass, since the row's height is known only after each of its cells has been
    // measured; shorter cards are stretched to it.
    for (std::size_t index = first; index < end && move; ++index) {
      cells_[index]->setGeometry(static_cast<int>(index - first) * step, y, cellWidth, rowHeight);
    }
    y += rowHeight + static_cast<int>(DezuzaLibraryGrid::spacing);
  }
  return cells_.empty() ? 0 : y;
}

int DezuzaLibraryGridView::heightForWidth(int width) const { return place(width, false); }

QSize DezuzaLibraryGridView::sizeHint() const { return {600, heightForWidth(600)}; }

void DezuzaLibraryGridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
}

// ---- screen ------------------------------------------------------------------------

DezuzaLibraryScreen::DezuzaLibraryScreen(DezuzaLibraryScreenModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
  // Each card gets a copy of services_.cards, so the model has to be filled in before the first
  // refresh makes cards. It replaces any value the caller passed.
  services_.cards.screen = &model_;
  setObjectName(QStringLiteral("dezuza.library.screen"));
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Creates the chips, the count, the sort button and the search field, which refresh uses without
  // testing for null.
  buildHeader(column);

  problem_ = new QWidget(this);
  auto* problemRow = new QHBoxLayout(problem_);
  problemRow->setContentsMargins(24, 0, 24, 8);
  problemRow->setSpacing(6);
  problemRow->addWidget(new DezuzaSymbolView(SymbolName("exclamationmark.triangle.fill"), textStyle(TextStyle::caption),
                                             ColorRef{ThemeColor::red}, problem_),
                        0, Qt::AlignTop);
  problemText_ = makeLabel({}, textStyle(TextStyle::caption), ColorRef{ThemeColor::red}, problem_);
  problemText_->setObjectName(QStringLiteral("dezuza.library.problem"));
  problemText_->setWordWrap(true);
  problemRow->addWidget(problemText_, 1);
  column->addWidget(problem_);

  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  DezuzaTheme::bindBackground(rule, ColorRef{ThemeColor::hairline});
  column->addWidget(rule);

  list_ = new QScrollArea(this);
  dezuzaIdentify(list_, QString::fromLatin1(listIdentifier));
  // Makes the content follow the width of the viewport, so the grids choose their columns for the
  // visible width.
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Made without a parent; setWidget below hands it over to the scroll area, which then owns it.
  auto* content = new QWidget;
  auto* listColumn = new QVBoxLayout(content);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);

  empty_ = new QWidget(content);
  dezuzaIdentify(empty_, QString::fromLatin1(emptyPanelIdentifier));
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setContentsMargins(24, 45, 24, 24);
  emptyColumn->setSpacing(8);
  emptySymbol_ = new DezuzaSymbolView(SymbolName("magnifyingglass"), FontSpec{34, FontWeight::regular},
                                      ColorRef{ThemeColor::secondaryLabel}, empty_);
  emptyColumn->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
  emptyTitle_ =
      makeLabel({}, textStyle(TextStyle::title3, FontWeight::semibold), ColorRef{ThemeColor::primaryLabel}, empty_);
  emptyTitle_->setAlignment(Qt::AlignHCenter);
  emptyMessage_ = makeLabel({}, textStyle(TextStyle::body), ColorRef{ThemeColor::secondaryLabel}, empty_);
  emptyMessage_->setAlignment(Qt::AlignHCenter);
  emptyMessage_->setWordWrap(true);
  auto* showAll = new QPushButton(screenText(DezuzaLibraryScreenModel::showAllTitle), empty_);
  dezuzaIdentify(showAll, QString::fromLatin1(showAllIdentifier));
  connect(showAll, &QPushButton::clicked, this, [this] { model_.showAllRecordings(); });
  emptyColumn->addWidget(emptyTitle_);
  emptyColumn->addWidget(emptyMessage_);
  emptyColumn->addWidget(showAll, 0, Qt::AlignHCenter);
  listColumn->addWidget(empty_);

  sections_ = new QWidget(content);
  sectionsColumn_ = new QVBoxLayout(sections_);
  // Each grid ends with a row spacing of room for the shadows; the gaps
  // below sections are narrower by as much.
  const int shadowRoom = static_cast<int>(DezuzaLibraryGrid::spacing);
  sectionsColumn_->setContentsMargins(24, 20, 24, 28 - shadowRoom);
  sectionsColumn_->setSpacing(26 - shadowRoom);
  listColumn->addWidget(sections_);
  // Takes up the spare height, so a short list stays at the top.
  listColumn->addStretch(1);
  list_->setWidget(content);
  column->addWidget(list_, 1);

  // Acts only on didChange, because refresh reads the model and needs the new values to be in
  // place.
  revisionToken_ = model_.revision.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  });
  // The first fill, left to the end because it touches nearly all of the widgets made above.
  refresh();
}

// The observer uses the child widgets, so it is let go before the base class deletes them.
DezuzaLibraryScreen::~DezuzaLibraryScreen() { revisionToken_ = {}; }

void DezuzaLibraryScreen::buildHeader(QVBoxLayout* column) {
  auto* header = new QWidget(this);
  auto* rows = new QVBoxLayout(header);
  rows->setContentsMargins(24, 22, 24, 16);
  rows->setSpacing(16);

  auto* first = new QHBoxLayout;
  first->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  QLabel* title = makeLabel(screenText(DezuzaLibraryScreenModel::title), FontSpec{26, FontWeight::bold},
                            ColorRef{ThemeColor::primaryLabel}, header);
  QFont titleFont = title->font();
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  title->setFont(titleFont);
  setAccessibleRole(title, AccessibleRole::heading);
  titles->addWidget(title);
  titles->addWidget(makeLabel(screenText(DezuzaLibraryScreenModel::subtitle), FontSpec{12.5, FontWeight::regular},
                              ColorRef{ThemeColor::secondaryLabel}, header));
  first->addLayout(titles);
  first->addStretch(1);
  // The host may provide no choose button. The callback it receives captures this screen, so it
  // must not be called after the screen is gone.
  if (services_.chooseButton) {
    first->addWidget(services_.chooseButton(
        header, [this](const std::vector<std::filesystem::path>& recordings) { model_.choose(recordings); }));
  }
  rows->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  auto* filter = new QWidget(header);
  dezuzaIdentify(filter, QString::fromLatin1(filterIdentifier));
  auto* chipRow = new QHBoxLayout(filter);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(chipSpacing);
  // refresh pairs these chips with model_.chips() by position, so both have to follow the same
  // order of filters.
  for (DezuzaLibraryFilter value : DezuzaLibraryBrowsing::allFilters) {
    auto* chip = new DezuzaLibraryFilterChip(filter);
    chip->setObjectName(QStringLiteral("dezuza.library.filter.") + screenText(rawValue(value)).toLower());
    connect(chip, &QAbstractButton::clicked, this, [this, value] { model_.selectFilter(value); });
    chipRow->addWidget(chip);
    chips_.push_back(chip);
  }
  second->addWidget(filter);
  count_ = makeLabel({}, textStyle(TextStyle::caption), ColorRef{ThemeColor::secondaryLabel}, header);
  count_->setContentsMargins(4, 0, 0, 0);
  second->addWidget(count_);
  second->addStretch(1);

  sort_ = new QToolButton(header);
  dezuzaIdentify(sort_, QString::fromLatin1(sortIdentifier), screenText(DezuzaLibraryScreenModel::sortLabel));
  sort_->setToolTip(screenText(DezuzaLibraryScreenModel::sortHelp));
  sort_->setPopupMode(QToolButton::InstantPopup);
  sort_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sort_->setAutoRaise(true);
  sort_->setFont(DezuzaTheme::font(FontSpec{12.5, FontWeight::medium}));
  sort_->setIcon(symbolIcon(SymbolName("arrow.up.arrow.down"), ColorRef{ThemeColor::primaryLabel}));
  sort_->setIconSize(QSize(14, 14));
  auto* sortMenu = new QMenu(sort_);
  auto* sortGroup = new QActionGroup(sortMenu);
  sortMenu->addSection(screenText(DezuzaLibraryScreenModel::sortLabel));
  for (DezuzaLibrarySort value : DezuzaLibraryBrowsing::allSorts) {
    QAction* item = sortMenu->addAction(screenText(rawValue(value)));
    item->setCheckable(true);
    // refresh compares this number with the model's current sort to set the check mark.
    item->setData(static_cast<int>(value));
    sortGroup->addAction(item);
    // Connected to triggered, which setChecked does not emit, so the check marks set by refresh do
    // not call back into the model.
    connect(item, &QAction::triggered, this, [this, value] { model_.setSort(value); });
  }
  sort_->setMenu(sortMenu);
  second->addWidget(sort_);

  search_ = new DezuzaSearchField(screenText(DezuzaLibraryScreenModel::searchPrompt),
                                  QString::fromLatin1(searchIdentifier), std::nullopt, header);
  search_->setFixedWidth(240);
  connect(search_, &DezuzaSearchField::textChanged, this,
          [this](const QString& text) { model_.setSearchText(text.toStdString()); });
  second->addWidget(search_);
  rows->addLayout(second);
  column->addWidget(header);
}

QStringList DezuzaLibraryScreen::sectionTitles() const {
  QStringList titles;
  // A section without a title adds an empty string, so positions match those in shownSections_.
  for (const auto& section : shownSections_) titles << QString::fromStdString(section.title.value_or(""));
  return titles;
}

DezuzaLibraryCardCell* DezuzaLibraryScreen::cell(const std::filesystem::path& entryID) const {
  const auto found = cells_.find(entryID);
  return found == cells_.end() ? nullptr : found->second;
}

// Can run at any time and as often as needed: it derives the widgets' state from the model alone
// and leaves out work where the shown value already matches.
void DezuzaLibraryScreen::refresh() {
  const auto chips = model_.chips();
  for (std::size_t index = 0; index < chips.size() && index < chips_.size(); ++index)
    chips_[index]->setChip(chips[index]);
  const auto countText = model_.countText();
  count_->setVisible(countText.has_value());
  count_->setText(QString::fromStdString(countText.value_or("")));
  const QString sortTitle = QString::fromStdString(model_.sortTitle());
  sort_->setText(sortTitle);
  sort_->setAccessibleDescription(sortTitle);
  for (QAction* item : sort_->menu()->actions()) {
    // The heading made by addSection is also among the actions; it is not checkable and is passed
    // over.
    if (item->isCheckable()) item->setChecked(item->data().toInt() == static_cast<int>(model_.browsing().sort));
  }
  const QString searchText = QString::fromStdString(model_.browsing().searchText);
  // While the user types, the model's text came from this very field, so equal text is not written
  // back. A difference means the model changed it, as a reset of the search would.
  if (search_->text() != searchText) search_->setText(searchText);

  problem_->setVisible(model_.problem().has_value());
  if (model_.problem()) dezuzaSelectable(problemText_, QString::fromStdString(*model_.problem()));

  const auto panel = model_.emptyPanel();
  empty_->setVisible(panel.has_value());
  // Without a panel the old texts stay in place, unseen, until the next one replaces them.
  if (panel) {
    emptyTitle_->setText(QString::fromStdString(panel->title));
    const auto symbol = SymbolName::known(panel->systemImage);
    // A symbol name that is not known hides the symbol, and the panel shows its title and message
    // alone.
    emptySymbol_->setVisible(symbol.has_value());
    if (symbol) emptySymbol_->setSymbol(*symbol);
    emptyMessage_->setText(QString::fromStdString(panel->message));
  }
  refreshSections();
  refreshConfirmation();
}

// Cards are kept per session while they stay visible, so a card keeps its
// picture and its hover while the sections around it change.
void DezuzaLibraryScreen::refreshSections() {
  // Works in three steps: drop the cells of entries no longer visible, update or make the cells of
  // the visible ones, then rebuild the sections only if their arrangement changed.
  std::set<std::filesystem::path> visible;
  for (const DezuzaLibraryEntry& entry : model_.visibleEntries()) visible.insert(entry.id());
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (visible.contains(it->first)) {
      ++it;
      continue;
    }
    // Deleting the cell also takes it out of its parent widget, but the grid's own list still
    // names it until setCells replaces that list, so no layout of the grids may run in between.
    delete it->second;
    it = cells_.erase(it);
  }
  for (const DezuzaLibraryEntry& entry : model_.visibleEntries()) {
    const bool hovered = model_.hoveredEntryID() == entry.id();
    if (DezuzaLibraryCardCell* existing = cell(entry.id())) {
      existing->present(entry, model_.cardNow(entry.id()), hovered);
    } else {
      auto* created = new DezuzaLibraryCardCell(entry, model_.cardNow(entry.id()), services_.cards, sections_);
      // The constructor takes no hover state, so a new card under the pointer learns of it here.
      created->present(entry, model_.cardNow(entry.id()), hovered);
      cells_.emplace(entry.id(), created);
    }
  }

  const auto& sections = model_.sections();
  // Compares titles, entry ids and their order. Sections A, B and again A, B with new facts count
  // as the same, since present has already updated the cards; B, A does not. The sizes are
  // compared first because std::equal reads as many items from the second list as the first one
  // has.
  const bool sameShape =
      sections.size() == shownSections_.size() &&
      std::equal(sections.begin(), sections.end(), shownSections_.begin(), [](const auto& a, const auto& b) {
        if (a.title != b.title || a.entries.size() != b.entries.size()) return false;
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
          if (a.entries[i].id() != b.entries[i].id()) return false;
        }
        return true;
      });
  if (sameShape) {
    // Stored even so, because the entries may carry new data under the same ids.
    shownSections_ = sections;
    orderFocus();
    return;
  }
  // The blocks are kept by section and put in the new order; the cards move
  // into their section's grid (a card that stays in its grid is not touched).
  QPointer<QWidget> focused = QApplication::focusWidget();
  // Focus outside the sections, such as in the search field, is not affected by moving cards and
  // need not be restored. The QPointer becomes null by itself if the widget is deleted on the way.
  if (focused && !sections_->isAncestorOf(focused)) focused = nullptr;
  while (QLayoutItem* item = sectionsColumn_->takeAt(0)) delete item;
  // Emptying the column deleted only its layout items. The blocks live on as children of sections_
  // and are added again below in their new order.
  std::set<std::string> kept;
  for (const DezuzaLibraryBrowsing::Section& section : sections) {
    auto found = blocks_.find(section.id());
    if (found == blocks_.end()) found = blocks_.emplace(section.id(), makeBlock(section)).first;
    SectionBlock& shown = found->second;
    // An untitled section has no heading and no count, so the title is read only behind this test.
    // A section titled "May" with three entries gets the accessible name "May, 3".
    if (shown.count) {
      shown.count->setText(QString::number(section.entries.size()));
      shown.heading->setAccessibleName(QString::fromStdString(*section.title) + QStringLiteral(", ") +
                                       QString::number(section.entries.size()));
    }
    std::vector<QWidget*> cards;
    // Relies on each entry of a section also being in visibleEntries(): cell() gives null for
    // others, and setCells calls into each pointer.
    for (const DezuzaLibraryEntry& entry : section.entries) cards.push_back(cell(entry.id()));
    shown.grid->setCells(cards);
    sectionsColumn_->addWidget(shown.block);
    kept.insert(section.id());
  }
  // Old blocks go only after the kept sections have taken their cards. A block deletes its
  // children, so removing it earlier would delete cards that were about to move.
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    // Clears pointers to cards that were deleted or now belong to another grid before the block
    // goes.
    it->second.grid->setCells({});
    delete it->second.block;
    it = blocks_.erase(it);
  }
  // Stored before orderFocus, which walks shownSections_ to find the reading order.
  shownSections_ = sections;
  orderFocus();
  // A card that moved to another section's grid was taken out of the focus chain.
  if (focused && !focused->hasFocus() && focused->isVisible()) focused->setFocus(Qt::OtherFocusReason);
}

// Makes the frame of a section without its cards or its number; refreshSections fills in both. The
// returned pointers do not own anything: the widgets belong to sections_ through their parents.
DezuzaLibraryScreen::SectionBlock DezuzaLibraryScreen::makeBlock(const DezuzaLibraryBrowsing::Section& section) {
  SectionBlock made;
  made.block = new QWidget(sections_);
  made.block->setObjectName(QStringLiteral("dezuza.library.section.") + QString::fromStdString(section.id()));
  auto* blockColumn = new QVBoxLayout(made.block);
  blockColumn->setContentsMargins(0, 0, 0, 0);
  blockColumn->setSpacing(12);
  if (section.title) {
    made.heading = new QWidget(made.block);
    auto* headingRow = new QHBoxLayout(made.heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(8);
    headingRow->addWidget(makeLabel(QString::fromStdString(*section.title), FontSpec{13, FontWeight::semibold},
                                    ColorRef{ThemeColor::primaryLabel}, made.heading));
    made.count = makeLabel({}, FontSpec{12, FontWeight::regular}, ColorRef{ThemeColor::tertiaryLabel}, made.heading);
    headingRow->addWidget(made.count);
    headingRow->addStretch(1);
    setAccessibleRole(made.heading, AccessibleRole::heading);
    blockColumn->addWidget(made.heading);
  }
  made.grid = new DezuzaLibraryGridView(made.block);
  blockColumn->addWidget(made.grid);
  // Shown explicitly, since a child made under a visible parent starts hidden.
  made.block->show();
  return made;
}

// Tab follows reading order: the header's controls, then the cards as the
// sections show them, each card before its menu button. Cards are kept
// across refreshes, so the order they were made in says nothing.
void DezuzaLibraryScreen::orderFocus() {
  // The chain begins at the search field, the last control of the header.
  QWidget* previous = search_;
  for (const auto& section : shownSections_) {
    for (const DezuzaLibraryEntry& entry : section.entries) {
      DezuzaLibraryCardCell* card = cell(entry.id());
      if (!card) continue;
      for (QWidget* control : {static_cast<QWidget*>(card->face()), static_cast<QWidget*>(card->actionsButton())}) {
        // Each call puts one control directly after the previous one, so two cards give search,
        // first card, its button, second card, its button.
        QWidget::setTabOrder(previous, control);
        previous = control;
      }
    }
  }
}

// Keeps the box in step with the model's pending delete: closes it when there is none, updates its
// text when it is already open, and otherwise makes and opens it.
void DezuzaLibraryScreen::refreshConfirmation() {
  if (!model_.pendingDelete()) {
    if (confirmation_) {
      // The member is cleared and the handler disconnected before close, because closing emits
      // finished, which would otherwise be taken for the user's own dismissal and reported to the
      // model.
      QMessageBox* box = std::exchange(confirmation_, nullptr);
      box->disconnect(this);
      box->close();
      box->deleteLater();
    }
    return;
  }
  if (confirmation_) {
    confirmation_->setText(QString::fromStdString(model_.deleteTitle()));
    return;
  }
  confirmation_ = new QMessageBox(QMessageBox::Warning, QString::fromStdString(model_.deleteTitle()),
                                  QString::fromStdString(model_.deleteTitle()), QMessageBox::Cancel, this);
  confirmation_->setObjectName(QStringLiteral("dezuza.library.deleteConfirmation"));
  confirmation_->setInformativeText(screenText(DezuzaLibraryScreenModel::deleteMessage));
  QPushButton* move =
      confirmation_->addButton(screenText(DezuzaLibraryScreenModel::moveToTrashButton), QMessageBox::DestructiveRole);
  move->setObjectName(QStringLiteral("dezuza.library.confirmMoveToTrash"));
  // Return on the keyboard then cancels, and moving to the trash takes a deliberate choice.
  confirmation_->setDefaultButton(QMessageBox::Cancel);
  QMessageBox* box = confirmation_;
  connect(box, &QMessageBox::finished, this, [this, box, move] {
    // Ignores a box that is no longer the current one.
    if (confirmation_ != box) return;
    // Cleared before the model is told, since its change can run refresh and come back into
    // refreshConfirmation, which must not find the finished box there.
    confirmation_ = nullptr;
    box->deleteLater();
    // The box is still alive here, as deleteLater waits for the event loop. Cancel, Escape and
    // closing the window all take the other branch.
    if (box->clickedButton() == move) {
      model_.confirmDelete();
    } else {
      model_.deleteDismissed();
    }
  });
  // Returns at once, unlike exec, so the answer arrives through finished and refresh is not held
  // up.
  box->open();
}

void DezuzaLibraryScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.appear();
}

void DezuzaLibraryScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.disappear();
}

}  // namespace dedava::dezuza
