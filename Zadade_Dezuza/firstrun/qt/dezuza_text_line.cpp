#include "firstrun/qt/dezuza_text_line.h"

#include "look/qt/dezuza_theme.h"

#include <QLabel>

namespace dezuza {

QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* themedLine(const QString& text, dezuza::FontSpec font, dezuza::ThemeColor color, QWidget* parent, bool wraps) {
  auto* label = new QLabel(text, parent);
  label->setFont(dezuza::DezuzaTheme::font(font));
  label->setWordWrap(wraps);
  dezuza::DezuzaTheme::bindTextColor(label, dezuza::ColorRef{color});
  return label;
}

}  // namespace dezuza
