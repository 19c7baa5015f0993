/*
 * Renders SVG resources as one-colour pixmaps and shows them in a small widget. A request to paint
 * fits a square into the rectangle, asks for a pixmap of that many device pixels, and comes back
 * from QPixmapCache or from a fresh render whose pixels are recoloured one by one. The widget
 * keeps a theme colour reference, not a resolved colour, and resolves it in each paint event, so a
 * repaint is enough after a change of appearance.
 */
#include "look/qt/dezuza_symbols.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

// Resources of a static library are registered by hand, outside any namespace.
static void initialiseSymbolResources() { Q_INIT_RESOURCE(dezuza_symbols); }

namespace dedava::dezuza {
namespace {

void ensureResources() {
  // A function-local static runs the registration once, at the first call; both functions that
  // read the resource tree call this first.
  static const bool done = [] {
    initialiseSymbolResources();
    return true;
  }();
  (void)done;
}

// A string_view need not end in a zero, so its length is passed along.
QString nameText(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// Drawings are black ink on transparency, where white paint knocks holes into
// the ink (the cross in a filled circle): a pixel's ink is its opacity less its
// whiteness. The ink becomes the colour.
QImage tintedDrawing(SymbolName name, const QColor& color, QSize pixels) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, and the drawing does not cover every pixel.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(DezuzaSymbols::resourcePath(name.text()));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  painter.end();
  const QRgb ink = color.rgba();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Opaque black gives 255 - 0 = 255, full ink; opaque white gives 255 - 255 = 0, a hole;
      // half-opaque black gives 128 - 0 = 128, a soft edge.
      const int coverage = qAlpha(line[x]) - qRed(line[x]);  // premultiplied: red is opacity × whiteness
      // The colour's own opacity scales the ink: coverage 128 at alpha 128 gives 128 * 128 / 255 =
      // 64. The image format is premultiplied, so the result is premultiplied again.
      line[x] = qPremultiply(qRgba(qRed(ink), qGreen(ink), qBlue(ink), coverage * qAlpha(ink) / 255));
    }
  }
  return image;
}

}  // namespace

QString DezuzaSymbols::resourcePath(std::string_view name) {
  ensureResources();
  return QStringLiteral(":/dezuza/symbols/") + nameText(name) + QStringLiteral(".svg");
}

QStringList DezuzaSymbols::drawnNames() {
  ensureResources();
  QStringList names;
  for (const QString& file :
       QDir(QStringLiteral(":/dezuza/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files)) {
    // Drops the four characters of ".svg".
    names.append(file.chopped(4));
  }
  return names;
}

// Whole pixels keep the square on the grid: a 13 pixel font gives 15.6, so 16.
double DezuzaSymbols::sideFor(FontSpec font) { return std::round(font.pixelSize * 1.2); }

QPixmap DezuzaSymbols::pixmap(SymbolName name, const QColor& color, double side, qreal devicePixelRatio) {
  // At least one pixel, since a tiny side would round to an empty image. A side of 16 at ratio 1.5
  // gives 24.
  const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
  // The resolved colour is part of the key, so another appearance finds or draws its own pixmap
  // and nothing needs clearing.
  const QString key =
      QStringLiteral("dezuza-symbol:%1:%2:%3").arg(nameText(name.text())).arg(color.rgba64().toArgb32()).arg(pixels);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QPixmap drawn = QPixmap::fromImage(tintedDrawing(name, color, QSize(pixels, pixels)));
  drawn.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, drawn);
  return drawn;
}

void DezuzaSymbols::paint(QPainter& painter, const QRectF& rectangle, SymbolName name, const QColor& color) {
  const double side = std::min(rectangle.width(), rectangle.height());
  if (side <= 0) return;
  const QPixmap drawn = pixmap(name, color, side, painter.device()->devicePixelRatioF());
  const QRectF target(rectangle.center().x() - side / 2, rectangle.center().y() - side / 2, side, side);
  // The source rectangle counts the pixmap's own pixels, so the whole drawing lands in the target.
  painter.drawPixmap(target, drawn, QRectF(drawn.rect()));
}

void DezuzaSymbols::tag(QWidget* widget, SymbolName name) {
  widget->setProperty(symbolProperty, nameText(name.text()));
}

DezuzaSymbolView::DezuzaSymbolView(SymbolName name, FontSpec font, ColorRef color, QWidget* parent)
    : QWidget(parent), name_(name), font_(font), color_(color) {
  DezuzaSymbols::tag(this, name_);
  setAccessibleRole(this, AccessibleRole::hidden);
  // With a fixed policy a layout gives the view exactly its sizeHint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DezuzaSymbolView::setSymbol(SymbolName name) {
  name_ = name;
  DezuzaSymbols::tag(this, name_);
  update();
}

void DezuzaSymbolView::setColor(ColorRef color) {
  color_ = color;
  update();
}

QSize DezuzaSymbolView::sizeHint() const {
  const int side = static_cast<int>(DezuzaSymbols::sideFor(font_));
  return {side, side};
}

void DezuzaSymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DezuzaSymbols::paint(painter, QRectF(rect()), name_, DezuzaTheme::color(color_));
}

}  // namespace dedava::dezuza
