/*
 * Shows the session's clips as a list painted by a delegate, with warning strips and a header
 * above it, or a placeholder in place of header and list. refresh() is the main path: it binds to
 * the model's current flow if that changed, rebuilds the strips, then shows the placeholder or
 * fills the list through showRows(). Observers of the flow and the model queue that refresh, while
 * saved edits go straight to showRows(). The clips live in rows_; the item model carries an index
 * into it and some strings. RowGeometry gives the positions for sizing, painting and hit tests
 * alike.
 */
#include "mainwindow/qt/dezuza_moment_list_view.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_chip.h"
#include "look/qt/dezuza_clamped_label.h"
#include "look/qt/dezuza_spinner.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QListView>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

namespace dedava::dezuza {

namespace {

using window_text::text;
using window_text::wrappingLabel;

// Ties an item to its clip: the delegate, the selection handler and the menu look rows_ up with
// it, so items_ and rows_ must agree in count and order.
constexpr int rowRole = Qt::UserRole + 1;  // index into the rows

// A row without a title shows its replacement text in italics. Measuring and painting both take
// the font from here, because an italic face can wrap at other places.
QFont titleFont(const DezuzaMomentRow& row) {
  QFont font = DezuzaTheme::font({13, FontWeight::semibold});
  font.setItalic(!row.hasTitle());
  return font;
}
QFont quoteFont() { return DezuzaTheme::font({11.5, FontWeight::regular}); }
QFont lengthFont() { return DezuzaTheme::font({10.5, FontWeight::semibold}); }
QFont startFont() { return DezuzaTheme::font({10.5, FontWeight::regular}); }
QFont smallCaptionFont(FontWeight weight) { return DezuzaTheme::font(textStyle(TextStyle::caption2, weight)); }

// Shared by the measuring and the drawing code below, so a change here moves both together.
constexpr int badgeSide = 24;
constexpr int stackSpacing = 5;   // between title, quote and meta line
constexpr int sourceSpacing = 3;  // the recording's name above the meta line
constexpr int metaSpacing = 6;    // between the meta line's parts
constexpr int clockSide = 11;
constexpr int clockGap = 3;
constexpr int capsuleAcross = 5;
constexpr int capsuleUpDown = 1;
constexpr SymbolName clockSymbol("clock");
constexpr SymbolName chipSymbol("checkmark");

int advance(const QFont& font, const QString& shown) { return QFontMetrics(font).horizontalAdvance(shown); }

// The text plus padding on both sides: a category 40 wide and 13 high gives a capsule of 50 × 15.
QSize capsuleSize(const QString& category) {
  const QFontMetrics metrics(smallCaptionFont(FontWeight::medium));
  return {metrics.horizontalAdvance(category) + 2 * capsuleAcross, metrics.height() + 2 * capsuleUpDown};
}

// The meta line's width with everything in one line.
int metaLineWidth(const DezuzaMomentRow& row, bool includingSource) {
  // Has to add up the same parts, fonts and gaps as drawMetaLine(), or the name would go inline
  // where it doesn't fit. With a length of 30, a capsule of 50, a name of 80 and a start time of
  // 40: 11 + 3 + 30 = 44, then 100, 186 and finally 232.
  int width = clockSide + clockGap + advance(lengthFont(), text(row.lengthText()));
  if (const auto category = row.categoryText()) width += metaSpacing + capsuleSize(text(*category)).width();
  if (includingSource)
    width += metaSpacing + advance(smallCaptionFont(FontWeight::regular), text(row.moment.sourceName));
  return width + metaSpacing + advance(startFont(), text(row.startText()));
}

// Where a row's parts go in a row rectangle: the badge; the title (two lines
// at most, one for "No title"), the quote while untrimmed (two lines at
// most), the recording's name on a line of its own when the meta line with
// it does not fit beside the chip, and the meta line with the chip at its end.
struct RowGeometry {
  // Works downwards with top as the cursor. The right() and bottom() of a QRect are the last pixel
  // inside it, hence the + 1 wherever the next part begins. The height of rowRect ends up in area
  // and influences no other part.
  RowGeometry(const DezuzaMomentRow& row, const QRect& rowRect) {
    area = rowRect.adjusted(6, 7, -6, -7);
    badge = QRect(area.left(), area.top(), badgeSide, badgeSide);
    // In a row 300 wide that starts at 0, area runs from 6 to 293 and the badge from 6 to 29, so
    // the text starts at 40 and is 294 - 40 = 254 wide.
    left = badge.right() + 1 + 10;
    width = std::max(1, area.right() + 1 - left);
    int top = area.top();
    const QFont titled = titleFont(row);
    titleLines = DezuzaClampedLabel::clampedLines(text(row.titleText()), titled, width, row.hasTitle() ? 2 : 1);
    // Keeps the height of one line even if clamping returns none, so the parts below don't slide
    // up.
    title =
        QRect(left, top, width, std::max(1, static_cast<int>(titleLines.size())) * QFontMetrics(titled).lineSpacing());
    top = title.bottom() + 1 + stackSpacing;
    if (const auto shownQuote = row.quoteLine()) {
      quoteLines = DezuzaClampedLabel::clampedLines(text(*shownQuote), quoteFont(), width, 2);
      quote = QRect(left, top, width, static_cast<int>(quoteLines.size()) * QFontMetrics(quoteFont()).lineSpacing());
      top = quote.bottom() + 1 + stackSpacing;
    }
    // A default QSize is invalid, and from here on isValid() means that the row has a chip.
    QSize chipSize;
    if (const auto shownChip = row.chip()) chipSize = DezuzaChip::sizeFor(text(shownChip->text), chipSymbol);
    const int metaWidth = width - (chipSize.isValid() ? chipSize.width() + metaSpacing : 0);
    // Takes the chip's width off first. With 254 for the text and a chip 60 wide, 254 - 66 = 188
    // remain: a meta line of 232 doesn't fit and the name moves up. Without the chip the same line
    // stays whole.
    sourceAbove = row.showsSource && metaLineWidth(row, true) > metaWidth;
    if (sourceAbove) {
      source = QRect(left, top, width, QFontMetrics(smallCaptionFont(FontWeight::regular)).lineSpacing());
      top = source.bottom() + 1 + sourceSpacing;
    }
    const int metaHeight = std::max(16, chipSize.isValid() ? chipSize.height() : 0);
    meta = QRect(left, top, metaWidth, metaHeight);
    if (chipSize.isValid()) {
      // Flush with the right edge and centred on the meta line: a chip 12 high on a line of 16
      // sits 2 lower, while one higher than 16 sets the line's height itself and sits at 0.
      chip = QRect(QPoint(area.right() + 1 - chipSize.width(), top + (metaHeight - chipSize.height()) / 2), chipSize);
    }
    // At least as low as the badge, plus the lower margin of 7 that mirrors the one taken off the
    // top.
    bottom = std::max(meta.bottom(), badge.bottom()) + 1 + 7;
  }
  // Lays the row out from y = 0, so that its bottom is also its height; the 1000 has no bearing on
  // the result.
  static int height(const DezuzaMomentRow& row, int rowWidth) {
    return RowGeometry(row, QRect(0, 0, rowWidth, 1000)).bottom;
  }

