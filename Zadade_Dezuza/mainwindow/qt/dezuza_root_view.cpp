#include "mainwindow/qt/dezuza_root_view.h"

#include "mainwindow/qt/dezuza_session_details_popover.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "look/qt/dezuza_window_room.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dedava::dezuza {

namespace {

using window_text::text;
using window_text::wrappingLabel;

// A veil of the canvas colour over the whole window that takes the mouse.
// A word-wrapped label in a centred layout slot keeps its one-line hint
// height and cuts its other lines: it gets `width` and the height of all its
// lines at that width.
void fitLines(QLabel* shown, int width) {
  // The height is worked out from the text the label holds now, so this has to follow each
  // setText(); a height left from a shorter text would cut the new one.
  shown->setFixedWidth(width);
  shown->setFixedHeight(shown->heightForWidth(width));
}

// Paints the canvas colour at 80 percent opacity. As a raised sibling of the content it receives
// the mouse in its place.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor veil = DezuzaTheme::canvas();
    veil.setAlphaF(0.8f);
    painter.fillRect(rect(), veil);
  }
};

// The workspace glyph: the symbol at 30 points inside a 72-point circle of the
// surface colour, outlined in the card stroke.
class WorkspaceGlyph : public QWidget {
 public:
  explicit WorkspaceGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(72, 72);
    // Hidden from assistive technology, since the message label below the glyph carries the
    // meaning.
    setAccessibleRole(this, AccessibleRole::hidden);
  }
  void setSymbol(SymbolName symbol) {
    symbol_ = symbol;
    DezuzaSymbols::tag(this, symbol);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(DezuzaTheme::cardStroke(), 1));
    painter.setBrush(DezuzaTheme::surface());
    // The half-pixel inset keeps the whole 1-pixel outline inside the 72-pixel square instead of
    // cutting its outer half.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Centred: 21 on either side of 30 makes 72.
    DezuzaSymbols::paint(painter, QRectF(21, 21, 30, 30), symbol_, DezuzaTheme::color(ThemeColor::secondaryLabel));
  }

 private:
  SymbolName symbol_{"film"};
};

QWidget* spinner(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);  // indeterminate
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  return bar;
}

}  // namespace

// Supplies the alert presenter built on QMessageBox. Neither callback keeps a pointer to a box:
// boxes are found again as direct children of the window, so present must go on using the window
// as their parent.
DezuzaWindowPresenter DezuzaWindowPresenter::messageBoxes() {
  DezuzaWindowPresenter presenter;
  presenter.present = [](QWidget* window, const DezuzaWindowAlert& alert) {
    // Any earlier box is replaced without its buttons being clicked, so none of its actions runs.
    for (auto* old : window->findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, text(alert.title), text(alert.title), QMessageBox::NoButton, window);
    box->setObjectName(text(alert.identifier));
    box->setInformativeText(text(alert.message));
    // The box frees itself once closed, since nothing else holds on to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    for (const auto& button : alert.buttons) {
      auto* made =
          box->addButton(text(button.title), button.cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
      // The action is copied into the connection, so the alert passed in may be gone by the time
      // of the click. An empty action just lets the box close.
      QObject::connect(made, &QPushButton::clicked, box, [action = button.action] {
        if (action) action();
      });
      // Pressing Escape then clicks this button and so runs its action too.
      if (button.cancel) box->setEscapeButton(made);
    }
    // open() returns at once; the answer arrives later through a button's action, and the caller
    // must not expect a result here.
    box->open();
  };
  presenter.dismiss = [](QWidget* window) {
    for (auto* box : window->findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) {
      // The box's own signals are cut before it closes, so nothing connected to them takes this
      // closing for an answer.
      box->disconnect();
      box->close();
    }
  };
  return presenter;
}

