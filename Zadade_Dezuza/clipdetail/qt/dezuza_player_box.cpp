// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "framing/qt/dezuza_framed_player.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "preview/dezuza_preview_controller.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace dedava::dezuza {

namespace {

using Status = DezuzaMomentDetailView::PlayerStatus;

// The opacity runs from 0 to 1, where 1 is solid white. The cast is there because Qt 6 takes the
// alpha as a float.
QColor whiteAt(double opacity) {
  QColor color(Qt::white);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

// Starts from the widget's own palette so that its other roles stay as they were. Both roles are
// set because a QLabel draws with WindowText by default, while other widgets draw their text with
// Text.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The round play symbol over a paused picture; it takes no clicks.
class PlayGlyph final : public QWidget {
 public:
  explicit PlayGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(60, 60);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleRole(this, AccessibleRole::hidden);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(whiteAt(0.3), 1));
    painter.setBrush(QColor(0, 0, 0, 128));
    // The half-pixel inset keeps the 1-wide outline inside the 60 by 60 widget: a stroke centred
    // on 0.5 covers 0 to 1, so the ring isn't cut at the edges.
    painter.drawEllipse(QRectF(0.5, 0.5, 59, 59));
    // The symbol spans 21 to 43 across, so its centre is at 32, 2 to the right of the circle's
    // centre at 30. Down, it spans 19 to 41 and is centred.
    DezuzaSymbols::paint(painter, QRectF(21, 19, 22, 22), SymbolName("play.fill"), Qt::white);
  }
};

}  // namespace

DezuzaPlayerBox::DezuzaPlayerBox(std::shared_ptr<DezuzaMomentDetailView> view, preview::PreviewEngine& engine,
                                 QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  dezuzaIdentify(this, "dezuza.detail.player", "Player");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // The framed player takes the mouse only on its framing boxes; a click
  // anywhere else on the picture comes up to the box and plays or pauses.
  player_ = new DezuzaFramedPlayer(engine, this);

  audioCard_ = new QLabel(this);
  dezuzaIdentify(audioCard_, "dezuza.detail.audioRecording", "Audio recording");
  audioCard_->setAlignment(Qt::AlignCenter);
  audioCard_->setTextFormat(Qt::RichText);
  audioCard_->setFont(DezuzaTheme::font(textStyle(TextStyle::headline)));
  setTextColor(audioCard_, whiteAt(0.8));
  // The card covers the whole box when placed, so it must let the mouse through for a click to
  // reach the box and play or pause.
  audioCard_->setAttribute(Qt::WA_TransparentForMouseEvents);

  glyph_ = new PlayGlyph(this);

  panel_ = new QWidget(this);
  panel_->setMaximumWidth(420);
  auto* panelLayout = new QVBoxLayout(panel_);
  panelLayout->setContentsMargins(24, 24, 24, 24);
  panelLayout->setSpacing(8);
  panelSymbol_ = new QLabel(panel_);
  panelSymbol_->setAlignment(Qt::AlignCenter);
  setAccessibleRole(panelSymbol_, AccessibleRole::hidden);
  panelMessage_ = new QLabel(panel_);
  panelMessage_->setWordWrap(true);
  panelMessage_->setAlignment(Qt::AlignCenter);
  panelMessage_->setFont(DezuzaTheme::font(textStyle(TextStyle::callout)));
  setTextColor(panelMessage_, whiteAt(0.8));
  progress_ = new QProgressBar(panel_);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(progressWidth);
  progress_->setFixedHeight(6);
  panelHint_ = new QLabel(QString::fromUtf8(DezuzaMomentDetailView::trimMeanwhileText.data(),
                                            static_cast<int>(DezuzaMomentDetailView::trimMeanwhileText.size())),
                          panel_);
  panelHint_->setWordWrap(true);
  panelHint_->setAlignment(Qt::AlignCenter);
  panelHint_->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  setTextColor(panelHint_, whiteAt(0.5));
  tryAgain_ = new QPushButton("Try Again", panel_);
  dezuzaIdentify(tryAgain_, "dezuza.detail.previewTryAgain", "Try Again");
  locate_ = new QPushButton(QString::fromUtf8("Locate…"), panel_);
  dezuzaIdentify(locate_, "dezuza.detail.previewLocate", QString::fromUtf8("Locate…"));
  // The lines take the panel's width (centred text); the controls their own.
  panelLayout->addWidget(panelSymbol_);
  panelLayout->addWidget(panelMessage_);
  panelLayout->addWidget(progress_, 0, Qt::AlignHCenter);
  panelLayout->addWidget(panelHint_);
  panelLayout->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  panelLayout->addWidget(locate_, 0, Qt::AlignHCenter);
  connect(tryAgain_, &QPushButton::clicked, this, [this] { view_->retryPreview(); });
  connect(locate_, &QPushButton::clicked, this, [this] { view_->locateMissingRecordings(); });
  // Observation starts only after every child exists, because refresh() uses them all without null
  // checks. The direct call after it fills the box before any change arrives.
  tokens_ = DezuzaDetailConcern::observeAll({&view_->loaded(), &view_->surface()}, [this] { refresh(); });
  refresh();
}

