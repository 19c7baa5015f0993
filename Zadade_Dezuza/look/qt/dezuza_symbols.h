// The symbol drawings: one SVG per SymbolName in the look's resources, drawn
// tinted in any colour at any size. A widget that shows a symbol keeps its
// name in the property symbolProperty ("dezuzaSymbol").
#pragma once

#include "look/control_look.h"
#include "look/symbol_name.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace dedava::dezuza {

class DezuzaSymbols {
 public:
  DezuzaSymbols() = delete;

  static constexpr const char* symbolProperty = "dezuzaSymbol";

  // The resource path of a drawing (":/dezuza/symbols/<name>.svg").
  static QString resourcePath(std::string_view name);
  // The names of the drawings among the resources.
  static QStringList drawnNames();

  // The side of a symbol's square shown beside text of that font.
  static double sideFor(FontSpec font);
  // The drawing, tinted, fitted into a square of that logical side.
  static QPixmap pixmap(SymbolName name, const QColor& color, double side, qreal devicePixelRatio);
  // Draws the symbol centred in the rectangle, as large as fits.
  static void paint(QPainter& painter, const QRectF& rectangle, SymbolName name, const QColor& color);
  // Tags a widget with the symbol it shows.
  static void tag(QWidget* widget, SymbolName name);
};

// A symbol on its own, at the size it shows beside text of a font, in a theme
// colour; hidden from assistive tools (the text beside it says what it means).
class DezuzaSymbolView : public QWidget {
  Q_OBJECT
 public:
  DezuzaSymbolView(SymbolName name, FontSpec font, ColorRef color, QWidget* parent = nullptr);

  SymbolName symbol() const { return name_; }
  void setSymbol(SymbolName name);
  void setColor(ColorRef color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName name_;
  FontSpec font_;
  ColorRef color_;
};

}  // namespace dedava::dezuza
