/*
 * Builds the session details as a frameless popup: one group per source recording, then the
 * session's problem messages, all inside a scroll area. The constructor subscribes to the
 * session's and the model's observables, and a change queues a rebuild that replaces the scrolled
 * content as a whole. Two things outlive a rebuild, both keyed by recording id: the audio choice
 * widgets and the set of unfolded proposal details. Each rebuild ends by fitting the popup's
 * height to its content, and later layout requests from that content fit it again. However the
 * popup is hidden, the closed callback runs.
 */
#include "mainwindow/qt/dezuza_session_details_popover.h"

#include "mainwindow/dezuza_session_details.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include <QFrame>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace dedava::dezuza {

using window_text::text;
using window_text::wrappingLabel;

namespace {

// A symbol name that is not known leaves the label without a pixmap instead of failing. The pixmap
// is drawn for the parent's device pixel ratio, so it stays sharp on scaled screens. The
// accessible name is left empty because the text beside the glyph carries the meaning.
QLabel* glyphLabel(std::string_view symbol, ThemeColor color, QWidget* parent) {
  auto* glyph = new QLabel(parent);
  glyph->setAccessibleName(QString());
  if (const auto known = SymbolName::known(symbol)) {
    glyph->setPixmap(DezuzaSymbols::pixmap(*known, DezuzaTheme::color(color), 12, parent->devicePixelRatioF()));
  }
  return glyph;
}

// A warning line: the triangle, then the text in the warning colour.
QHBoxLayout* warningLine(const std::string& message, QLabel** shown, QWidget* parent) {
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  line->addWidget(glyphLabel("exclamationmark.triangle.fill", ThemeColor::warning, parent), 0, Qt::AlignTop);
  *shown = wrappingLabel(text(message), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::warning}, parent);
  // The text takes all the spare width so that it can wrap. It is also handed back through
  // `shown`, since callers go on to adjust it.
  line->addWidget(*shown, 1);
  return line;
}

}  // namespace

// flow_ is read through the member model_, because the parameter has been moved from by then;
// model_ therefore has to be declared before flow_. Without a session flow_ is null, and the popup
// shows a section title for zero rows.
DezuzaSessionDetailsPopover::DezuzaSessionDetailsPopover(std::shared_ptr<DezuzaModel> model,
                                                         std::function<void()> closed, QWidget* parent,
                                                         AudioChoiceRow audioChoiceRow)
    : QFrame(parent, Qt::Popup),
      model_(std::move(model)),
      flow_(model_->flow.get()),
      closed_(std::move(closed)),
      audioChoiceRow_(std::move(audioChoiceRow)) {
  dezuzaIdentify(this, text(DezuzaSessionDetails::identifier));
  // The width 440 and the height limit 520 are used again in fitHeight(); change them together.
  setFixedWidth(440);
  setMaximumHeight(520);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame->addWidget(scroll_);
  // The rebuild is queued, not run inside the notification, so a button whose click changes the
  // model is not deleted while its own signal is still being delivered. With `this` as the
  // context, Qt drops a queued call if the popup is destroyed first.
  const auto redraw = [this](ObservedChange change) {
    if (change == ObservedChange::didChange)
      QMetaObject::invokeMethod(
          this, [this] { rebuild(); }, Qt::QueuedConnection);
  };
  if (flow_) {
    watches_.push_back(flow_->sourceReports.observe(redraw));
    watches_.push_back(flow_->recordingStatuses.observe(redraw));
    watches_.push_back(flow_->problemMessages.observe(redraw));
    watches_.push_back(flow_->audioNotes.observe(redraw));
  }
  // Locate… is offered only while the model can locate.
  watches_.push_back(model_->locateProgress.observe(redraw));
  watches_.push_back(model_->isLeavingSession.observe(redraw));
  rebuild();
}

