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

namespace dezuza::editorText {

inline dezuza::FontSpec font(dezuza::TextStyle style, std::optional<dezuza::FontWeight> weight = std::nullopt) {
  return dezuza::textStyle(style, weight);
}
inline const dezuza::FontSpec caption2 = font(dezuza::TextStyle::caption2);
inline const dezuza::FontSpec caption = font(dezuza::TextStyle::caption);
inline const dezuza::FontSpec callout = font(dezuza::TextStyle::callout);
inline const dezuza::FontSpec headline = font(dezuza::TextStyle::headline);

inline constexpr dezuza::ColorRef primary{dezuza::ThemeColor::primaryLabel};
inline constexpr dezuza::ColorRef secondary{dezuza::ThemeColor::secondaryLabel};
inline constexpr dezuza::ColorRef tertiary{dezuza::ThemeColor::tertiaryLabel};
inline constexpr dezuza::ColorRef red{dezuza::ThemeColor::red};

// UTF-8 text as Qt's.
inline QString qtText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Sets the widget's font and its text ink (kept through appearance changes).
void style(QWidget* widget, dezuza::FontSpec font, dezuza::ColorRef ink);
// Sets the text ink once, for a widget whose ink changes with its state; its
// owner sets it again when the appearance changes.
void setInk(QWidget* widget, dezuza::ColorRef ink);
// A one-pixel line across its parent in the separator ink.
QWidget* divider(QWidget* parent);
// A label in that style; wrapping labels break their lines.
QLabel* label(const QString& text, dezuza::FontSpec font, dezuza::ColorRef ink, QWidget* parent, bool wraps = false);

}  // namespace dezuza::editorText

namespace dezuza {

// A box filled with a theme colour in a rounded rectangle (its content is laid
// out in it as in any widget).
class DezuzaFilledBox : public QWidget {
 public:
  DezuzaFilledBox(dezuza::ColorRef fill, double cornerRadius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  dezuza::ColorRef fill_;
  double cornerRadius_;
};

}  // namespace dezuza
