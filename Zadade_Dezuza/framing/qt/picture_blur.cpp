/*
 * Softens pictures by shrinking them, averaging neighbouring pixels and leaving the result small
 * for the caller to stretch. blurredPicture picks the working size from the radius and runs
 * boxPass three times over rows and columns; boxPass counts on the 32-bit premultiplied format set
 * there. drawShadow tints a copy of a layer, sends it through blurredPicture and stretches the
 * result over the layer's rectangle.
 */
#include "framing/qt/picture_blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace dedava::dezuza {

namespace {

// The blur runs at a size where its radius is about this many pixels.
constexpr double workingRadius = 4;

// One box pass along rows (or columns) of premultiplied ARGB pixels, edges held.
void boxPass(QImage& image, int radius, bool alongRows) {
  const int lines = alongRows ? image.height() : image.width();
  const int length = alongRows ? image.width() : image.height();
  std::vector<QRgb> line(static_cast<std::size_t>(length));
  auto pixel = [&](int lineIndex, int position) -> QRgb& {
    const int x = alongRows ? position : lineIndex;
    const int y = alongRows ? lineIndex : position;
    return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
  };
  const int window = 2 * radius + 1;
  for (int l = 0; l < lines; ++l) {
    // The line is copied first: the pass writes into the same image, while the sliding sum still
    // has to subtract pixels already overwritten.
    for (int p = 0; p < length; ++p) line[static_cast<std::size_t>(p)] = pixel(l, p);
    auto at = [&](int p) { return line[static_cast<std::size_t>(std::clamp(p, 0, length - 1))]; };
    int sum[4] = {0, 0, 0, 0};
    for (int p = -radius; p <= radius; ++p) {
      QRgb c = at(p);
      sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
    }
    for (int p = 0; p < length; ++p) {
      pixel(l, p) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
      QRgb out = at(p - radius);
      QRgb in = at(p + radius + 1);
      sum[0] += qAlpha(in) - qAlpha(out), sum[1] += qRed(in) - qRed(out);
      sum[2] += qGreen(in) - qGreen(out), sum[3] += qBlue(in) - qBlue(out);
    }
  }
}

}  // namespace

QImage blurredPicture(const QImage& source, double radius) {
  // Written as a negation so that a NaN radius also returns the source.
  if (!(radius > 0) || source.isNull()) return source;
  // A radius of 20 gives 0.2: a 100 × 50 source is blurred at 20 × 10 with box radius 2, a window
  // of 5. Radii up to 4 keep the full size.
  const double factor = std::min(1.0, workingRadius / radius);
  const QSize small(std::max(1, static_cast<int>(std::lround(source.width() * factor))),
                    std::max(1, static_cast<int>(std::lround(source.height() * factor))));
  QImage image = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Three passes of a box of this radius spread about as far as the blur's radius.
  const int box = std::max(1, static_cast<int>(std::lround(radius * factor / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(image, box, true);
    boxPass(image, box, false);
  }
  return image;
}

void drawShadow(QPainter& painter, const QImage& layer, const QColor& color, double radius, double offsetY) {
  if (color.alpha() == 0) return;
  QImage shadow = layer;
  {
    // SourceIn keeps the layer's coverage and replaces its colour. The inner scope ends this
    // painter before the blur reads the image.
    QPainter tint(&shadow);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shadow.rect(), color);
  }
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(0, offsetY, layer.width(), layer.height()), blurredPicture(shadow, radius));
  painter.restore();
}

QColor captionColor(const CaptionStyle::RGBA& rgba) {
  return QColor::fromRgbF(static_cast<float>(rgba.r), static_cast<float>(rgba.g), static_cast<float>(rgba.b),
                          static_cast<float>(std::clamp(rgba.a, 0.0, 1.0)));
}

}  // namespace dedava::dezuza