// Builds a complete new content widget beside the shown one and swaps it in at the end. Nothing is
// patched in place, so state that must survive has to live in members.
void DezuzaSessionDetailsPopover::rebuild() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(12);
  const auto rows =
      flow_ ? DezuzaSessionDetails::sourceRows(*model_, *flow_) : std::vector<DezuzaSessionDetails::Row>{};
  auto* section = new QVBoxLayout;
  section->setSpacing(6);
  section->addWidget(new DezuzaSectionLabel(text(DezuzaSessionDetails::sectionTitle(rows.size())), content));
  // Collects the audio widgets used in this pass; it replaces audioRows_ once the rows that are
  // gone have been found.
  std::map<Uuid, QPointer<QWidget>> audioRows;
  for (const auto& row : rows) {
    auto* group = new QVBoxLayout;
    group->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    auto* name = wrappingLabel(text(row.name), TextStyle::caption, FontWeight::semibold,
                               ColorRef{ThemeColor::primaryLabel}, content);
    // The name stays on one line: it is cut in the middle to 300 pixels, which keeps both its
    // start and its file ending readable.
    name->setWordWrap(false);
    name->setMinimumWidth(40);
    name->setText(name->fontMetrics().elidedText(text(row.name), Qt::ElideMiddle, 300));
    nameRow->addWidget(glyphLabel(row.glyph.symbol, row.glyph.color, content));
    nameRow->addWidget(name, 1);
    auto* reveal = new QToolButton(content);
    reveal->setAutoRaise(true);
    reveal->setIcon(symbolIcon(SymbolName("folder"), ColorRef{ThemeColor::secondaryLabel}));
    reveal->setIconSize(QSize(13, 13));
    reveal->setToolTip(text(row.revealLabel));
    reveal->setAccessibleName(text(row.revealLabel));
    connect(reveal, &QToolButton::clicked, this, [this, id = row.id] { model_->revealRecording(id); });
    nameRow->addWidget(reveal);
    group->addLayout(nameRow);
    auto* status = wrappingLabel(text(row.status), TextStyle::caption, std::nullopt,
                                 ColorRef{row.statusIsFailure ? ThemeColor::red : ThemeColor::secondaryLabel}, content);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setContentsMargins(22, 0, 0, 0);
    group->addWidget(status);
    if (row.availability) {
      QLabel* word = nullptr;
      auto* availability = warningLine(*row.availability, &word, content);
      availability->setContentsMargins(22, 0, 0, 0);
      availability->setAlignment(Qt::AlignVCenter);
      if (row.offersLocate) {
        auto* locate = new QPushButton(text(DezuzaSessionDetails::locateTitle), content);
        dezuzaIdentify(locate, "dezuza.sessionDetails.locate");
        locate->setToolTip(text(row.locateHelp));
        connect(locate, &QPushButton::clicked, this, [this] { model_->locateMissingRecordings(); });
        availability->addWidget(locate);
      }
      // Takes back the stretch that warningLine gave the text, so the Locate button sits right
      // after the words and the empty space goes to the end of the line.
      availability->setStretchFactor(word, 0);
      availability->addStretch(1);
      group->addLayout(availability);
    }
    if (audioChoiceRow_) {
      // An audio widget made earlier is reused, so it keeps its own state across rebuilds. The
      // factory is asked only when there is none or it has been deleted meanwhile, and it may
      // return null, which leaves the row out.
      QPointer<QWidget> audio = audioRows_.count(row.id) ? audioRows_.at(row.id) : nullptr;
      if (!audio) audio = audioChoiceRow_(content, row.id);
      if (audio) {
        // Moving the widget to the new content must happen before scroll_->setWidget() below,
        // which deletes the old content with all its children.
        audio->setParent(content);
        audio->setContentsMargins(22, 0, 0, 0);
        group->addWidget(audio);
        audioRows[row.id] = audio;
      }
    }
    if (!row.proposalDetails.empty()) {
      auto* disclosure = new QToolButton(content);
      dezuzaIdentify(disclosure, "dezuza.sessionDetails.proposalDetails");
      disclosure->setText(text(DezuzaSessionDetails::proposalDetailsTitle));
      disclosure->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
      disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      disclosure->setAutoRaise(true);
      const bool unfolded = unfolded_.contains(row.id);
      disclosure->setArrowType(unfolded ? Qt::DownArrow : Qt::RightArrow);
      auto* lines = new QWidget(content);
      auto* linesLayout = new QVBoxLayout(lines);
      linesLayout->setContentsMargins(22, 0, 0, 0);
      linesLayout->setSpacing(2);
      for (const auto& detail : row.proposalDetails) {
        auto* shown =
            wrappingLabel(text(detail), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, lines);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        linesLayout->addWidget(shown);
      }
      lines->setVisible(unfolded);
      // The button and the lines belong to the same content and are deleted together, so the
      // captured pointers hold for as long as the button can be clicked. The id is copied because
      // `row` ends with the loop.
      connect(disclosure, &QToolButton::clicked, this, [this, disclosure, lines, id = row.id] {
        const bool open = !unfolded_.contains(id);
        if (open) {
          unfolded_.insert(id);
        } else {
          unfolded_.erase(id);
        }
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        lines->setVisible(open);
        fitHeight();
      });
      auto* disclosureRow = new QHBoxLayout;
      disclosureRow->setContentsMargins(18, 0, 0, 0);
      disclosureRow->addWidget(disclosure);
      disclosureRow->addStretch(1);
      group->addLayout(disclosureRow);
      group->addWidget(lines);
    }
    section->addLayout(group);
  }
  // Rows of recordings no longer reported go with the old content.
  for (auto& [id, audio] : audioRows_) {
    if (audio && !audioRows.contains(id)) audio->deleteLater();
  }
  audioRows_ = std::move(audioRows);
  layout->addLayout(section);
  const auto problems = flow_ ? flow_->shownProblemMessages() : std::vector<std::string>{};
  if (!problems.empty()) {
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto* problemSection = new QVBoxLayout;
    problemSection->setSpacing(4);
    problemSection->addWidget(new DezuzaSectionLabel(text(DezuzaSessionDetails::problemsTitle), content));
    for (const auto& problem : problems) {
      QLabel* shown = nullptr;
      problemSection->addLayout(warningLine(problem, &shown, content));
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    layout->addLayout(problemSection);
  }
  layout->addStretch(1);
  // The scroll area owns its widget and deletes the previous one here.
  scroll_->setWidget(content);
  // Rows that change once shown (an audio choice row that learns what the
  // video plays) ask for a new layout: the popover follows their height.
  content->installEventFilter(this);
  fitHeight();
}