  QRect area, badge, title, quote, source, meta, chip;
  QStringList titleLines, quoteLines;
  int left = 0, width = 0, bottom = 0;
  bool sourceAbove = false;
};

// The painter must already have the font the lines were clamped with, since the line height is
// read from it.
void drawLines(QPainter* painter, const QRect& box, const QStringList& lines) {
  const int lineHeight = painter->fontMetrics().lineSpacing();
  int y = box.top();
  for (const QString& line : lines) {
    painter->drawText(QRect(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      line);
    y += lineHeight;
  }
}

// The meta line from left to right: the clock with the length, the category
// capsule, the recording's name when it goes inline, and the start time.
void drawMetaLine(QPainter* painter, const DezuzaMomentRow& row, const QRect& line, bool includingSource) {
  const QColor quiet = DezuzaTheme::color(row.isSelected ? ThemeColor::secondaryLabel : ThemeColor::tertiaryLabel);
  const QColor secondary = DezuzaTheme::color(ThemeColor::secondaryLabel);
  const int middle = line.center().y();
  int x = line.left();
  DezuzaSymbols::paint(*painter, QRectF(x, middle - clockSide / 2.0, clockSide, clockSide), clockSymbol, secondary);
  x += clockSide + clockGap;
  // The length is never cut.
  const QString length = text(row.lengthText());
  painter->setFont(lengthFont());
  painter->setPen(secondary);
  painter->drawText(QRect(x, line.top(), advance(lengthFont(), length), line.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, length);
  x += advance(lengthFont(), length) + metaSpacing;
  if (const auto category = row.categoryText()) {
    const QSize size = capsuleSize(text(*category));
    const QRect capsule(QPoint(x, middle - size.height() / 2), size);
    painter->setPen(Qt::NoPen);
    painter->setBrush(DezuzaTheme::color(ThemeColor::quaternaryFill));
    painter->drawRoundedRect(capsule, size.height() / 2.0, size.height() / 2.0);
    painter->setFont(smallCaptionFont(FontWeight::medium));
    painter->setPen(DezuzaTheme::color(ThemeColor::primaryLabel));
    painter->drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, text(*category));
    x += size.width() + metaSpacing;
  }
  const QString start = text(row.startText());
  const int startWidth = advance(startFont(), start);
  if (includingSource) {
    painter->setFont(smallCaptionFont(FontWeight::regular));
    painter->setPen(quiet);
    // Sets the start time's width aside before the name gets its share, so a long name is cut in
    // the middle and the time stays. With the line ending at 254, x at 100 and a time 40 wide, the
    // name gets 254 - 100 - 6 - 40 = 108.
    const int room = std::max(0, line.right() + 1 - x - metaSpacing - startWidth);
    const QString name = painter->fontMetrics().elidedText(text(row.moment.sourceName), Qt::ElideMiddle, room);
    painter->drawText(QRect(x, line.top(), room, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      name);
    // Advances by the name as drawn and not by its room, so the time follows directly after a
    // short name.
    x += advance(smallCaptionFont(FontWeight::regular), name) + metaSpacing;
  }
  painter->setFont(startFont());
  painter->setPen(quiet);
  // The start time takes whatever is left and is cut at its end if that is too little.
  const int room = std::max(0, line.right() + 1 - x);
  painter->drawText(QRect(x, line.top(), room, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(start, Qt::ElideRight, room));
}

// Draws one clip row from its values: badge, title, quote, meta line, chip.
// A click on the chip reveals the shown export.
class RowDelegate : public QStyledItemDelegate {
 public:
  using Reveal = std::function<void(const DezuzaMomentRow&)>;
  // Holds the view's rows by reference, so it sees what the last showRows() put there without
  // being told. The list doesn't take ownership of a delegate by itself; passing it as the parent
  // does that.
  RowDelegate(const std::vector<DezuzaMomentRow>& rows, Reveal reveal, QListView* list)
      : QStyledItemDelegate(list), rows_(rows), reveal_(std::move(reveal)), list_(list) {}

  // Wrapping makes the height depend on the width, so the hint holds for the viewport's present
  // width only. After a change of width the list has to be laid out again, which
  // scheduleRowLayout() sees to.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& row = rows_.at(index.data(rowRole).toInt());
    const int rowWidth = list_->viewport()->width();
    return {rowWidth, RowGeometry::height(row, rowWidth)};
  }

  // Finds the chip with the same geometry that painted it. A row without a chip has an empty
  // rectangle, which contains no point, so its clicks go on to the base class. Returning true ends
  // the handling of the release here.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* click = static_cast<QMouseEvent*>(event);
      const auto& row = rows_.at(index.data(rowRole).toInt());
      if (click->button() == Qt::LeftButton &&
          RowGeometry(row, option.rect).chip.contains(click->position().toPoint())) {
        if (reveal_) reveal_(row);
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    // Over the chip, the chip's own help tag; over "No title", why it has none.
    const auto& row = rows_.at(index.data(rowRole).toInt());
    const RowGeometry shape(row, option.rect);
    const auto chip = row.chip();
    if (event->type() == QEvent::ToolTip && chip && shape.chip.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), text(chip->helpTag), view);
      return true;
    }
    if (event->type() == QEvent::ToolTip && !row.hasTitle() && shape.title.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), text(DezuzaMomentRow::noTitleHelp), view);
      return true;
    }
    // Elsewhere on the row the base class shows the item's own tool tip, which showRows() sets.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& row = rows_.at(index.data(rowRole).toInt());
    const RowGeometry shape(row, option.rect);
    // The view uses one painter for its rows, so pen, brush, font and render hint must be put back
    // before the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row.isSelected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(DezuzaTheme::color(ColorRef{ThemeColor::accent, 0.18}));
      painter->drawRoundedRect(option.rect.adjusted(2, 1, -2, -1), 6, 6);
    }
    // Badge.
    painter->setPen(Qt::NoPen);
    painter->setBrush(row.isSelected ? DezuzaTheme::color(ThemeColor::quaternaryFill) : DezuzaTheme::cardFill());
    painter->drawRoundedRect(shape.badge, 7, 7);
    painter->setFont(DezuzaTheme::font({11.5, FontWeight::bold}));
    painter->setPen(DezuzaTheme::color(row.isSelected ? ThemeColor::primaryLabel : ThemeColor::secondaryLabel));
    painter->drawText(shape.badge, Qt::AlignCenter, QString::number(row.rank));