// The plain first page, used when parts_ has no drop zone factory. `backend` affects only the
// wording of the footer.
DezuzaDropZoneStandIn::DezuzaDropZoneStandIn(std::function<void()> choose, LLMBackend backend, QWidget* parent)
    : QWidget(parent) {
  dezuzaIdentify(this, "dezuza.dropZone");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 40, 40, 40);
  layout->setSpacing(28);
  layout->addStretch();
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(12);
  titleRow->addStretch();
  titleRow->addWidget(new DezuzaStudioMark(42, this));
  titleRow->addWidget(wrappingLabel("Zareve Veduri", TextStyle::title3, FontWeight::semibold));
  titleRow->addStretch();
  // Labels made without a parent are adopted by this widget when their row joins its layout, which
  // also gives them an owner.
  layout->addLayout(titleRow);
  auto* promise = new QLabel("Long recordings.\nStandout moments.", this);
  QFont big = DezuzaTheme::font({46, FontWeight::bold});
  big.setLetterSpacing(QFont::AbsoluteSpacing, -1.6);
  promise->setFont(big);
  promise->setAlignment(Qt::AlignCenter);
  layout->addWidget(promise);
  auto* turn = wrappingLabel("Turn your recording into clips and mini episodes.", TextStyle::title3, std::nullopt,
                             ColorRef{ThemeColor::secondaryLabel});
  turn->setAlignment(Qt::AlignCenter);
  layout->addWidget(turn);
  auto* card = new DezuzaCard(40, std::nullopt, this);
  card->setFixedWidth(600);
  card->contentLayout()->setSpacing(16);
  card->contentLayout()->setAlignment(Qt::AlignHCenter);
  auto* symbol =
      new DezuzaSymbolView(SymbolName("film.stack"), {32, FontWeight::regular}, ColorRef{ThemeColor::accent}, card);
  card->contentLayout()->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* cardTitle = wrappingLabel("Drop a recording here", TextStyle::title3, FontWeight::semibold);
  cardTitle->setAlignment(Qt::AlignCenter);
  card->contentLayout()->addWidget(cardTitle);
  auto* button =
      new DezuzaButton("Open Recording…", {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, card);
  button->setSymbol(SymbolName("plus"));
  dezuzaIdentify(button, "dezuza.chooseRecording");
  // `choose` is moved into the connection and may be empty, in which case a click does nothing.
  connect(button, &QPushButton::clicked, this, [choose = std::move(choose)] {
    if (choose) choose();
  });
  card->contentLayout()->addWidget(button, 0, Qt::AlignHCenter);
  auto* hint = wrappingLabel("Video or audio · Choose files or a folder · Ctrl+O", TextStyle::caption, std::nullopt,
                             ColorRef{ThemeColor::secondaryLabel});
  hint->setWordWrap(false);
  hint->setAlignment(Qt::AlignCenter);
  card->contentLayout()->addWidget(hint);
  layout->addWidget(card, 0, Qt::AlignHCenter);
  auto* footer = wrappingLabel(text(DezuzaAIModeCopy::dropZoneFooter(backend)), TextStyle::caption, std::nullopt,
                               ColorRef{ThemeColor::secondaryLabel});
  footer->setAlignment(Qt::AlignCenter);
  layout->addWidget(footer);
  layout->addStretch();
}