// Only watches and never consumes the event. Fitting does not loop: once the height is unchanged,
// setting it again asks for no new layout.
bool DezuzaSessionDetailsPopover::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && watched == scroll_->widget()) fitHeight();
  return QFrame::eventFilter(watched, event);
}

void DezuzaSessionDetailsPopover::fitHeight() {
  if (QWidget* content = scroll_->widget()) {
    // Rows just added, shown or hidden only mark the layout as outdated; it is brought up to date
    // before it is measured.
    content->layout()->activate();
    // The content is as wide as the scroll area within its frame. Its
    // wrapping lines need their height at that width, not the taller least
    // height of a narrow column the scroll area would give them otherwise.
    const int frame = 2 * scroll_->frameWidth();
    const int needed = content->layout()->totalHeightForWidth(440 - frame);
    content->setMinimumHeight(needed);
    // With a frame width of 1, `frame` is 2 and the content is measured at 438. A needed height of
    // 300 gives a popup 302 high; 700 is held at 520 and the rest scrolls.
    resize(440, std::min(520, needed + frame));
  }
}

// Escape, a press outside and close() all end in a hide, so this one place reports the closing.
void DezuzaSessionDetailsPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (closed_) closed_();
}

void DezuzaSessionDetailsPopover::mousePressEvent(QMouseEvent* event) {
  // A popup gets every press while it shows, and one outside closes it
  // (QWidget's handler, below). Where the window system passes that press
  // on to what lies under it, the anchor must not get it: its click would
  // open the popover again.
  const QPoint global = event->globalPosition().toPoint();
  // The popup can overlap its anchor, so a press inside the popup does not count as one on the
  // anchor. The attribute has to be set before the base handler closes the popup.
  if (anchor_ && anchor_->isVisible() && anchor_->rect().contains(anchor_->mapFromGlobal(global)) &&
      !rect().contains(mapFromGlobal(global))) {
    setAttribute(Qt::WA_NoMouseReplay);
  }
  QFrame::mousePressEvent(event);
}

void DezuzaSessionDetailsPopover::keyPressEvent(QKeyEvent* event) {
  // Escape closes it, as it closes any popup (QWidget's handler, below).
  // A menu's Alt key opens that menu: the window's menu bar takes no key
  // while a popup shows.
  if (event->modifiers() == Qt::AltModifier && parentWidget()) {
    // Compares the whole combination with each menu's mnemonic: a menu titled "&File" answers to
    // Alt+F. Hidden and disabled menus are passed over.
    const QKeySequence pressed(event->keyCombination());
    auto* window = qobject_cast<QMainWindow*>(parentWidget()->window());
    if (QMenuBar* bar = window ? window->menuBar() : nullptr) {
      for (QAction* menu : bar->actions()) {
        if (!menu->isVisible() || !menu->isEnabled() || QKeySequence::mnemonic(menu->text()) != pressed) continue;
        event->accept();
        // The popup must be gone before the menu opens. Closing runs the closed callback, whose
        // owner may delete this popup, so from here on only locals are used.
        close();
        bar->setActiveAction(menu);
        return;
      }
    }
  }
  QFrame::keyPressEvent(event);
}

}  // namespace dedava::dezuza
