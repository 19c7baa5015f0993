/*
 * Draws the engine's current picture centred on black, asking the engine for it anew at each paint
 * and keeping none between paints.
 */
#include "preview/qt/dezuza_video_surface.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

DezuzaVideoSurface::DezuzaVideoSurface(preview::PreviewEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  setObjectName("dezuza.detail.player");
  setAccessibleName("Preview");
  // Qt then doesn't clear the background, so `paintEvent` has to cover every pixel, which its
  // black fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // `update()` only queues a paint, so pictures that arrive faster than the widget paints are
  // skipped.
  frameObservation_ = engine_.observeCurrentFrame([this] { update(); });
}

QRect DezuzaVideoSurface::pictureRect() const {
  auto frame = engine_.currentFrame();
  if (!frame || frame->isEmpty() || width() <= 0 || height() <= 0) return {};
  // The tighter side decides: 1920×1080 in an 800×600 widget scales by 0.4167 to 800×450, placed
  // at (0, 75).
  double scale = std::min(static_cast<double>(width()) / frame->width, static_cast<double>(height()) / frame->height);
  int shownWidth = static_cast<int>(std::lround(frame->width * scale));
  int shownHeight = static_cast<int>(std::lround(frame->height * scale));
  return QRect((width() - shownWidth) / 2, (height() - shownHeight) / 2, shownWidth, shownHeight);
}

void DezuzaVideoSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  std::shared_ptr<const VideoFrame> frame = engine_.currentFrame();
  if (!frame || frame->isEmpty()) return;
  // BGRA bytes are QImage's 32-bit RGB on a little-endian machine; the image
  // reads the shared frame in place while `frame` holds it.
  QImage picture(frame->bgra.data(), frame->width, frame->height, frame->width * 4, QImage::Format_RGB32);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), picture);
}

}  // namespace dedava::dezuza
