/*
 * Builds the transcript pane's widgets and keeps them in step with one DezuzaTranscriptPaneState,
 * which the pane owns. Input goes one way: clicks, keys, search text, resizes and show or hide
 * events are turned into calls on the state. Output goes the other way: a change of the state's
 * revision runs refresh(), which reads the state again and rewrites the header, the selection bar,
 * the content page and the rename dialog. Scrolling is the exception, since the state asks for it
 * through a callback that ends in scrollTo(). The widgets must exist before the observer and the
 * callback are set, because both use them without null checks.
 */
#include "transcriptpane/qt/dezuza_transcript_pane.h"

#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_search_field.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "transcriptpane/qt/dezuza_transcript_list_model.h"
#include "transcriptpane/qt/dezuza_transcript_rename_dialog.h"
#include "transcriptpane/qt/dezuza_transcript_row_delegate.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dedava::dezuza {

namespace {

using Pane = DezuzaTranscriptPaneState;

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QFont paneFont(TextStyle style, std::optional<FontWeight> weight = std::nullopt) {
  return DezuzaTheme::font(textStyle(style, weight));
}

// One line of text that never wraps: elided at its end, or, for a hint that
// must never be cut, not drawn at all when it does not fit.
class OneLineText : public QLabel {
 public:
  // What happens to text wider than the label: elide cuts it with an ellipsis, hide draws nothing
  // while the label keeps its place in the layout.
  enum class Overflow { elide, hide };
  OneLineText(Overflow overflow, QWidget* parent) : QLabel(parent), overflow_(overflow) {
    // Ignored makes the layout disregard the hint's width, so the label takes whatever room is
    // left and a long line can't push the buttons aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()}; }
  // A minimum width of zero lets the pane become narrower than the text; the height still reserves
  // one line.
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

 protected:
  // Replaces QLabel's own painting, so QLabel settings such as alignment or word wrap have no
  // effect here. Text exactly as wide as the label counts as fitting.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const bool fits = fontMetrics().horizontalAdvance(text()) <= width();
    if (overflow_ == Overflow::hide && !fits) return;
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }

 private:
  Overflow overflow_;
};

// A quiet button that keeps its ideal size.
DezuzaButton* quietButton(const QString& title, const QString& identifier, const QString& label, QWidget* parent) {
  auto* button = new DezuzaButton(title, {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, parent);
  dezuzaIdentify(button, identifier, label);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

// The list's ground: the canvas at 60 % in a rounded rectangle.
class ListGround : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Painted behind the list, whose own background fill is turned off in makeContent(), so this
  // shape is what shows between and under the rows.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(shape, DezuzaTheme::color(ColorRef{ThemeColor::canvas, 0.6}));
  }
};

}  // namespace

// Takes over the state, builds the three parts and then connects them to it. The order matters:
// makeHeader(), makeSelectionBar() and makeContent() set the widget pointers that refresh() and
// scrollTo() use, so the observer and the scroller come after them.
DezuzaTranscriptPane::DezuzaTranscriptPane(std::unique_ptr<DezuzaTranscriptPaneState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.transcript.pane"), QStringLiteral("Transcript"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new DezuzaCard(12, std::nullopt, this);
  outer->addWidget(card);
  auto* column = card->contentLayout();
  column->setSpacing(10);

  auto* header = new QWidget(card);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(8);
  headerColumn->addWidget(makeHeader());
  headerColumn->addWidget(makeSelectionBar());
  column->addWidget(header);
  // The stretch of 1 gives the content the height that the header and the selection bar leave
  // over.
  column->addWidget(makeContent(), 1);

  // Other kinds of change are ignored, so the widgets are redrawn from the state after a change
  // and not in the middle of one. The token keeps the observation alive for as long as the pane
  // holds it.
  revisionToken_ = state_->revision.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  });
  state_->setScroller([this](const Pane::ScrollCommand& command) { scrollTo(command); });
  // The observer reports changes, so the first fill from the state's present values is done by
  // hand.
  refresh();
}