// Rounded the same way as the limits in refresh(), so an ideal height that lies between the
// minimum and the maximum stays between them as whole pixels too.
QSize DezuzaPlayerBox::sizeHint() const {
  return {480, static_cast<int>(std::lround(view_->surface().boxHeights().ideal))};
}

QSize DezuzaPlayerBox::minimumSizeHint() const {
  return {160, static_cast<int>(std::lround(view_->surface().boxHeights().minimum))};
}

void DezuzaPlayerBox::refresh() {
  const auto range = view_->surface().boxHeights();
  const int minimum = static_cast<int>(std::lround(range.minimum));
  const int maximum = static_cast<int>(std::lround(range.maximum));
  // The limits are set and the layout is told only when a rounded value differs. refresh() runs on
  // each change of the surface, and resizeEvent() writes to that surface, so an unchanged range
  // must not ask for another layout pass.
  if (minimumHeight() != minimum || maximumHeight() != maximum) {
    setMinimumHeight(minimum);
    setMaximumHeight(maximum);
    updateGeometry();
  }

  const SourceAsset* recording = view_->sourceAsset();
  // With no recording this is false, so the framed player is the part shown until an audio
  // recording is known.
  const bool audioOnly = recording && recording->kind == MediaFile::Kind::audio;
  player_->setVisible(!audioOnly);
  // An audio recording that can't play shows neither the player nor the card, which leaves the
  // black box to the status panel.
  audioCard_->setVisible(audioOnly && view_->canPlay());
  if (audioOnly) {
    audioCard_->setText("Audio recording");
  } else {
    DezuzaFramedScene::Inputs inputs;
    inputs.plan = view_->surface().liveFraming().liveFramingPlan();
    inputs.videoSize = view_->surface().liveFraming().sourceVideoSize();
    inputs.captions = view_->surface().liveCaptions();
    inputs.framingView = view_->surface().framingControls().framingView();
    // Position and playing state are read once for this refresh; the box itself observes only what
    // the view loaded and the surface.
    inputs.position = view_->preview().position.get();
    inputs.isPlaying = view_->preview().isPlaying.get();
    player_->setInputs(inputs);
    player_->setFramingDrag(view_->surface().framingControls().framingDrag());
  }

  glyph_->setVisible(view_->showsPlayGlyph());
  setToolTip(view_->canPlay() ? QString::fromUtf8(DezuzaMomentDetailView::playerHelpText.data()) : QString());

  const Status status = view_->playerStatus();
  panel_->setVisible(status.kind != Status::Kind::none);
  // With no status the hidden panel keeps its old contents. That is harmless because each part is
  // set again here before the panel is next shown.
  if (status.kind != Status::Kind::none) {
    const bool unavailable = status.kind == Status::Kind::unavailable;
    dezuzaIdentify(panel_, unavailable ? "dezuza.detail.previewUnavailable" : "dezuza.detail.previewPreparing");
    panelSymbol_->setVisible(unavailable);
    if (unavailable) {
      panelSymbol_->setPixmap(DezuzaSymbols::pixmap(SymbolName("play.slash"), whiteAt(0.8), 28, devicePixelRatioF()));
    }
    dezuzaSelectable(panelMessage_, QString::fromStdString(status.message));
    progress_->setVisible(status.showsProgress);
    if (status.fraction) {
      // The bar counts in thousandths: a fraction of 0.256 gives 256, and 1.2 is clamped to 1 and
      // gives 1000. The range is set before the value because the bar may still have the empty
      // range of the spinner.
      progress_->setRange(0, 1000);
      progress_->setValue(static_cast<int>(std::lround(std::clamp(*status.fraction, 0.0, 1.0) * 1000)));
    } else {
      progress_->setRange(0, 0);  // a spinner: no measure yet
    }
    panelHint_->setVisible(status.showsTrimHint);
    tryAgain_->setVisible(status.offersTryAgain);
    // The help text doubles as the switch: the button shows only when there is one, and the
    // tooltip is cleared otherwise.
    locate_->setVisible(status.locateHelp.has_value());
    locate_->setToolTip(status.locateHelp ? QString::fromStdString(*status.locateHelp) : QString());
  }
  // Runs after the texts and visibilities are set, since the panel's height depends on which lines
  // show and how they wrap.
  placeOverlays();
  update();
}

void DezuzaPlayerBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  // The symbol is painted by the box, beneath the transparent label, and its place is worked out
  // from the centred text. With the centre at 240 and text 120 wide, the text starts at 180 and
  // the symbol covers 156 to 174, leaving a gap of 6.
  if (audioCard_->isVisible()) {
    const QRect text = audioCard_->geometry();
    const int textWidth = audioCard_->fontMetrics().horizontalAdvance(audioCard_->text());
    const double side = 18;
    const QRectF symbol(text.center().x() - textWidth / 2.0 - side - 6, text.center().y() - side / 2, side, side);
    DezuzaSymbols::paint(painter, symbol, SymbolName("headphones"), whiteAt(0.8));
  }
}

void DezuzaPlayerBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  // The mask clips the children as well as the box; without it the player, which fills the whole
  // rectangle, would cover the rounded corners.
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
  placeOverlays();
  // Reports the height the layout really gave, which can differ from the ideal one in sizeHint().
  view_->surface().setBoxHeight(height());
}

// Acts on release, and only inside the box, so dragging off before letting go cancels the click.
void DezuzaPlayerBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (view_->canPlay()) view_->toggleClipPlayback();
}

void DezuzaPlayerBox::placeOverlays() {
  player_->setGeometry(rect());
  audioCard_->setGeometry(rect());
  glyph_->move((width() - glyph_->width()) / 2, (height() - glyph_->height()) / 2);
  glyph_->raise();
  // At most 420 wide, as tall as its wrapped lines need.
  panel_->layout()->invalidate();  // parts were just shown or hidden
  const int panelWidth = std::min(420, width());
  // The height is capped at the box's own. In a box 640 by 200, a panel that needs 260 gets 420 by
  // 200 at (110, 0).
  const int panelHeight = std::min(
      height(), panel_->hasHeightForWidth() ? panel_->heightForWidth(panelWidth) : panel_->sizeHint().height());
  panel_->setGeometry((width() - panelWidth) / 2, (height() - panelHeight) / 2, panelWidth, panelHeight);
  // Raised after the glyph, so the panel lies on top wherever the two overlap.
  panel_->raise();
}

}  // namespace dedava::dezuza
