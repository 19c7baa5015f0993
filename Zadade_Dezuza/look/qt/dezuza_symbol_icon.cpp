/*
 * Builds a QIcon on an engine that keeps a symbol's name and a colour reference instead of
 * finished images. The colour is looked up in the theme at each paint or pixmap request, so an
 * icon made once takes the new colours when it is next drawn after a change of appearance.
 */
#include "look/qt/dezuza_symbol_icon.h"

#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QIconEngine>
#include <QPainter>

#include <algorithm>

namespace dedava::dezuza {

namespace {

// Draws the symbol in the theme's colour at the moment it is drawn.
class ThemedSymbolEngine : public QIconEngine {
 public:
  ThemedSymbolEngine(SymbolName name, ColorRef color) : name_(name), color_(color) {}

  void paint(QPainter* painter, const QRect& rectangle, QIcon::Mode mode, QIcon::State) override {
    DezuzaSymbols::paint(*painter, QRectF(rectangle), name_, ink(mode));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    const double side = std::min(size.width(), size.height());
    // An empty size gives a null pixmap, with nothing drawn.
    if (side <= 0) return {};
    return DezuzaSymbols::pixmap(name_, ink(mode), side, scale);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    // The largest square that fits: 24 by 16 gives 16 by 16.
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  // QIcon calls this when a shared icon has to be detached, and owns the copy.
  QIconEngine* clone() const override { return new ThemedSymbolEngine(name_, color_); }
  QString key() const override { return QStringLiteral("dezuza-themed-symbol"); }
  QString iconName() override {
    return QString::fromUtf8(name_.text().data(), static_cast<qsizetype>(name_.text().size()));
  }

 private:
  QColor ink(QIcon::Mode mode) const {
    // A disabled icon takes the tertiary ink whatever its own colour; the other modes share the
    // given one.
    return DezuzaTheme::color(mode == QIcon::Disabled ? ColorRef{ThemeColor::tertiaryLabel} : color_);
  }

  SymbolName name_;
  ColorRef color_;
};

}  // namespace

// The QIcon takes ownership of the engine.
QIcon symbolIcon(SymbolName name, ColorRef color) { return QIcon(new ThemedSymbolEngine(name, color)); }

}  // namespace dedava::dezuza