    painter->setFont(titleFont(row));
    painter->setPen(DezuzaTheme::color(row.hasTitle() ? ThemeColor::primaryLabel : ThemeColor::secondaryLabel));
    drawLines(painter, shape.title, shape.titleLines);
    if (!shape.quoteLines.isEmpty()) {
      painter->setFont(quoteFont());
      painter->setPen(DezuzaTheme::color(ThemeColor::secondaryLabel));
      drawLines(painter, shape.quote, shape.quoteLines);
    }
    if (const auto chip = row.chip()) {
      DezuzaChip::paint(*painter, QRectF(shape.chip), text(chip->text), chipSymbol,
                        chip->tinted ? std::optional<ColorRef>(ColorRef{ThemeColor::green}) : std::nullopt);
    }
    // Too narrow for the recording's name inline: it goes on its own line above.
    if (shape.sourceAbove) {
      painter->setFont(smallCaptionFont(FontWeight::regular));
      painter->setPen(DezuzaTheme::color(row.isSelected ? ThemeColor::secondaryLabel : ThemeColor::tertiaryLabel));
      painter->drawText(
          shape.source, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
          painter->fontMetrics().elidedText(text(row.moment.sourceName), Qt::ElideMiddle, shape.source.width()));
    }
    // The name goes either on its own line or in here, never in both, and nowhere if the row
    // doesn't show its source.
    drawMetaLine(painter, row, shape.meta, row.showsSource && !shape.sourceAbove);
    painter->restore();
  }

  // Where a part of the row is drawn: the chip by its identifier, the
  // "No title" text by its identifier; empty when the row has no such part.
  static QRect partRect(const DezuzaMomentRow& row, const QRect& rowRect, const QString& identifier) {
    // The result is in the coordinates of rowRect, so a caller who passes the list's visual
    // rectangle gets viewport coordinates back.
    const RowGeometry shape(row, rowRect);
    if (const auto chip = row.chip(); chip && identifier == text(chip->identifier)) return shape.chip;
    if (!row.hasTitle() && identifier == text(DezuzaMomentRow::noTitleIdentifier)) return shape.title;
    return {};
  }

 private:
  const std::vector<DezuzaMomentRow>& rows_;
  Reveal reveal_;
  QListView* list_;
};

}  // namespace

