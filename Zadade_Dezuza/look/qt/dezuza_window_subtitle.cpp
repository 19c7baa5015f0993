/*
 * Builds a label owned by its parent, whose text colour is bound to the theme and so follows later
 * changes of appearance, while its font is set once.
 */
#include "look/qt/dezuza_window_subtitle.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>

namespace dedava::dezuza {

QLabel* dezuzaWindowSubtitle(const QString& text, QWidget* parent) {
  auto* subtitle = new QLabel(text, parent);
  dezuzaIdentify(subtitle, QStringLiteral("dezuza.windowSubtitle"));
  subtitle->setFont(DezuzaTheme::font(textStyle(TextStyle::subheadline)));
  DezuzaTheme::bindTextColor(subtitle, ColorRef{ThemeColor::secondaryLabel});
  subtitle->setContentsMargins(8, 0, 12, 0);
  return subtitle;
}

}  // namespace dedava::dezuza