// Builds all pages up front and calls refresh() last, because refresh() uses the room, the stack,
// the pages and the overlay without testing them for null.
DezuzaRootView::DezuzaRootView(DezuzaRootViewModel& root, DezuzaRootViewParts parts, DezuzaWindowPresenter presenter,
                               QWidget* parent)
    : QWidget(parent), root_(root), parts_(std::move(parts)), presenter_(std::move(presenter)) {
  setObjectName("dezuza.root");
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});
  // As large as the content asks, within the room a small screen leaves it.
  room_ = DezuzaWindowRoom::keepMinimum(
      this, [this] { return QSize(root_.minimumWidth(), DezuzaRootViewModel::minimumHeight); });
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  if (parts_.banner) layout_->addWidget(parts_.banner(this));
  content_ = new QStackedWidget(this);
  layout_->addWidget(content_, 1);

  loadingPage_ = new QWidget(content_);
  content_->addWidget(loadingPage_);
  auto start = [this](std::vector<std::filesystem::path> urls) { root_.startSession(std::move(urls)); };
  // Mock mode counts as local whatever backend is configured. The value is read once, while the
  // pages are being built.
  const LLMBackend backend =
      root_.model().appModel().isMockMode() ? LLMBackend::local : root_.model().appModel().llmBackend();
  if (parts_.dropZone) {
    dropZonePage_ = parts_.dropZone(content_, start, backend);
  } else {
    dropZonePage_ = new DezuzaDropZoneStandIn(
        [this] {
          if (root_.model().neighbours().openRecordingPicker) root_.model().neighbours().openRecordingPicker();
        },
        backend, content_);
  }
  content_->addWidget(dropZonePage_);
  // With no library factory the drop zone also serves as the library. The test on the next line
  // keeps that one widget from being added to the stack twice.
  libraryPage_ = parts_.library ? parts_.library(content_, root_) : dropZonePage_;
  if (libraryPage_ != dropZonePage_) content_->addWidget(libraryPage_);
  buildSessionPage();

  overlay_ = new Backdrop(this);
  overlay_->hide();
  // The application became active while the idle content shows: the library is scanned again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && root_.content() != DezuzaRootViewModel::Content::session) root_.idleShown();
  });
  refresh();
}

DezuzaRootView::~DezuzaRootView() = default;

// Makes the sidebar and the detail stack with empty or neutral contents; refreshSession() and the
// methods it calls fill them in. It needs content_ to exist already.
void DezuzaRootView::buildSessionPage() {
  sessionPage_ = new QSplitter(Qt::Horizontal, content_);
  sessionPage_->setObjectName("dezuza.session");
  // Dragging the handle cannot squeeze a pane away to nothing; the sidebar disappears only when
  // refreshSession() hides it.
  sessionPage_->setChildrenCollapsible(false);
  sidebar_ = new QWidget(sessionPage_);
  dezuzaIdentify(sidebar_, "dezuza.sidebar");
  DezuzaTheme::bindBackground(sidebar_, ColorRef{ThemeColor::sidebar});
  sidebar_->setMinimumWidth(300);
  sidebar_->setMaximumWidth(480);
  auto* sidebarLayout = new QVBoxLayout(sidebar_);
  sidebarLayout->setContentsMargins(0, 0, 0, 0);
  sidebarLayout->setSpacing(0);
  if (parts_.progressStrip) {
    progressStrip_ = parts_.progressStrip(sidebar_, root_);
  } else {
    // A bare label takes the place of a missing strip, and refreshSession() recognises it by its
    // type and writes the status line into it.
    progressStrip_ =
        wrappingLabel({}, TextStyle::callout, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, sidebar_);
  }
  progressStrip_->setContentsMargins(10, 6, 10, 4);
  sidebarLayout->addWidget(progressStrip_);
  failureBanner_ = new QWidget(sidebar_);
  failureBanner_->setContentsMargins(10, 6, 10, 4);
  // This layout stays empty until refreshFailureBanner() puts a card in it, and the holder is
  // hidden while there is no failure.
  new QVBoxLayout(failureBanner_);
  failureBanner_->layout()->setContentsMargins(0, 0, 0, 0);
  sidebarLayout->addWidget(failureBanner_);
  if (parts_.clipList) {
    clipList_ = parts_.clipList(sidebar_, root_);
  } else {
    clipList_ = new QWidget(sidebar_);
    dezuzaIdentify(clipList_, "dezuza.momentList");
  }
  // The stretch gives the list all the height that the strip and the banner leave over.
  sidebarLayout->addWidget(clipList_, 1);
  sessionPage_->addWidget(sidebar_);

  detail_ = new QStackedWidget(sessionPage_);
  dezuzaIdentify(detail_, "dezuza.detailPane");
  detail_->setMinimumWidth(640);
  detailHost_ = new QWidget(detail_);
  new QVBoxLayout(detailHost_);
  detailHost_->layout()->setContentsMargins(0, 0, 0, 0);
  detail_->addWidget(detailHost_);

  waitingPage_ = new QWidget(detail_);
  dezuzaIdentify(waitingPage_, "dezuza.waiting");
  auto* waiting = new QVBoxLayout(waitingPage_);
  waiting->setSpacing(14);
  waiting->addStretch();
  // A second strip from the same factory, separate from the sidebar's, because a widget can have
  // only one parent.
  QWidget* strip = parts_.progressStrip ? parts_.progressStrip(waitingPage_, root_) : spinner(waitingPage_);
  strip->setFixedWidth(parts_.progressStrip ? 420 : strip->width());
  waiting->addWidget(strip, 0, Qt::AlignHCenter);
  waitingNote_ =
      wrappingLabel({}, TextStyle::callout, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, waitingPage_);
  waitingNote_->setAlignment(Qt::AlignCenter);
  // refreshDetail() reads this width back when it fits the note's height, so the label must have
  // it before any text is fitted.
  waitingNote_->setFixedWidth(420);
  waiting->addWidget(waitingNote_, 0, Qt::AlignHCenter);
  waiting->addStretch();
  detail_->addWidget(waitingPage_);

  messagePage_ = new QWidget(detail_);
  auto* message = new QVBoxLayout(messagePage_);
  message->setSpacing(14);
  message->addStretch();
  messageGlyph_ = new WorkspaceGlyph(messagePage_);
  message->addWidget(messageGlyph_, 0, Qt::AlignHCenter);
  messageText_ =
      wrappingLabel({}, TextStyle::callout, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, messagePage_);
  dezuzaIdentify(messageText_, "dezuza.workspaceMessage");
  messageText_->setAlignment(Qt::AlignCenter);
  messageText_->setFixedWidth(380);
  message->addWidget(messageText_, 0, Qt::AlignHCenter);
  message->addStretch();
  detail_->addWidget(messagePage_);

  sessionPage_->addWidget(detail_);
  // Extra width goes to the detail pane, index 1, when the window grows.
  sessionPage_->setStretchFactor(1, 1);
  // Starting proportions rather than exact sizes: QSplitter scales them to the width it has,
  // within the limits set above.
  sessionPage_->setSizes({340, 1100});
  content_->addWidget(sessionPage_);
}