// Creates the widgets that last as long as the view; later calls only fill, show or hide them,
// except for the strip cards, which are rebuilt. refresh() must stay at the end because it touches
// nearly all of them.
DezuzaMomentListView::DezuzaMomentListView(DezuzaRootViewModel& root, Reveal reveal, QWidget* parent)
    : QWidget(parent), root_(root), reveal_(std::move(reveal)) {
  dezuzaIdentify(this, "dezuza.momentList");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  layout->setSpacing(0);
  strips_ = new QWidget(this);
  stripsLayout_ = new QVBoxLayout(strips_);
  stripsLayout_->setContentsMargins(10, 0, 10, 0);
  stripsLayout_->setSpacing(6);
  layout->addWidget(strips_);
  // The header: its title, and while the run goes the count beside it, 6 points on, in the tertiary colour.
  headerRow_ = new QWidget(this);
  auto* headerLayout = new QHBoxLayout(headerRow_);
  headerLayout->setContentsMargins(14, 8, 14, 4);
  headerLayout->setSpacing(6);
  header_ =
      wrappingLabel({}, TextStyle::caption, FontWeight::semibold, ColorRef{ThemeColor::secondaryLabel}, headerRow_);
  header_->setWordWrap(false);
  header_->setObjectName("dezuza.clipsHeader");
  headerLayout->addWidget(header_, 0, Qt::AlignVCenter);
  headerCount_ =
      wrappingLabel({}, TextStyle::caption, FontWeight::semibold, ColorRef{ThemeColor::tertiaryLabel}, headerRow_);
  headerCount_->setWordWrap(false);
  headerCount_->setObjectName("dezuza.clipsHeader.count");
  headerLayout->addWidget(headerCount_, 0, Qt::AlignVCenter);
  headerLayout->addStretch(1);
  layout->addWidget(headerRow_);

  items_ = new QStandardItemModel(this);
  list_ = new QListView(this);
  list_->setObjectName("dezuza.momentList.rows");
  list_->setModel(items_);
  list_->setItemDelegate(new RowDelegate(
      rows_,
      [this](const DezuzaMomentRow& row) {
        // moments_ is null while no flow is bound.
        if (moments_) moments_->revealExport(row);
      },
      list_));
  // Rows are as high as their width needs (the recording's name may take a
  // line of its own) and as wide as the viewport: never a horizontal scroll bar.
  list_->setResizeMode(QListView::Adjust);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The width that counts is the viewport's, and its resize events don't arrive at this widget;
  // eventFilter() picks them up.
  list_->viewport()->installEventFilter(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The sidebar shows through (a style sheet here would keep the scroll bar
  // in the appearance it was first drawn in).
  list_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  layout->addWidget(list_, 1);
  connect(list_, &QWidget::customContextMenuRequested, this, &DezuzaMomentListView::showMenu);
  // The selection (not the focus's current row) is the user's choice; a
  // refused one is drawn back to the kept selection at the next refresh.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection&) {
            // Skips the changes that showRows() makes itself, and a mere deselection, which brings
            // no newly selected row to pass on.
            if (applyingSelection_ || selected.indexes().isEmpty()) return;
            const auto& row = rows_.at(selected.indexes().front().data(rowRole).toInt());
            root_.setGuardedSelection(row.moment.id());
            // Queued and not called directly, because showRows() changes the selection and this
            // runs inside the selection model's own signal.
            scheduleRefresh();
          });

  empty_ = new QWidget(this);
  empty_->setObjectName("dezuza.momentList.empty");
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(16, 0, 16, 0);
  emptyLayout->setSpacing(10);
  emptyLayout->addStretch(1);
  emptySymbol_ = wrappingLabel({}, TextStyle::title, FontWeight::regular, ColorRef{ThemeColor::secondaryLabel}, empty_);
  emptyHeadline_ =
      wrappingLabel({}, TextStyle::callout, FontWeight::medium, ColorRef{ThemeColor::primaryLabel}, empty_);
  emptyText_ = wrappingLabel({}, TextStyle::caption, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, empty_);
  emptyText_->setObjectName("dezuza.momentList.emptyText");
  emptyText_->setMaximumWidth(420);
  // While the run goes on: the turning indicator in the symbol's place.
  emptyProgress_ = new DezuzaSpinner(DezuzaSpinner::Size::regular, QStringLiteral("Finding clips"), empty_);
  emptyProgress_->setObjectName("dezuza.momentList.emptyProgress");
  emptyLayout->addWidget(emptyProgress_, 0, Qt::AlignHCenter);
  for (auto* part : {emptySymbol_, emptyHeadline_, emptyText_}) {
    part->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(part);
  }
  emptyLayout->addStretch(1);
  layout->addWidget(empty_, 1);
  refresh();
}

