// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/qt/dezuza_transport_row.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_check_box.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "preview/dezuza_preview_controller.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

namespace dedava::dezuza {

namespace {

// Builds two groups of controls, the buttons and the status, in one box layout whose direction can
// turn. Clicks go to the view or its transport; the observed values come back through refresh(),
// which reads everything afresh and keeps no copy of its own. refresh() ends in arrange(), as does
// a resize, so the direction follows both the texts and the width. The constructor reserves widths
// before the first refresh, because measuring leaves the main button with the last state's title
// and symbol.
constexpr FontSpec statusFont{12.5, FontWeight::medium};

SymbolName symbolOf(DezuzaTransportState state) {
  return state == DezuzaTransportState::pause ? SymbolName("pause.fill") : SymbolName("play.fill");
}

// A string_view need not end in a null, so the length is passed along.
QString rowText(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<int>(value.size())); }

// The interface font's digits are all as wide as one another, so the clock
// keeps its width as it ticks.
QFont monospacedDigits() { return DezuzaTheme::font(statusFont); }

}  // namespace

DezuzaTransportRow::DezuzaTransportRow(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(12);

  buttons_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  mainButton_ =
      new DezuzaButton(QString(), {DezuzaButtonStyle::Kind::strong, DezuzaButtonStyle::Size::regular}, buttons_);
  dezuzaIdentify(mainButton_, "dezuza.detail.playClip");
  connect(mainButton_, &QPushButton::clicked, this, [this] { view_->toggleClipPlayback(); });
  fromStart_ =
      new DezuzaButton("From Start", {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, buttons_);
  fromStart_->setSymbol(SymbolName("backward.end.fill"));
  fromStart_->setToolTip("Play the clip again from its start.");
  dezuzaIdentify(fromStart_, "dezuza.detail.playFromIn", "Play from Start");
  connect(fromStart_, &QPushButton::clicked, this, [this] { view_->restartClipFromIn(); });
  playAll_ = new DezuzaCheckBox("Play All", buttons_);
  playAll_->setFont(DezuzaTheme::font(statusFont));
  playAll_->setToolTip("When a clip ends, play the next one in the list.");
  dezuzaIdentify(playAll_, "dezuza.detail.playAll", "Play All");
  // Fires on any change of the check mark, also one made by code, which is why refresh() blocks
  // the box's signals.
  connect(playAll_, &QCheckBox::toggled, this, [this](bool on) { view_->transport().setPlayAll(on); });
  buttons->addWidget(mainButton_);
  buttons->addWidget(fromStart_);
  buttons->addWidget(playAll_);

  status_ = new QWidget(this);
  auto* status = new QHBoxLayout(status_);
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(8);
  clock_ = new QLabel(status_);
  clock_->setFont(monospacedDigits());
  DezuzaTheme::bindTextColor(clock_, ColorRef{ThemeColor::secondaryLabel});
  dezuzaIdentify(clock_, "dezuza.detail.clock", "Clock");
  speed_ = new QToolButton(status_);
  speed_->setFont(monospacedDigits());
  speed_->setAutoRaise(true);
  speed_->setPopupMode(QToolButton::InstantPopup);
  speed_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  speed_->setToolTip("Playback speed (L cycles 1× / 2× / 4×, J plays backwards, K pauses)");
  speed_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  dezuzaIdentify(speed_, "dezuza.detail.playbackSpeed", "Playback speed");
  speedMenu_ = new QMenu(speed_);
  for (double rate : DezuzaPreviewController::playbackRates) {
    QAction* item = speedMenu_->addAction(QString::fromStdString(DezuzaTransport::rateTitle(rate)));
    item->setCheckable(true);
    // The rate travels with the item so that refresh() can tell which one to check.
    item->setData(rate);
    // triggered, unlike toggled, is not emitted by setChecked(), so the check marks set in
    // refresh() choose no rate.
    connect(item, &QAction::triggered, this, [this, rate] { view_->choosePlaybackRate(rate); });
  }
  speed_->setMenu(speedMenu_);
  speed_->setIcon(symbolIcon(SymbolName("speedometer"), ColorRef{ThemeColor::secondaryLabel}));
  const int speedSide = static_cast<int>(DezuzaSymbols::sideFor(statusFont));
  speed_->setIconSize(QSize(speedSide, speedSide));
  status->addWidget(clock_);
  status->addWidget(speed_);
  status->addStretch(1);

  row_->addWidget(buttons_, 0, Qt::AlignVCenter);
  row_->addWidget(status_, 0, Qt::AlignVCenter);

  auto redraw = [this](ObservedChange change) {
    // Other kinds of change are passed over, so one change of a value does not draw the row more
    // than once.
    if (change == ObservedChange::didChange) refresh();
  };
  DezuzaPreviewController& preview = view_->preview();
  tokens_.push_back(preview.position.observe(redraw));
  tokens_.push_back(preview.isPlaying.observe(redraw));
  tokens_.push_back(preview.playbackRate.observe(redraw));
  tokens_.push_back(preview.shuttleRate.observe(redraw));
  tokens_.push_back(preview.currentDuration.observe(redraw));
  tokens_.push_back(preview.lastError.observe(redraw));
  for (auto& token : DezuzaDetailConcern::observeAll({&view_->loaded(), &view_->trim(), &view_->transport()},
                                                     [this] { refresh(); })) {
    tokens_.push_back(std::move(token));
  }
  reserveWidths();
  refresh();
}

DezuzaTransportRow::~DezuzaTransportRow() = default;

void DezuzaTransportRow::reserveWidths() {
  // The main button keeps the widest of its titles, the clock its longest text.
  int widest = 0;
  // Each title and symbol is really put on the button, so the size hint counts the icon and
  // padding too. Titles needing 90, 120 and 105 would give a minimum of 120, and the controls
  // beside the button stay put when its state changes.
  for (DezuzaTransportState state : DezuzaTransport::allStates) {
    mainButton_->setText(rowText(DezuzaTransport::label(state).title));
    mainButton_->setSymbol(symbolOf(state));
    widest = std::max(widest, mainButton_->sizeHint().width());
  }
  mainButton_->setMinimumWidth(widest);
  const QString longest = QString::fromStdString(DezuzaTransport::longestClock(view_->moment().sourceDuration));
  clock_->setMinimumWidth(clock_->fontMetrics().horizontalAdvance(longest) + 2);
}

void DezuzaTransportRow::refresh() {
  const DezuzaTransportState state = view_->transportState();
  const auto label = DezuzaTransport::label(state);
  const bool canPlay = view_->canPlay();
  mainButton_->setText(rowText(label.title));
  mainButton_->setSymbol(symbolOf(state));
  mainButton_->setToolTip(rowText(label.help));
  mainButton_->setEnabled(canPlay);
  // Stricter than the main button: in the playFromIn state a playable clip leaves that one enabled
  // and this one disabled.
  fromStart_->setEnabled(canPlay && state != DezuzaTransportState::playFromIn);
  {
    // Without the blocker, setChecked() would emit toggled and write the value just read back into
    // the transport. The braces end the blocking right after.
    const QSignalBlocker quiet(playAll_);
    playAll_->setChecked(view_->transport().playAll());
  }
  clock_->setText(QString::fromStdString(view_->clipClock()));
  const DezuzaPreviewController& preview = view_->preview();
  // The text follows shownRate(), while the check marks below follow playbackRate, so the two may
  // differ.
  const QString shownRate = QString::fromStdString(DezuzaTransport::rateTitle(preview.shownRate()));
  speed_->setText(shownRate);
  speed_->setAccessibleDescription(shownRate);
  speed_->setEnabled(canPlay);
  for (QAction* item : speedMenu_->actions()) {
    item->setChecked(DezuzaTransport::isChosenRate(item->data().toDouble(), preview.playbackRate.get()));
  }
  // New texts can change the size hints, so the direction is decided again even though the row's
  // width is the same.
  arrange();
}

// The layout's own direction is the record of the arrangement; there is no second flag to keep in
// step.
bool DezuzaTransportRow::isStacked() const { return row_->direction() == QBoxLayout::TopToBottom; }

void DezuzaTransportRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

int DezuzaTransportRow::sideBySideWidth() const {
  // The 12 is the spacing of the side-by-side row, written out because row_->spacing() is 6 while
  // stacked. Groups of 300 and 180 need 300 + 12 + 180 = 492.
  return buttons_->sizeHint().width() + 12 + status_->sizeHint().width();
}

// Asks for the side-by-side width even while stacked, so that a parent following the hint gives
// the row room to unstack.
QSize DezuzaTransportRow::sizeHint() const { return {sideBySideWidth(), QWidget::sizeHint().height()}; }

QSize DezuzaTransportRow::minimumSizeHint() const {
  // The wider group alone sets the minimum, which lets a parent make the row narrow enough to
  // stack. Minimums of 300 and 180 give 300, not their sum.
  return {std::max(buttons_->minimumSizeHint().width(), status_->minimumSizeHint().width()),
          QWidget::minimumSizeHint().height()};
}

void DezuzaTransportRow::arrange() {
  // An exact fit stays side by side: with 492 needed, a width of 492 does not stack and 491 does.
  const bool stack = width() < sideBySideWidth();
  // refresh() comes here with each move of the playhead, so an unchanged arrangement must not ask
  // the parent for a new layout.
  if (stack == isStacked()) return;
  row_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  row_->setSpacing(stack ? 6 : 12);
  // The alignments turn with the direction: centred on a common line when side by side, flush left
  // when one group is under the other.
  row_->setAlignment(buttons_, stack ? Qt::AlignLeft : Qt::AlignVCenter);
  row_->setAlignment(status_, stack ? Qt::AlignLeft : Qt::AlignVCenter);
  // Turning the row changes the height it needs, and the parent layout has to be told.
  updateGeometry();
}

}  // namespace dedava::dezuza
