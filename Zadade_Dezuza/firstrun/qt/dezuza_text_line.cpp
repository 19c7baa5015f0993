/*
 * Converts UTF-8 views by explicit length, so they need no terminating zero, and builds labels
 * owned by `parent` whose ink is bound to the theme, not set once.
 */
#include "firstrun/qt/dezuza_text_line.h"

#include "look/qt/dezuza_theme.h"

#include <QLabel>

namespace dedava::dezuza {

QString qtText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* themedLine(const QString& text, FontSpec font, ThemeColor color, QWidget* parent, bool wraps) {
  auto* label = new QLabel(text, parent);
  label->setFont(DezuzaTheme::font(font));
  label->setWordWrap(wraps);
  DezuzaTheme::bindTextColor(label, ColorRef{color});
  return label;
}

}  // namespace dedava::dezuza