// Brings the whole content in line with the root's current state. The page is chosen first, then
// its contents, then whatever lies on top of it.
void DezuzaRootView::refresh() {
  using Content = DezuzaRootViewModel::Content;
  const auto shown = root_.content();
  QWidget* page = shown == Content::session    ? static_cast<QWidget*>(sessionPage_)
                  : shown == Content::dropZone ? dropZonePage_
                  : shown == Content::library  ? libraryPage_
                                               : loadingPage_;
  content_->setCurrentWidget(page);
  // Only the stack is disabled. The overlay is its sibling, so the Stop button there can still be
  // clicked.
  content_->setEnabled(!root_.contentDisabled());
  const bool idle = shown != Content::session;
  // Reported on the change into an idle page, not on each refresh: going from session to library
  // reports once, and from library to drop zone not again.
  if (idle && !idleWasShown_) root_.idleShown();
  idleWasShown_ = idle;
  if (shown == Content::session) {
    refreshSession();
  } else {
    dropDetailView();  // no session shows: the clip view goes with it
  }
  // The minimum size depends on root_.minimumWidth(), which can differ with the state just shown,
  // so the fit comes after the page is updated.
  room_->fit();
  refreshOverlay();
  refreshAlerts();
  refreshSheets();
}

// The root's state decides which sheets exist. A sheet asks to be closed by clearing its state
// through the callback it was given, and the next pass here removes it.
void DezuzaRootView::refreshSheets() {
  // Shown while its state holds, made by its factory; closed when it clears.
  auto follow = [this](QWidget*& sheet, bool wanted, const std::function<QWidget*()>& make) {
    if (wanted && !sheet) {
      // A factory may return null; the pointer then stays empty and the next refresh tries again.
      sheet = make();
      if (sheet) sheet->show();
    } else if (!wanted && sheet) {
      // Deletion waits for the event loop, so a sheet whose own button cleared the state can
      // finish handling that click. Clearing the pointer at once allows a new sheet to be made.
      sheet->deleteLater();
      sheet = nullptr;
    }
  };
  const auto& ledgerFailure = root_.timelineLedgerFailure();
  // The failure is dereferenced only inside the factory call, which follow() makes only when
  // `wanted` is true and so a failure is present.
  follow(recoverySheet_, ledgerFailure.has_value() && parts_.recoverySheet,
         [&] { return parts_.recoverySheet(window(), *ledgerFailure, [this] { root_.dismissLedgerFailure(); }); });
  follow(exportAllSheet_, root_.model().exportAllShown.get() && parts_.exportAllSheet,
         [&] { return parts_.exportAllSheet(window(), [this] { root_.model().exportAllShown.set(false); }); });
  follow(sessionDetails_, root_.detailsShown() && parts_.sessionDetails, [&] {
    QWidget* popover = parts_.sessionDetails(window(), [this] { root_.setDetailsShown(false); });
    // Only the known popover type takes the anchor itself; a widget of another type is still
    // positioned below.
    if (auto* details = qobject_cast<DezuzaSessionDetailsPopover*>(popover)) details->setAnchor(detailsAnchor_);
    // The anchor is held through a QPointer because the button can be destroyed while the popover
    // is open; the popover's own frame then serves as the place to stay.
    if (popover && detailsAnchor_) {
      // Centred under its button, on the button's screen; it sizes itself.
      DezuzaScreenFit::keep(popover,
                            {[anchor = QPointer<QWidget>(detailsAnchor_), popover] {
                               return anchor ? DezuzaScreenFit::onScreen(anchor) : popover->frameGeometry();
                             },
                             PopoverSide::below, PopoverAlignment::centred, 4, DezuzaScreenFit::Sizing::itself});
    }
    return popover;
  });
}