// Both callbacks capture this pane, so they are cut before any member is destroyed. The token
// would go before the state anyway, being declared after it, but the scroller is handed to the
// state and has to be replaced by an empty one.
DezuzaTranscriptPane::~DezuzaTranscriptPane() {
  // The state goes last: nothing it calls may reach the widgets any more.
  revisionToken_.reset();
  state_->setScroller({});
}

// Lays out title, counter, step buttons and search field from left to right. The stretch after the
// title pushes the rest to the right edge. The counter and the step buttons get their visibility
// from refreshHeader().
QWidget* DezuzaTranscriptPane::makeHeader() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* title = new QLabel(QStringLiteral("Transcript"), row);
  title->setFont(DezuzaTheme::font({13, FontWeight::semibold}));
  dezuzaIdentify(title, QStringLiteral("dezuza.transcript.title"), QStringLiteral("Transcript"));
  setAccessibleRole(title, AccessibleRole::heading);
  layout->addWidget(title);
  layout->addSpacing(8);
  layout->addStretch(1);

  counter_ = new QLabel(row);
  counter_->setFont(paneFont(TextStyle::caption));
  DezuzaTheme::bindTextColor(counter_, {ThemeColor::secondaryLabel});
  dezuzaIdentify(counter_, QStringLiteral("dezuza.transcript.matchCounter"));
  layout->addWidget(counter_);

  // Builds one arrow button without a title; the label gives it a name for screen readers. The
  // click handler copies delta, because it runs long after this function has returned: -1 steps to
  // the previous match, 1 to the next.
  const auto stepButton = [this, row, layout](SymbolName symbol, const QString& identifier, const QString& label,
                                              int delta) {
    auto* button = quietButton(QString(), identifier, label, row);
    button->setSymbol(symbol);
    connect(button, &QPushButton::clicked, this, [this, delta] { state_->step(delta); });
    layout->addWidget(button);
    return button;
  };
  previous_ = stepButton(SymbolName("chevron.up"), QStringLiteral("dezuza.transcript.previousMatch"),
                         QStringLiteral("Previous transcript match"), -1);
  next_ = stepButton(SymbolName("chevron.down"), QStringLiteral("dezuza.transcript.nextMatch"),
                     QStringLiteral("Next transcript match"), 1);

  search_ = new DezuzaSearchField(QStringLiteral("Search transcript"), QStringLiteral("dezuza.transcript.search"),
                                  QStringLiteral("dezuza.transcript.clearSearch"), row);
  search_->setMinimumWidth(120);
  search_->setMaximumWidth(220);
  // The field keeps its width before the other items give way.
  search_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // What is typed goes to the state at once. If that changes the revision, refresh() runs inside
  // this call and comes back to the field in refreshHeader().
  connect(search_, &DezuzaSearchField::textChanged, this,
          [this](const QString& text) { state_->setQuery(text.toStdString()); });
  layout->addWidget(search_, 0);
  return row;
}

