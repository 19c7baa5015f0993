// The main window's widgets' shared text helpers: UTF-8 views as QString,
// and a wrapping label in a text style, weight and theme colour.
#pragma once

#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>

#include <optional>
#include <string_view>

namespace dedava::dezuza::window_text {

inline QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

inline QLabel* wrappingLabel(const QString& content, TextStyle style, std::optional<FontWeight> weight = std::nullopt,
                             ColorRef color = ColorRef{ThemeColor::primaryLabel}, QWidget* parent = nullptr) {
  auto* made = new QLabel(content, parent);
  made->setFont(DezuzaTheme::font(textStyle(style, weight)));
  DezuzaTheme::bindTextColor(made, color);
  made->setWordWrap(true);
  return made;
}

}  // namespace dedava::dezuza::window_text