// Runs only while a session page shows, and relies on that: the flow is used here and in the next
// two methods without a null test.
void DezuzaRootView::refreshSession() {
  sidebar_->setVisible(root_.sidebarVisible());
  // An open inspector raises the pane's minimum from 640 to 933, which is 293 more.
  detail_->setMinimumWidth(root_.model().inspectorShown.get() ? 933 : 640);
  progressStrip_->setVisible(root_.showsProgressStripInSidebar());
  if (auto* status = qobject_cast<QLabel*>(progressStrip_)) {
    status->setText(text(root_.model().flow.get()->statusLine()));
  }
  clipList_->setEnabled(root_.clipListEnabled());
  // Parts that follow the session themselves redraw with the window.
  for (QWidget* part : {progressStrip_, clipList_}) {
    // The method is looked up by name, so a part needs no common base class. It must declare
    // refresh() without arguments as invokable or as a slot; a part without it is skipped.
    if (part->metaObject()->indexOfMethod("refresh()") >= 0) QMetaObject::invokeMethod(part, "refresh");
  }
  refreshFailureBanner();
  refreshDetail();
}

// Rebuilds the card only when something it shows has changed. A refresh with the same failure
// leaves the card alone, and with it any text the user has selected in the message.
void DezuzaRootView::refreshFailureBanner() {
  const auto& flow = root_.model().flow.get();
  const auto& failure = flow->failure.get();
  const auto note = flow->failureRetryNote();
  // Stage, message and retry note make up the key, so the same failure with a new note counts as a
  // change. No failure gives the empty key.
  const std::string key =
      failure ? std::string(rawValue(failure->stage)) + "\n" + failure->message + "\n" + note.value_or("")
              : std::string();
  failureBanner_->setVisible(failure.has_value());
  if (key == failureShown_) return;
  failureShown_ = key;
  // The old card is deleted at once, which also takes it out of the layout before the new one is
  // added.
  qDeleteAll(failureBanner_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  if (!failure) return;
  auto* card = new DezuzaCard(10, ColorRef{ThemeColor::red}, failureBanner_);
  dezuzaIdentify(card, "dezuza.failureBanner");
  card->contentLayout()->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* glyph = new DezuzaSymbolView(SymbolName("exclamationmark.triangle.fill"), textStyle(TextStyle::callout),
                                     ColorRef{ThemeColor::red}, card);
  setAccessibleRole(glyph, AccessibleRole::hidden);
  row->addWidget(glyph, 0, Qt::AlignTop);
  row->addWidget(wrappingLabel(text(failure->title()), TextStyle::callout, FontWeight::semibold), 1);
  card->contentLayout()->addLayout(row);
  auto* message = wrappingLabel(text(failure->message), TextStyle::caption);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  card->contentLayout()->addWidget(message);
  if (note) {
    auto* noteLabel =
        wrappingLabel(text(*note), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::secondaryLabel});
    dezuzaIdentify(noteLabel, "dezuza.retry.note");
    card->contentLayout()->addWidget(noteLabel);
  }
  // The button appears only for failures that offer a retry, with the failure's own wording; the
  // others show just their text.
  if (failure->offersRetry()) {
    auto* retry = new DezuzaButton(text(failure->actionTitle()),
                                   {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::regular}, card);
    dezuzaIdentify(retry, "dezuza.retry");
    connect(retry, &QPushButton::clicked, this, [this] { root_.retry(); });
    card->contentLayout()->addWidget(retry, 0, Qt::AlignLeft);
  }
  failureBanner_->layout()->addWidget(card);
}