// The observers go first, so that nothing stopScan() changes is reported to a view that is being
// destroyed.
DezuzaMomentListView::~DezuzaMomentListView() {
  watches_.clear();
  if (moments_) moments_->stopScan();
}

// Each time the view is shown, the list returns to its top 100 ms later, even if a scroll to the
// selection came in between. The view may be gone by then, which is why the callback goes through
// lifetime_.
void DezuzaMomentListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  root_.model().mainExecutor().postAfter(std::chrono::milliseconds(100),
                                         lifetime_.guard([this] { list_->scrollToTop(); }));
}

// Only a new width matters, as row heights don't depend on the viewport's height. A vertical
// scroll bar that takes room from the viewport arrives here too. The event itself is passed on.
bool DezuzaMomentListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize && list_->viewport()->width() != laidOutWidth_) {
    scheduleRowLayout();
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// The work once the loop turns, once however often it is asked for before.
void postOnce(QObject* owner, bool& queued, std::function<void()> work) {
  // The flag is a member of the owner and is captured by reference. That holds because the call is
  // posted with the owner as its context: Qt drops it when the owner is destroyed.
  if (queued) return;
  queued = true;
  QMetaObject::invokeMethod(
      owner,
      [&queued, work = std::move(work)] {
        // Lowered before the work, so a request made during the work is queued for another turn.
        queued = false;
        work();
      },
      Qt::QueuedConnection);
}

}  // namespace

void DezuzaMomentListView::scheduleRowLayout() {
  postOnce(this, rowLayoutQueued_, [this] {
    // Asked again at the time of running: a refresh may have laid the rows out for this width
    // meanwhile, or the flow may have gone.
    if (list_->viewport()->width() == laidOutWidth_ || !moments_) return;
    // Empty heights differ from those of any non-empty list, so showRows() is sure to lay the rows
    // out again.
    rowHeights_.clear();
    showRows();
  });
}

void DezuzaMomentListView::scheduleRefresh() {
  postOnce(this, refreshQueued_, [this] { refresh(); });
}

// Moves the view to another flow or to none. What belongs to the old one ends first, in the order
// observers, scan, list object; then the state kept for display is reset. With a null flow it
// stops there, and moments_ stays null as the sign that nothing is bound.
void DezuzaMomentListView::bind(const std::shared_ptr<DezuzaFlow>& flow) {
  watches_.clear();
  if (moments_) moments_->stopScan();
  moments_.reset();
  flow_ = flow;
  // Without this, a new session whose strips read the same would keep the old cards, and with them
  // an unfolded list of problems.
  stripsShown_.reset();
  shownSelection_.reset();
  problemsUnfolded_ = false;
  if (!flow) return;
  DezuzaMomentList::Actions actions = root_.momentListActions();
  // Translates an empty action from the root into nullopt and wraps a usable one as a
  // std::function, the form the list's actions expect.
  actions.removeAction = [this](const Uuid& id) -> std::optional<std::function<void()>> {
    auto action = root_.removeAction(id);
    if (!action) return std::nullopt;
    return action;
  };
  actions.reveal = reveal_;
  moments_ = std::make_unique<DezuzaMomentList>(flow, root_.model().mainExecutor(), std::move(actions));
  moments_->scanChanged = [this] { scheduleRefresh(); };
  // Observers are also told of other stages of a change; only after the value has changed is there
  // something new to draw.
  const auto redraw = [this](ObservedChange change) {
    if (change == ObservedChange::didChange) scheduleRefresh();
  };
  watches_.push_back(flow->moments.observe(redraw));
  watches_.push_back(flow->sourceReports.observe(redraw));
  watches_.push_back(flow->exportRecords.observe(redraw));
  watches_.push_back(flow->failure.observe(redraw));
  // What the locate button follows.
  watches_.push_back(flow->recordingStatuses.observe(redraw));
  watches_.push_back(root_.model().locateProgress.observe(redraw));
  watches_.push_back(root_.model().isLeavingSession.observe(redraw));
  watches_.push_back(flow->enrichment.observe(redraw));
  watches_.push_back(flow->problemMessages.observe(redraw));
  watches_.push_back(flow->observePhase(redraw));
  // A saved edit changes its row's range, quote and export chip: the rows
  // follow in the same turn.
  watches_.push_back(flow->presentationEdits.observe([this](ObservedChange change) {
    // Runs at once, not queued. isVisibleTo(this) asks whether the list is hidden within this
    // view, so it is true even while the window is off screen and false while the placeholder
    // stands in the list's place.
    if (change == ObservedChange::didChange && moments_ && list_->isVisibleTo(this)) showRows();
  }));
  // Started once scanChanged and the observers are in place, so that they hear of its first result
  // too.
  moments_->startScan();
}

