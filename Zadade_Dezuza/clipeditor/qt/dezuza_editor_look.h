// What the clip editor's widgets share of the look: their text styles, labels
// in a theme ink that follows the appearance, dividers and filled boxes.
#pragma once

#include "look/control_look.h"
#include "look/theme_colors.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>

class QLabel;

namespace dedava::dezuza::editorText {

inline FontSpec font(TextStyle style, std::optional<FontWeight> weight = std::nullopt) {
  return textStyle(style, weight);
}
inline const FontSpec caption2 = font(TextStyle::caption2);
inline const FontSpec caption = font(TextStyle::caption);
inline const FontSpec callout = font(TextStyle::callout);
inline const FontSpec headline = font(TextStyle::headline);

inline constexpr ColorRef primary{ThemeColor::primaryLabel};
inline constexpr ColorRef secondary{ThemeColor::secondaryLabel};
inline constexpr ColorRef tertiary{ThemeColor::tertiaryLabel};
inline constexpr ColorRef red{ThemeColor::red};

// UTF-8 text as Qt's.
inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Sets the widget's font and its text ink (kept through appearance changes).
void style(QWidget* widget, FontSpec font, ColorRef ink);
// Sets the text ink once, for a widget whose ink changes with its state; its
// owner sets it again when the appearance changes.
void setInk(QWidget* widget, ColorRef ink);
// A one-pixel line across its parent in the separator ink.
QWidget* divider(QWidget* parent);
// A label in that style; wrapping labels break their lines.
QLabel* label(const QString& text, FontSpec font, ColorRef ink, QWidget* parent, bool wraps = false);

}  // namespace dedava::dezuza::editorText

namespace dedava::dezuza {

// A box filled with a theme colour in a rounded rectangle (its content is laid
// out in it as in any widget).
class DezuzaFilledBox : public QWidget {
 public:
  DezuzaFilledBox(ColorRef fill, double cornerRadius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef fill_;
  double cornerRadius_;
};

}  // namespace dedava::dezuza
