// The pieces the export sheets are drawn with: a panel filled in a rounded
// rectangle, text in a text style and theme colour, a symbol beside a text,
// and texts taken from the view-models.
#pragma once

#include "look/control_look.h"
#include "look/symbol_name.h"
#include "look/theme_colors.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

class QVBoxLayout;

namespace dedava::dezuza {

inline QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
inline QString qText(const std::string& text) { return QString::fromStdString(text); }

// Its content over `fill` in a rounded rectangle.
class DezuzaRoundedPanel : public QWidget {
  Q_OBJECT
 public:
  DezuzaRoundedPanel(ColorRef fill, double cornerRadius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef fill_;
  double cornerRadius_;
};

// A sheet header's 38-point badge: `symbol` in white, `symbolSide` points
// wide, on the accent's gradient in a rounded tile.
class DezuzaSheetBadge : public QWidget {
  Q_OBJECT
 public:
  DezuzaSheetBadge(SymbolName symbol, double symbolSide, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  double symbolSide_;
};

// A label in the style and colour; wrapping when asked.
QLabel* dezuzaSheetLabel(const QString& text, FontSpec font, ColorRef color, QWidget* parent, bool wraps = true);

// A symbol and a text side by side in one colour; the text label is named
// `identifier` when given, and returned.
QLabel* dezuzaSymbolLine(QWidget* parent, QLayout* into, SymbolName symbol, const QString& text, FontSpec font,
                         ColorRef color, const QString& identifier = {});

}  // namespace dedava::dezuza