QRect DezuzaMomentListView::rowRect(int rank) const {
  // Ranks count from 1 and items from 0, so rank 1 is item 0; rank 0 or one beyond the last gives
  // an empty rectangle.
  if (rank < 1 || rank > items_->rowCount()) return {};
  return list_->visualRect(items_->index(rank - 1, 0));
}

// Looks for a whole row by its identifier first, then for a part inside a row, such as its chip.
// Parts aren't items of their own, so their place is computed from the row's geometry. The result
// is in viewport coordinates, and empty if nothing matches.
QRect DezuzaMomentListView::rowRect(const QString& identifier) const {
  const auto found = items_->match(items_->index(0, 0), identifierRole, identifier, 1, Qt::MatchExactly);
  if (!found.isEmpty()) return list_->visualRect(found.front());
  for (int index = 0; index < items_->rowCount() && index < static_cast<int>(rows_.size()); ++index) {
    const QRect part = RowDelegate::partRect(rows_[static_cast<std::size_t>(index)],
                                             list_->visualRect(items_->index(index, 0)), identifier);
    if (!part.isEmpty()) return part;
  }
  return {};
}

// Gathers all that the strips show into one value and stops if it equals what is already there.
// Cards thus survive most refreshes along with their selected text and scroll position. Anything
// further that a strip is to show has to join StripsShown, or its change would go unnoticed.
void DezuzaMomentListView::rebuildStrips() {
  std::optional<StripsShown> shown;
  if (moments_) {
    shown = StripsShown{moments_->retryStrip(), moments_->outdatedStrip(), moments_->problemsLabel(),
                        moments_->problemLines(), moments_->offersLocate()};
  }
  if (stripsShown_ && *stripsShown_ == shown) return;
  stripsShown_ = shown;
  // Taking an item out of a layout leaves its widget alive under its parent, so the widget and the
  // item are deleted separately.
  while (auto* item = stripsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Builds one card: the lines, then the button and the note if the strip has them. The work in
  // run belongs to the button and is dropped when there is none.
  const auto addStrip = [this](const DezuzaMomentList::Strip& strip, const char* button, const char* note,
                               std::function<void()> run) {
    auto* card = new DezuzaCard(8, ColorRef{ThemeColor::orange}, strips_);
    for (const auto& line : strip.lines) {
      // At most a few lines; the whole line is its help and is what a copy takes.
      auto* shown = new DezuzaSelectableClampedLabel(DezuzaMomentList::stripLineLimit, card);
      shown->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
      DezuzaTheme::bindTextColor(shown, ColorRef{ThemeColor::primaryLabel});
      shown->setFullText(text(line));
      shown->setToolTip(text(line));
      card->contentLayout()->addWidget(shown);
    }
    if (strip.buttonTitle) {
      auto* action = new QPushButton(text(*strip.buttonTitle), card);
      dezuzaIdentify(action, button);
      action->setToolTip(text(strip.buttonHelp));
      if (const auto symbol = SymbolName::known(DezuzaMomentList::stripButtonSymbol)) {
        action->setIcon(symbolIcon(*symbol, ColorRef{ThemeColor::primaryLabel}));
        DezuzaSymbols::tag(action, *symbol);
      }
      connect(action, &QPushButton::clicked, this, std::move(run));
      card->contentLayout()->addWidget(action, 0, Qt::AlignLeft);
    }
    if (strip.note) {
      auto* shown = wrappingLabel(text(*strip.note), TextStyle::caption, std::nullopt,
                                  ColorRef{ThemeColor::secondaryLabel}, card);
      if (note) shown->setObjectName(note);
      card->contentLayout()->addWidget(shown);
    }
    stripsLayout_->addWidget(card);
  };
  if (!shown) return;
  // The strips' buttons use moments_ without a check. When refresh() finds no flow, it clears
  // moments_ and takes the strips down in the same call, so no button is left to click.
  if (const auto& retry = shown->retry) {
    addStrip(*retry, "dezuza.retryFailedSources", "dezuza.retryFailedSources.note",
             [this] { moments_->retryFailedSources(); });
  }
  if (const auto& outdated = shown->outdated) {
    addStrip(*outdated, "dezuza.rereadOutdated", nullptr, [this] { moments_->rereadOutdated(); });
  }
  if (const auto& problems = shown->problems) {
    // Folded at first; it stays as the user left it while the session shows.
    auto* card = new DezuzaCard(8, ColorRef{ThemeColor::orange}, strips_);
    auto* title = new QToolButton(card);
    dezuzaIdentify(title, "dezuza.flowProblems", text(*problems));
    title->setText(text(*problems));
    title->setFont(DezuzaTheme::font(textStyle(TextStyle::caption, FontWeight::semibold)));
    title->setIcon(symbolIcon(SymbolName("exclamationmark.triangle.fill"), ColorRef{ThemeColor::warning}));
    title->setIconSize(QSize(12, 12));
    title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    title->setAutoRaise(true);
    QPalette warning = title->palette();
    warning.setColor(QPalette::ButtonText, DezuzaTheme::color(ThemeColor::warning));
    title->setPalette(warning);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(2);
    auto* arrow = new QToolButton(card);
    arrow->setAutoRaise(true);
    arrow->setArrowType(problemsUnfolded_ ? Qt::DownArrow : Qt::RightArrow);
    arrow->setFixedSize(14, 14);
    titleRow->addWidget(arrow);
    titleRow->addWidget(title, 1, Qt::AlignLeft);
    card->contentLayout()->addLayout(titleRow);

    auto* body = new QWidget(card);
    body->setObjectName("dezuza.flowProblems.lines");
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 4, 0, 0);
    bodyLayout->setSpacing(4);
    auto* scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* lines = new QWidget;
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(4);
    for (const auto& line : shown->problemLines) {
      auto* shown =
          wrappingLabel(text(line), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::primaryLabel}, lines);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
      linesLayout->addWidget(shown);
    }
    scroll->setWidget(lines);
    lines->setAutoFillBackground(false);  // setWidget turns it on; the card shows through
    bodyLayout->addWidget(scroll);
    if (shown->locate) {
      auto* locate = new QPushButton(text(DezuzaMomentList::locateTitle), body);
      dezuzaIdentify(locate, "dezuza.locateRecordings");
      connect(locate, &QPushButton::clicked, this, [this] { moments_->locateRecordings(); });
      bodyLayout->addWidget(locate, 0, Qt::AlignLeft);
    }
    card->contentLayout()->addWidget(body);
    body->setVisible(problemsUnfolded_);
    // The lines' area is as high as they are, at most 140 points, then scrolls.
    const auto fit = [this, scroll, lines] {
      // The card's width less the strips' margins and the card's padding.
      const int width = std::max(120, strips_->width() - 36);
      // Wrapped labels have a definite height only for a given width. Lines that want 90 get 90
      // and no scroll bar; lines that want 200 get 140 and a bar.
      const int wanted = lines->layout()->totalHeightForWidth(width);
      scroll->setFixedHeight(std::min(140, wanted));
      scroll->setVerticalScrollBarPolicy(wanted > 140 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    };
    // Called once for the start and again at each toggle, as the strips' width may have changed in
    // between.
    fit();
    // The widgets captured here sit in the same card as the two buttons that call it, so they are
    // deleted together with their callers.
    const auto toggle = [this, body, arrow, fit] {
      problemsUnfolded_ = !problemsUnfolded_;
      arrow->setArrowType(problemsUnfolded_ ? Qt::DownArrow : Qt::RightArrow);
      body->setVisible(problemsUnfolded_);
      fit();
    };
    connect(title, &QToolButton::clicked, this, toggle);
    connect(arrow, &QToolButton::clicked, this, toggle);
    stripsLayout_->addWidget(card);
  }
  // The gap at the top exists only while there is a card, so the header moves right up when there
  // are none.
  strips_->setContentsMargins(0, stripsLayout_->count() > 0 ? 6 : 0, 0, 0);
}

