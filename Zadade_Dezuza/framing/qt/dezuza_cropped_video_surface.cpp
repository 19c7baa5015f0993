/*
 * Paints the engine's current frame so that the wanted crop fills the widget, and repaints on a
 * new frame or a changed crop. The geometry helper gives the rectangle for the picture, usually
 * reaching past the widget, whose edges then clip it. A blurred picture is cached and made again
 * only when the frame or the radius changes.
 */
#include "framing/qt/dezuza_cropped_video_surface.h"

#include "framing/dezuza_caption_cue_layout.h"
#include "framing/dezuza_live_framing.h"
#include "framing/qt/picture_blur.h"

#include <QPainter>

namespace dedava::dezuza {

DezuzaCroppedVideoSurface::DezuzaCroppedVideoSurface(preview::PreviewEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  // Qt does not clear the background of an opaque widget, so each paint has to cover it all, as
  // the black fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  frameObservation_ = engine_.observeCurrentFrame([this] { update(); });
}

void DezuzaCroppedVideoSurface::setCrop(const FrameRect& crop, bool blurred) {
  if (crop == crop_ && blurred == blurred_) return;
  crop_ = crop;
  blurred_ = blurred;
  update();
}

void DezuzaCroppedVideoSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  std::shared_ptr<const VideoFrame> frame = engine_.currentFrame();
  if (!frame || frame->isEmpty()) return;
  const FrameSize surface{static_cast<double>(width()), static_cast<double>(height())};
  const FrameRect zoomed = DezuzaCroppedSurfaceGeometry::pictureRect(crop_, surface, blurred_);
  // The picture keeps its shape inside the zoomed rectangle; bars are black.
  const FrameRect shown = DezuzaLiveFraming::fittedRect(
      FrameSize{static_cast<double>(frame->width), static_cast<double>(frame->height)}, zoomed);
  if (shown.width() <= 0 || shown.height() <= 0) return;
  const QRectF target(shown.minX(), shown.minY(), shown.width(), shown.height());
  // BGRA bytes are QImage's 32-bit RGB on a little-endian machine; the image
  // reads the shared frame in place while `frame` holds it.
  const QImage picture(frame->bgra.data(), frame->width, frame->height, frame->width * 4, QImage::Format_RGB32);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double radius = DezuzaCroppedSurfaceGeometry::blurRadius(blurred_, surface.width);
  if (radius <= 0) {
    painter.drawImage(target, picture);
    return;
  }
  // Turns the radius from widget units into frame pixels: 20 on a picture shown 400 wide from a
  // frame 1600 wide is 80.
  const double radiusInFrame = radius * frame->width / shown.width();
  // The weak pointer does not keep an old frame alive, and once that frame is gone it locks to
  // null, which never equals the frame held here.
  if (blurredFrame_.lock() != frame || blurredRadius_ != radiusInFrame) {
    blurredPicture_ = blurredPicture(picture, radiusInFrame);
    blurredFrame_ = frame;
    blurredRadius_ = radiusInFrame;
    ++blurCount_;
  }
  painter.drawImage(target, blurredPicture_);
}

}  // namespace dedava::dezuza
