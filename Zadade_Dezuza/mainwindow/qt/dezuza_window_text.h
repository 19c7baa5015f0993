// The main window's widgets' shared text helpers: UTF-8 views as QString,
// and a wrapping label in a text style, weight and theme colour.
#pragma once

#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>

#include <optional>
#include <string_view>

namespace dezuza::window_text {

inline QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

inline QLabel* label(const QString& content, dezuza::TextStyle style, std::optional<dezuza::FontWeight> weight = std::nullopt,
                     dezuza::ColorRef color = dezuza::ColorRef{dezuza::ThemeColor::primaryLabel},
                     QWidget* parent = nullptr) {
  auto* made = new QLabel(content, parent);
  made->setFont(dezuza::DezuzaTheme::font(dezuza::textStyle(style, weight)));
  dezuza::DezuzaTheme::bindTextColor(made, color);
  made->setWordWrap(true);
  return made;
}

}  // namespace dezuza::window_text