void DezuzaMomentListView::refresh() {
  const auto flow = root_.model().flow.get();
  // Has to come before everything else, because bind() replaces moments_, which the rest of the
  // method reads.
  if (flow != flow_) bind(flow);
  rebuildStrips();
  if (!moments_) {
    headerRow_->hide();
    list_->hide();
    empty_->hide();
    return;
  }
  const auto empty = moments_->emptyState();
  // The placeholder and the list with its header exclude each other.
  empty_->setVisible(empty.has_value());
  list_->setVisible(!empty);
  headerRow_->setVisible(!empty);
  if (empty) {
    emptySymbol_->setVisible(empty->symbol.has_value());
    emptyProgress_->setVisible(!empty->symbol);
    if (const auto symbol = empty->symbol ? SymbolName::known(*empty->symbol) : std::nullopt) {
      emptySymbol_->setPixmap(
          DezuzaSymbols::pixmap(*symbol, DezuzaTheme::color(ThemeColor::secondaryLabel), 34, devicePixelRatioF()));
    }
    emptyHeadline_->setVisible(empty->headline.has_value());
    emptyHeadline_->setText(empty->headline ? text(*empty->headline) : QString());
    emptyText_->setText(text(empty->text));
    // Returns without showRows(), so rows_ and items_ keep their last content while the list is
    // hidden.
    return;
  }
  showRows();
}

