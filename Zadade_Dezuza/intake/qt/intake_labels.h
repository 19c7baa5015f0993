// Texts of the intake's widgets: a UTF-8 view as a QString, and a centred
// label in a theme font and colour.
#pragma once

#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>
#include <QString>

#include <string_view>

namespace dedava::dezuza::intake {

inline QString fromView(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Centred, wrapping, in the font and the theme colour.
inline QLabel* themedLabel(std::string_view value, FontSpec font, ColorRef color, QWidget* parent) {
  auto* made = new QLabel(fromView(value), parent);
  made->setFont(DezuzaTheme::font(font));
  made->setAlignment(Qt::AlignHCenter);
  made->setWordWrap(true);
  DezuzaTheme::bindTextColor(made, color);
  return made;
}

}  // namespace dedava::dezuza::intake