// Builds two action buttons, one place for text beside them and a warning row underneath. The hint
// and the selected line are two labels with the same stretch in the same row;
// refreshSelectionBar() shows one of them at a time, so they appear to share the place.
QWidget* DezuzaTranscriptPane::makeSelectionBar() {
  auto* bar = new QWidget(this);
  dezuzaIdentify(bar, QStringLiteral("dezuza.transcript.selectionActions"), QStringLiteral("Selection"));
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // The action is a pointer to a member function of the state, so one handler serves both buttons.
  // unique_ptr has no ->* operator, hence the get().
  const auto actionButton = [this, bar, row](const QString& title, const QString& identifier, void (Pane::*action)()) {
    auto* button = quietButton(title, identifier, title, bar);
    connect(button, &QPushButton::clicked, this, [this, action] { (state_.get()->*action)(); });
    row->addWidget(button);
    return button;
  };
  startButton_ = actionButton(QStringLiteral("Start clip here"), QStringLiteral("dezuza.transcript.startAtSelection"),
                              &Pane::startClipHere);
  endButton_ = actionButton(QStringLiteral("End clip here"), QStringLiteral("dezuza.transcript.endAtSelection"),
                            &Pane::endClipHere);

  // Drawn whole or not at all when the bar is narrow; the tool tip is set independently of that.
  hint_ = new OneLineText(OneLineText::Overflow::hide, bar);
  hint_->setText(qt(Pane::selectionHint));
  hint_->setToolTip(qt(Pane::selectionHintHelp));
  hint_->setFont(paneFont(TextStyle::caption));
  DezuzaTheme::bindTextColor(hint_, {ThemeColor::tertiaryLabel});
  dezuzaIdentify(hint_, QStringLiteral("dezuza.transcript.selectionHint"), qt(Pane::selectionHint));
  row->addWidget(hint_, 1);
  selection_ = new OneLineText(OneLineText::Overflow::elide, bar);
  selection_->setFont(paneFont(TextStyle::caption));
  DezuzaTheme::bindTextColor(selection_, {ThemeColor::secondaryLabel});
  selection_->setObjectName(QStringLiteral("dezuza.transcript.selectedLine"));
  row->addWidget(selection_, 1);
  column->addLayout(row);

  // Icon and text sit in a widget of their own, so hiding that widget removes both and the space
  // they take.
  refusalRow_ = new QWidget(bar);
  auto* refusalLayout = new QHBoxLayout(refusalRow_);
  refusalLayout->setContentsMargins(0, 0, 0, 0);
  refusalLayout->setSpacing(4);
  auto* symbol = new DezuzaSymbolView(SymbolName("exclamationmark.circle"), textStyle(TextStyle::caption),
                                      {ThemeColor::warning}, refusalRow_);
  refusalLayout->addWidget(symbol, 0, Qt::AlignTop);
  refusal_ = new QLabel(refusalRow_);
  refusal_->setWordWrap(true);
  refusal_->setFont(paneFont(TextStyle::caption));
  DezuzaTheme::bindTextColor(refusal_, {ThemeColor::warning});
  refusalLayout->addWidget(refusal_, 1);
  dezuzaIdentify(refusalRow_, QStringLiteral("dezuza.transcript.anchorRefusal"));
  column->addWidget(refusalRow_);
  return bar;
}

// Makes a stack of three pages in this order: loading, list, message. refreshContent() picks the
// loading page by its index 0, so that page has to be added first; the other two are picked by
// pointer.
QWidget* DezuzaTranscriptPane::makeContent() {
  content_ = new QStackedWidget(this);
  content_->setMinimumHeight(150);

  auto* loadingPage = new QWidget(content_);
  auto* loadingLayout = new QVBoxLayout(loadingPage);
  loading_ = new QProgressBar(loadingPage);
  // Equal minimum and maximum put a QProgressBar into its busy state, which shows activity without
  // a percentage.
  loading_->setRange(0, 0);
  loading_->setTextVisible(false);
  loading_->setFixedSize(96, 6);
  dezuzaIdentify(loading_, QStringLiteral("dezuza.transcript.loading"), QStringLiteral("Loading transcript"));
  loadingLayout->addWidget(loading_, 0, Qt::AlignCenter);
  content_->addWidget(loadingPage);

  listHolder_ = new ListGround(content_);
  auto* listLayout = new QVBoxLayout(listHolder_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  list_ = new QListView(listHolder_);
  dezuzaIdentify(list_, QStringLiteral("dezuza.transcript.list"), QStringLiteral("Transcript lines"));
  // The model is a child of the list and the delegate makes itself one too, so both are deleted
  // with it. Both refer to the state rather than copy it.
  model_ = new DezuzaTranscriptListModel(*state_, list_);
  list_->setModel(model_);
  list_->setItemDelegate(new DezuzaTranscriptRowDelegate(*state_, *model_, *list_));
  list_->setFrameShape(QFrame::NoFrame);
  // This stops clicks and keys from selecting rows by themselves. markSelectedRow() writes to the
  // selection model directly, which the mode does not restrict, so the selection follows the
  // state.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // scrollTo() computes its target in pixels, which is correct only while the scroll bar counts
  // pixels and not items.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the bar permanently there, the viewport keeps its width when the content grows past the
  // window, so text does not wrap anew because a bar appeared.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Row heights depend on the width through word wrapping, so the items are laid out again after a
  // resize. For the same reason the sizes can't be declared uniform.
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  list_->setSpacing(0);
  list_->setMouseTracking(false);
  // The card shows through (a style sheet here would keep the scroll bar in
  // the appearance it was first drawn in).
  list_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  // Long transcripts are measured a batch at a time, so the window stays responsive.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(200);
  // Both objects are watched because events arrive at different ones: resizes and pointer events
  // at the viewport, key presses at the list, which has the focus.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index.row()); });
  listLayout->addWidget(list_);
  content_->addWidget(listHolder_);

  message_ = new QLabel(content_);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setFont(paneFont(TextStyle::caption));
  DezuzaTheme::bindTextColor(message_, {ThemeColor::secondaryLabel});
  message_->setObjectName(QStringLiteral("dezuza.transcript.emptyMessage"));
  content_->addWidget(message_);

  // Moves the scroll bar's value property, so an animated scroll passes through the same path as a
  // manual one.
  scrollAnimation_ = new QPropertyAnimation(list_->verticalScrollBar(), "value", this);
  scrollAnimation_->setDuration(followAnimationMilliseconds);
  scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
  return content_;
}

// Runs for spontaneous shows too, such as a window coming back from being minimised. As
// hideEvent() skips the spontaneous hides, appear() can be called twice without a disappear()
// between.
void DezuzaTranscriptPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  state_->appear();
}

void DezuzaTranscriptPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A minimised window keeps loading; a pane taken away stops.
  if (!event->spontaneous()) state_->disappear();
}

// Handles the events that the list and its viewport receive before they see them. Returning true
// consumes an event; a resize is passed on, since the list needs it for its own layout.
bool DezuzaTranscriptPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize) {
    state_->viewportResized(list_->viewport()->width(), list_->viewport()->height());
  }
  if (event->type() == QEvent::ContextMenu && (watched == list_->viewport() || watched == list_)) {
    // The pointer's row, or from the keyboard the current one.
    const auto* request = static_cast<QContextMenuEvent*>(event);
    // A request on the viewport carries a position in viewport coordinates. One that arrives at
    // the list itself has no useful position, so the menu opens at the middle of the current row.
    // visualRect() is in viewport coordinates too, so one mapToGlobal() serves both cases.
    const QModelIndex index = watched == list_->viewport() ? list_->indexAt(request->pos()) : list_->currentIndex();
    if (index.isValid()) {
      const QPoint at = watched == list_->viewport() ? request->pos() : list_->visualRect(index).center();
      showContextMenu(index.row(), list_->viewport()->mapToGlobal(at));
    }
    // Consumed even when no row was hit, so a request over empty space does not travel on to a
    // parent widget.
    return true;
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    // Return, Enter and Space act on the current row as a click does.
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Without a current row the key is left to the list's normal handling.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && list_->currentIndex().isValid()) {
      activate(list_->currentIndex().row());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Rewrites all parts whatever changed, so it must stay harmless to run repeatedly. It can also run
// while a handler of this pane is still calling the state.
void DezuzaTranscriptPane::refresh() {
  refreshHeader();
  refreshSelectionBar();
  refreshContent();
  refreshRenameDialog();
}

// The counter and arrows are visible during a search, and the arrows are enabled only when there
// is a match to step to. A search without matches therefore shows the counter beside two disabled
// arrows.
void DezuzaTranscriptPane::refreshHeader() {
  const bool searching = state_->isSearchActive();
  counter_->setVisible(searching);
  previous_->setVisible(searching);
  next_->setVisible(searching);
  counter_->setText(QString::fromStdString(state_->matchCounterText()));
  const bool hasMatches = !state_->matchIndices().empty();
  previous_->setEnabled(hasMatches);
  next_->setEnabled(hasMatches);
  const QString query = QString::fromStdString(state_->query());
  // Text typed by the user is already in the field when the change comes back from the state.
  // Setting it again is skipped; the field is written when the query changed elsewhere.
  if (search_->text() != query) search_->setText(query);
}

// Copies the state's texts into the bar. The two buttons share one enabled flag but have separate
// help texts.
void DezuzaTranscriptPane::refreshSelectionBar() {
  const bool disabled = state_->actionsDisabled();
  startButton_->setEnabled(!disabled);
  endButton_->setEnabled(!disabled);
  startButton_->setToolTip(QString::fromStdString(state_->startHelpText()));
  endButton_->setToolTip(QString::fromStdString(state_->endHelpText()));

  const auto selected = state_->selectionText();
  hint_->setVisible(!selected);
  selection_->setVisible(selected.has_value());
  if (selected) {
    // The help text and the accessible label are dereferenced unchecked, so the state must supply
    // both whenever selectionText() has a value.
    selection_->setText(QString::fromStdString(*selected));
    selection_->setToolTip(QString::fromStdString(*state_->selectionHelpText()));
    selection_->setAccessibleName(QString::fromStdString(*state_->selectionAccessibleLabel()));
  }
  const auto refusal = state_->refusal();
  refusalRow_->setVisible(refusal.has_value());
  // Without a refusal the text is emptied as well as hidden, and the accessible name taken from it
  // is emptied with it.
  refusal_->setText(refusal ? QString::fromStdString(*refusal) : QString());
  refusalRow_->setAccessibleName(refusal_->text());
}

// Chooses the page by priority: loading while the sentences are not ready, then a message if the
// state has one, otherwise the list. The model is refreshed in the last case alone, so it can lag
// behind the state while another page is up.
void DezuzaTranscriptPane::refreshContent() {
  if (!state_->sentencesReady()) {
    content_->setCurrentIndex(0);
    return;
  }
  if (const auto message = state_->emptyMessage()) {
    message_->setText(QString::fromStdString(*message));
    content_->setCurrentWidget(message_);
    return;
  }
  // The model comes first, because markSelectedRow() looks rows up in it. The viewport is
  // repainted as a whole, since highlights and the playing word can change without any model entry
  // changing.
  model_->refresh();
  markSelectedRow();
  list_->viewport()->update();
  content_->setCurrentWidget(listHolder_);
  // Tells the state once in the pane's life that the list is on screen. The refresh in the
  // constructor runs before the pane is visible, so it leaves this to a later one. The flag is set
  // before the call, so a refresh caused by listAppeared() does not repeat it.
  if (!listHasAppeared_ && isVisible()) {
    listHasAppeared_ = true;
    state_->listAppeared();
  }
}

// Searches the entries for pieces of the selected line and selects the first one whose decoration
// says it is selected. A line can be split into several pieces, so the line index alone does not
// decide.
void DezuzaTranscriptPane::markSelectedRow() {
  // The selected piece is the view's selection too, so assistive tools read it as selected.
  QItemSelectionModel* selection = list_->selectionModel();
  const auto& selected = state_->selectedLine();
  // Without a selected line the loop body never runs and the selection is cleared below. The kind
  // is tested before the part is read, because other entries need not have one.
  for (int row = 0; selected && row < model_->rowCount(); ++row) {
    const DezuzaTranscriptListEntry& entry = model_->entry(row);
    if (entry.kind != DezuzaTranscriptListEntry::Kind::linePiece || entry.lineIndex != selected->index) continue;
    if (state_->decoration(*entry.part).isSelected) {
      selection->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
      return;
    }
  }
  selection->clearSelection();
}

// Makes the dialog follow the state's renaming value: opened when a rename has begun and no dialog
// exists, closed when the rename has ended and one is still there. In the two remaining cases
// nothing happens, so repeated refreshes do not open a second dialog.
void DezuzaTranscriptPane::refreshRenameDialog() {
  if (state_->renaming() && !renameDialog_) {
    renameDialog_ = new DezuzaTranscriptRenameDialog(*state_, this);
    renameDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself after closing, so the pointer has to be cleared then; otherwise
    // the tests above would look at a deleted dialog.
    connect(renameDialog_, &QObject::destroyed, this, [this] { renameDialog_ = nullptr; });
    // open() returns at once, unlike exec(), so the refresh that led here can finish.
    renameDialog_->open();
  } else if (!state_->renaming() && renameDialog_) {
    // Closing a QDialog that is still visible rejects it, so cancelRename() runs on that path too.
    renameDialog_->close();
  }
}

// Carries out a row's action, for a click and for the keyboard alike: select a line piece, seek to
// an evidence row's start or activate a region. The markers of the open clip do nothing.
void DezuzaTranscriptPane::activate(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  using Kind = DezuzaTranscriptListEntry::Kind;
  // A copy, not a reference: the state call below can lead to refresh(), which may replace the
  // model's entries while this one is still in use.
  const DezuzaTranscriptListEntry entry = model_->entry(row);
  switch (entry.kind) {
    case Kind::linePiece: state_->selectPart(*entry.part); break;
    case Kind::evidence: state_->seek(entry.evidenceStart); break;
    case Kind::regionHeader: state_->activateRegion(*entry.mark); break;
    case Kind::openClipStart:
    case Kind::openClipEnd: break;
  }
}

// Builds the menu from what the state offers for the speaker and returns null when it offers
// nothing. The merge submenu appears when there are voices to merge into, the separate item when
// the state gives it a title. The menu belongs to the given parent.
QMenu* DezuzaTranscriptPane::makeSpeakerMenu(const std::string& speakerId, QWidget* parent) {
  const auto menu = state_->speakerMenu(speakerId);
  if (!menu) return nullptr;
  auto* items = new QMenu(parent);
  items->setObjectName(QStringLiteral("dezuza.transcript.speakerMenu"));
  const auto voice = menu->voice;
  // The actions fire after this function has returned, so they hold copies of the voice and the
  // ids instead of references to the local menu description.
  items->addAction(QString::fromStdString(menu->renameTitle), this, [this, voice] { state_->beginRename(voice); });
  if (!menu->mergeTargets.empty()) {
    QMenu* merge = items->addMenu(QString::fromStdString(menu->mergeTitle));
    for (const auto& target : menu->mergeTargets) {
      merge->addAction(QString::fromStdString(target.name), this,
                       [this, id = voice.id, into = target.id] { state_->mergeVoice(id, into); });
    }
  }
  if (menu->separateTitle) {
    items->addAction(QString::fromStdString(*menu->separateTitle), this,
                     [this, id = voice.id] { state_->separateVoice(id); });
  }
  return items;
}

// Line pieces with a speaker get a menu; on other rows the request ends without one. The row must
// be valid, which eventFilter() has checked.
void DezuzaTranscriptPane::showContextMenu(int row, const QPoint& globalPosition) {
  const DezuzaTranscriptListEntry& entry = model_->entry(row);
  if (entry.kind != DezuzaTranscriptListEntry::Kind::linePiece || !entry.part->sentence.speakerId) return;
  QMenu* menu = makeSpeakerMenu(*entry.part->sentence.speakerId, this);
  if (!menu) return;
  // popup() returns before the user has chosen, so the menu can't be deleted here and does it
  // itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPosition);
}

// Centres a display row in the viewport, or does nothing when the model has no items for it. A row
// can cover several items, so the rectangles of the first and last are united and the middle of
// the whole is used.
void DezuzaTranscriptPane::scrollTo(const Pane::ScrollCommand& command) {
  const auto rows = model_->rowsOf("s" + std::to_string(command.lineIndex));
  if (!rows) return;
  QRect area = list_->visualRect(model_->index(rows->first));
  area = area.united(list_->visualRect(model_->index(rows->second)));
  QScrollBar* bar = list_->verticalScrollBar();
  // Rectangles are relative to the viewport, so the bar's value is added to get a position in the
  // content. With the bar at 1000, the row's middle at 350 and a viewport 400 high, the target is
  // 1000 + 350 - 200 = 1150. Clamping keeps rows near either end within the bar's range.
  const int target =
      std::clamp(bar->value() + area.center().y() - list_->viewport()->height() / 2, bar->minimum(), bar->maximum());
  // A running animation would go on overwriting the bar's value, so it is stopped before a jump as
  // well as before a new animation, which then starts from wherever the bar stands.
  scrollAnimation_->stop();
  if (!command.isAnimated) {
    bar->setValue(target);
    return;
  }
  scrollAnimation_->setStartValue(bar->value());
  scrollAnimation_->setEndValue(target);
  scrollAnimation_->start();
}

}  // namespace dedava::dezuza