// Shows one of three pages: the clip's detail view, the waiting page or a glyph with a message.
// Reaching either of the last two drops the detail view.
void DezuzaRootView::refreshDetail() {
  using Kind = DezuzaRootViewModel::DetailPane::Kind;
  const auto pane = root_.detailPane();
  const std::shared_ptr<DezuzaFlow> flow = root_.model().flow.get();
  if (pane.kind == Kind::clip && parts_.detailView) {
    // One detail view per recording of the open session: another clip of it
    // is handed to the same view; the session opened again gets a new one.
    if (!detailView_.widget || detailRecording_ != pane.moment->sourceAssetID || detailFlow_.lock() != flow) {
      // Two clips of one recording share a view and differ only in the show call below; a clip of
      // another recording, or of another session object, ends up here and replaces the view.
      dropDetailView();
      detailView_ = parts_.detailView(detailHost_, *pane.moment);
      detailHost_->layout()->addWidget(detailView_.widget);
      detailRecording_ = pane.moment->sourceAssetID;
      // Kept as a weak reference, so the view's bookkeeping does not hold a closed session in
      // memory. One that has been freed locks to null and so never equals the current session.
      detailFlow_ = flow;
      ++detailViewsMade_;
    }
    // Called for a view made just now as well as for a reused one, so it has to tolerate being
    // given the clip the view already has.
    if (detailView_.show) detailView_.show(*pane.moment);
    detail_->setCurrentWidget(detailHost_);
    return;
  }
  // The view lives only while its clip is in the list of the session.
  dropDetailView();
  if (pane.kind == Kind::waiting) {
    waitingNote_->setText(text(parts_.waitingNote ? parts_.waitingNote(*flow) : flow->statusLine()));
    // Fitted again after each new text, as the number of lines may differ.
    fitLines(waitingNote_, waitingNote_->width());
    detail_->setCurrentWidget(waitingPage_);
    return;
  }
  if (pane.kind == Kind::clip) {
    // Without a detail view the clip's title stands in its place.
    static_cast<WorkspaceGlyph*>(messageGlyph_)->setSymbol(SymbolName("film"));
    messageText_->setText(text(pane.moment->displayTitle.value_or(std::string(DezuzaMoment::missingTitleLabel))));
  } else {
    // An unknown symbol name leaves the glyph as it was and changes only the text.
    if (auto symbol = SymbolName::known(pane.symbol)) static_cast<WorkspaceGlyph*>(messageGlyph_)->setSymbol(*symbol);
    messageText_->setText(text(pane.text));
  }
  fitLines(messageText_, messageText_->width());
  detail_->setCurrentWidget(messagePage_);
}

