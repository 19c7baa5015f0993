/*
 * Stacks the video surfaces, the overlays and the caption, and keeps them in step with one
 * computed scene. New inputs, a new drag handler, a resize and the timer all lead to refresh(),
 * which computes the scene from the inputs, the size and the player's time and then applies it to
 * each child. The children are told what to show and decide nothing about the view themselves.
 */
#include "framing/qt/dezuza_framed_player.h"

#include "framing/qt/dezuza_caption_cue_view.h"
#include "framing/qt/dezuza_crop_guide.h"
#include "framing/qt/dezuza_cropped_video_surface.h"
#include "preview/qt/dezuza_video_surface.h"

#include <QPainter>

#include <cmath>

namespace dedava::dezuza {

namespace {

// The 30 fps caption and framing timeline.
constexpr int tickMilliseconds = 33;

// Rounds the edges and takes the size from them, instead of rounding the size. Two panels that
// meet at 100.5 both get 101 there, so neither a gap nor an overlap appears between them.
QRect widgetRect(const FrameRect& rect) {
  const int left = static_cast<int>(std::lround(rect.minX()));
  const int top = static_cast<int>(std::lround(rect.minY()));
  return QRect(left, top, static_cast<int>(std::lround(rect.maxX())) - left,
               static_cast<int>(std::lround(rect.maxY())) - top);
}

// The black veil at 0.22 over the blurred fill.
class Veil final : public QWidget {
 public:
  explicit Veil(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.22f)); }
};

}  // namespace

DezuzaFramedPlayer::DezuzaFramedPlayer(preview::PreviewEngine& engine, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      plain_(new DezuzaVideoSurface(engine, this)),
      background_(new DezuzaCroppedVideoSurface(engine, this)),
      veil_(new Veil(this)),
      guide_(new DezuzaCropGuide(this)),
      boxes_(new DezuzaFramingBoxes(this)),
      cue_(new DezuzaCaptionCueView(this)) {
  setObjectName("dezuza.detail.framedPlayer");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName("Preview");
  background_->setObjectName("dezuza.detail.framingFill");
  // Only the boxes take the mouse; a click elsewhere goes to the player's host.
  plain_->setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(tickMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &DezuzaFramedPlayer::refresh);
  // Gives the children a valid state before the first inputs arrive.
  refresh();
}

DezuzaFramedPlayer::~DezuzaFramedPlayer() = default;

void DezuzaFramedPlayer::setInputs(DezuzaFramedScene::Inputs inputs) {
  inputs_ = std::move(inputs);
  refresh();
}

// Without a handler the boxes stay hidden, since there is nothing for a drag to report to.
void DezuzaFramedPlayer::setFramingDrag(std::optional<DezuzaFramingDrag> drag) {
  drag_ = std::move(drag);
  refresh();
}

void DezuzaFramedPlayer::resizeEvent(QResizeEvent*) { refresh(); }

void DezuzaFramedPlayer::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

// Makes surfaces up to the index on first need and keeps them for later scenes. They are children
// of the player, which deletes them.
DezuzaCroppedVideoSurface* DezuzaFramedPlayer::panel(std::size_t index) {
  while (panels_.size() <= index) {
    auto* surface = new DezuzaCroppedVideoSurface(engine_, this);
    surface->setObjectName("dezuza.detail.framingPanel");
    panels_.push_back(surface);
  }
  return panels_[index];
}

void DezuzaFramedPlayer::refresh() {
  // Always taken from the handler held here, whatever the host's inputs said.
  inputs_.hasDrag = drag_.has_value();
  const FrameRect bounds(0, 0, width(), height());
  const double playerTime = inputs_.isPlaying ? engine_.currentTime().seconds() : 0;
  scene_ = DezuzaFramedScene::of(inputs_, bounds, playerTime);

  const bool ticks = scene_.ticks && inputs_.isPlaying;
  // Started only when idle: start() on a running QTimer begins its interval anew, so refreshes
  // coming faster than 33 ms would keep putting off the tick.
  if (ticks && !timer_.isActive()) timer_.start();
  if (!ticks && timer_.isActive()) timer_.stop();

  const bool framed = scene_.content == DezuzaFramedScene::Content::framed;
  const bool exportedOnly = framed && scene_.view == DezuzaFramingView::exportedOnly;
  const bool fullFrame = framed && !exportedOnly;

  // Back to front: the whole picture, the fill and its veil, the panels, the
  // guide, the boxes, the caption.
  plain_->setGeometry(rect());
  plain_->setVisible(!exportedOnly);
  // The stacking order comes from this lower() and the raise() calls after it, each putting its
  // widget above the earlier ones. Moving a block therefore changes what covers what.
  plain_->lower();

  background_->setVisible(exportedOnly && scene_.background.has_value());
  veil_->setVisible(background_->isVisible());
  if (scene_.background) {
    background_->setCrop(scene_.background->crop, true);
    background_->setGeometry(widgetRect(scene_.background->rect));
    veil_->setGeometry(widgetRect(scene_.background->rect));
    background_->raise();
    veil_->raise();
  }
  // Outside the exported view the count is 0, so the loop below hides every panel.
  const std::size_t panelCount = exportedOnly ? scene_.panels.size() : 0;
  for (std::size_t i = 0; i < panelCount; ++i) {
    DezuzaCroppedVideoSurface* surface = panel(i);
    surface->setCrop(scene_.panels[i].crop, false);
    surface->setGeometry(widgetRect(scene_.panels[i].rect));
    surface->show();
    surface->raise();
  }
  // With three surfaces made and a scene of one panel, the second and third are hidden but kept.
  for (std::size_t i = panelCount; i < panels_.size(); ++i) panels_[i]->hide();

  guide_->setGeometry(rect());
  guide_->setVisible(fullFrame);
  if (fullFrame) guide_->show(scene_.picture, scene_.crops, scene_.regionLabels, scene_.guideLabel);
  guide_->raise();

  boxes_->setGeometry(rect());
  // Hiding the boxes in the middle of a drag ends it through the handler they were last given, not
  // through a newer one set here.
  boxes_->setVisible(fullFrame && scene_.showsBoxes && drag_);
  // Asks whether the boxes would show if the player did, so they get their regions even while the
  // player itself is still hidden. The handler is known to be set here, as the visibility above
  // depends on it.
  if (boxes_->isVisibleTo(this)) {
    boxes_->show(scene_.picture, scene_.regions, *scene_.kind, scene_.clipTime, *drag_);
  }
  boxes_->raise();

  cue_->setGeometry(rect());
  cue_->setCaption(scene_.caption);
  cue_->raise();
  update();
}

}  // namespace dedava::dezuza