// Needs moments_ to be set, which its callers check. It fetches the rows, then brings items,
// heights, strings and selection in line with them, in that order, as each step relies on the one
// before.
void DezuzaMomentListView::showRows() {
  const auto header = moments_->header();
  header_->setText(text(header.title));
  headerCount_->setVisible(header.count.has_value());
  headerCount_->setText(header.count ? text(*header.count) : QString());

  // Marks the selection changes up to the end of the method as the view's own; otherwise the
  // handler would report them to the root as the user's choice.
  applyingSelection_ = true;
  rows_ = moments_->rows(root_.selection());
  // An item's index is its position, so with an equal count the items can stay. Only another count
  // makes them anew, which also resets the list's selection.
  if (items_->rowCount() != static_cast<int>(rows_.size())) {
    items_->clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
      auto* item = new QStandardItem;
      // Set before the item is appended, so that a list told of the new row can already look its
      // clip up.
      item->setData(static_cast<int>(index), rowRole);
      items_->appendRow(item);
    }
  }
  // A row changes height with its quote and title lines: the list lays its rows out again.
  std::vector<int> heights;
  for (const auto& row : rows_) heights.push_back(RowGeometry::height(row, list_->viewport()->width()));
  // The width is compared as well, since rows can keep their heights at a new width and still need
  // to be laid out for it.
  if (heights != rowHeights_ || list_->viewport()->width() != laidOutWidth_) {
    rowHeights_ = std::move(heights);
    laidOutWidth_ = list_->viewport()->width();
    list_->doItemsLayout();
  }
  int selectedRow = -1;
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    // Written on each pass, even to items that stayed, because the same position may now hold
    // another clip.
    auto* item = items_->item(static_cast<int>(index));
    item->setData(text(rows_[index].identifier()), identifierRole);
    item->setData(text(rows_[index].accessibilityLabel()), Qt::AccessibleTextRole);
    item->setData(text(rows_[index].accessibilitySummary()), Qt::AccessibleDescriptionRole);
    item->setToolTip(text(rows_[index].helpTag()));
    if (rows_[index].isSelected) selectedRow = static_cast<int>(index);
  }
  if (selectedRow >= 0) {
    const auto index = items_->index(selectedRow, 0);
    // Moves the current row along with the selection, so the arrow keys continue from the selected
    // clip.
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // A selection made elsewhere scrolls into view with the smallest movement.
    if (shownSelection_ != root_.selection()) list_->scrollTo(index, QAbstractItemView::EnsureVisible);
  } else {
    // Also the case when the kept selection isn't among the rows.
    list_->selectionModel()->clearSelection();
  }
  // Remembered so that later redraws with the same selection don't pull the list back from where
  // the user has scrolled.
  shownSelection_ = root_.selection();
  applyingSelection_ = false;
  // The delegate paints from rows_, whose changes the item model can't report, so the repaint is
  // asked for here.
  list_->viewport()->update();
}

// The position is in viewport coordinates, which is what indexAt() takes; a click below the last
// row finds no item and opens no menu.
void DezuzaMomentListView::showMenu(const QPoint& position) {
  const auto index = list_->indexAt(position);
  if (!index.isValid() || !moments_) return;
  // A copy and not a reference: the menu stays open while the loop runs, and rows_ may be replaced
  // before the user picks an entry.
  const auto row = rows_.at(index.data(rowRole).toInt());
  const auto items = moments_->menu(row);
  auto* menu = new QMenu(this);
  menu->setObjectName("dezuza.momentRow.menu");
  // popup() returns at once, so nobody is left here to delete the menu; it does so itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The entries are taken by position: moments_->menu() must give at least two, the one for
  // revealing first and the one for removing second.
  auto* reveal = menu->addAction(text(items[0].title), this, [this, row] { moments_->revealExport(row); });
  reveal->setEnabled(items[0].enabled);
  menu->addSeparator();
  auto* remove = menu->addAction(text(items[1].title), this, [this, id = row.moment.id()] { moments_->remove(id); });
  remove->setEnabled(items[1].enabled);
  menu->popup(list_->viewport()->mapToGlobal(position));
}

}  // namespace dedava::dezuza