// Clears the view, its recording and its session together, so the next clip is sure to get a new
// view. Calling it with no view present does nothing, which lets refresh() call it on each pass
// without a session.
void DezuzaRootView::dropDetailView() {
  if (detailView_.widget) detailView_.widget->deleteLater();
  detailView_ = {};
  detailRecording_.reset();
  detailFlow_.reset();
}

void DezuzaRootView::refreshOverlay() {
  using Overlay = DezuzaRootViewModel::Overlay;
  const auto overlay = root_.overlay();
  const QString identifier = overlay == Overlay::leaving ? "dezuza.leavingSession" : "dezuza.locating";
  if (overlay == Overlay::none) {
    overlay_->hide();
    // The name is cleared so that a lookup by identifier finds the overlay only while it is
    // showing.
    overlay_->setObjectName({});
    return;
  }
  // Built again for each state: the texts are few and the states rare.
  delete overlay_->layout();
  // Deleting a layout does not delete the widgets it arranged, so they are removed separately.
  qDeleteAll(overlay_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  dezuzaIdentify(overlay_, identifier);
  // A QWidget accepts one layout at a time, which is why the old one had to go before this is
  // made.
  auto* column = new QVBoxLayout(overlay_);
  column->setSpacing(12);
  column->addStretch();
  auto add = [&](QWidget* widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };
  // A text takes one line when it fits the window and wraps within it when
  // it does not.
  auto addText = [&](QLabel* shown) {
    shown->setAlignment(Qt::AlignHCenter);
    const int oneLine = shown->fontMetrics().horizontalAdvance(shown->text()) + 2;
    // In an 800-wide window the limit is 760: a text 300 wide gets 302 and stays on one line, one
    // of 900 wraps at 760. The limit never falls below 120, however narrow the window.
    fitLines(shown, std::min(oneLine, std::max(120, rect().width() - 40)));
    add(shown);
  };
  if (overlay == Overlay::leaving) {
    add(spinner(overlay_));
    addText(wrappingLabel(text(DezuzaRootViewModel::leavingTitle), TextStyle::body, std::nullopt,
                          ColorRef{ThemeColor::primaryLabel}, overlay_));
    addText(wrappingLabel(text(DezuzaRootViewModel::leavingNote), TextStyle::caption, std::nullopt,
                          ColorRef{ThemeColor::secondaryLabel}, overlay_));
  } else {
    // Locating must come with a progress value, because it is dereferenced without a test.
    const auto& progress = root_.model().locateProgress.get();
    // Once a file name is known, a bar and a note are shown; before that there is just a spinner
    // under way with the title.
    if (progress->fileName) {
      addText(wrappingLabel(text(root_.locatingTitle()), TextStyle::body, std::nullopt,
                            ColorRef{ThemeColor::primaryLabel}, overlay_));
      auto* bar = new QProgressBar(overlay_);
      bar->setTextVisible(false);
      bar->setMaximumWidth(320);
      bar->setMinimumWidth(320);
      if (progress->fraction) {
        bar->setRange(0, 1000);
        // Clamped first, so 0.256 gives 256 and a fraction slightly above 1 still gives 1000.
        bar->setValue(static_cast<int>(std::clamp(*progress->fraction, 0.0, 1.0) * 1000));
      } else {
        bar->setRange(0, 0);
      }
      add(bar);
      addText(wrappingLabel(text(DezuzaRootViewModel::locatingNote), TextStyle::caption, std::nullopt,
                            ColorRef{ThemeColor::secondaryLabel}, overlay_));
    } else {
      add(spinner(overlay_));
      addText(wrappingLabel(text(root_.locatingTitle()), TextStyle::body, std::nullopt,
                            ColorRef{ThemeColor::primaryLabel}, overlay_));
    }
    auto* stop = new DezuzaButton("Stop", {}, overlay_);
    dezuzaIdentify(stop, "dezuza.locating.stop");
    connect(stop, &QPushButton::clicked, this, [this] { root_.stopLocating(); });
    add(stop);
  }
  column->addStretch();
  // The overlay belongs to no layout, so its size is set by hand here and in resizeEvent().
  overlay_->setGeometry(rect());
  overlay_->show();
  // Raised last, so that it covers the siblings it has to shield.
  overlay_->raise();
}

// Presents at most one alert. One further down the order waits until those above it are cleared
// and refresh() runs again.
void DezuzaRootView::refreshAlerts() {
  // The first that applies is shown: the leave confirmation, the model's
  // three alerts, the timeline export's outcome.
  std::optional<DezuzaWindowAlert> alert;
  auto& model = root_.model();
  if (root_.leaveDialogShown()) {
    const auto confirmation = DezuzaRootViewModel::leaveConfirmation(root_.leaveInputs());
    // The second value of a button marks the cancel one, so Escape in the message box means to
    // keep working and not to leave.
    alert = DezuzaWindowAlert{"dezuza.leaveConfirmation",
                              confirmation.title,
                              confirmation.message,
                              {{confirmation.confirmTitle, false, [this] { root_.confirmLeave(); }},
                               {"Keep Working", true, [this] { root_.keepWorking(); }}}};
  } else if (const auto& refusal = model.openRefusal.get()) {
    alert = DezuzaWindowAlert{"dezuza.openRefusal",
                              "Couldn't open the recording",
                              *refusal,
                              {{"OK", true, [this] { root_.dismissOpenRefusal(); }}}};
  } else if (const auto& error = model.navigationError.get()) {
    alert = DezuzaWindowAlert{"dezuza.navigationError",
                              "Couldn't leave this recording",
                              *error,
                              {{"OK", true, [this] { root_.dismissNavigationError(); }}}};
  } else if (const auto& summary = model.locateSummary.get()) {
    alert = DezuzaWindowAlert{"dezuza.locateSummary",
                              std::string(DezuzaModel::locateAlertTitle),
                              *summary,
                              {{"OK", true, [this] { root_.dismissLocateSummary(); }}}};
  } else if (const auto& outcome = root_.timelineExportAlert()) {
    DezuzaWindowAlert made{"dezuza.timelineExportAlert", outcome->title(), outcome->text(), {}};
    if (outcome->kind == DezuzaRootViewModel::TimelineExportAlert::Kind::exported) {
      // The file list is copied when the alert is made, so the button does not depend on the
      // outcome still being there. An exported outcome must carry a result.
      made.buttons.push_back({"Show in File Manager", false, [this, files = outcome->result->outputURLs()] {
                                if (root_.model().neighbours().revealFiles) {
                                  root_.model().neighbours().revealFiles(files, std::nullopt);
                                }
                                root_.dismissTimelineExportAlert();
                              }});
    } else {
      // Every outcome other than a finished export offers another try.
      made.buttons.push_back({"Retry Export…", false, [this] { root_.retryTimelineExport(); }});
    }
    made.buttons.push_back({"OK", true, [this] { root_.dismissTimelineExportAlert(); }});
    alert = std::move(made);
  }
  // Built from what the user reads; buttons are not part of it. An unchanged alert is therefore
  // not presented again on each refresh, and the same one can return after a refresh without any
  // alert has reset the key.
  const std::string key = alert ? alert->identifier + "\n" + alert->title + "\n" + alert->message : std::string();
  if (key == presentedAlert_) return;
  // Stored before the presenter is called, so a refresh that happens during the call finds the key
  // already matching.
  presentedAlert_ = key;
  // Alerts belong to the top-level window rather than this widget, and dismissing has to search
  // the same window.
  QWidget* over = window();
  if (!alert) {
    if (presenter_.dismiss) presenter_.dismiss(over);
  } else if (presenter_.present) {
    presenter_.present(over, *alert);
  }
}

// Keeps the overlay over the whole area, hidden or not, as no layout does it.
void DezuzaRootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_->setGeometry(rect());
}

}  // namespace dedava::dezuza
