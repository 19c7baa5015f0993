// The text lines of the first-run and Settings screens: a label in one of the
// theme's fonts and inks (kept in that ink in every appearance), wrapping to
// as many lines as it needs unless told otherwise.
#pragma once

#include "look/control_look.h"
#include "look/theme_colors.h"

#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace dedava::dezuza {

// UTF-8 text as Qt's.
QString qtText(std::string_view text);

QLabel* themedLine(const QString& text, FontSpec font, ThemeColor color, QWidget* parent, bool wraps = true);

}  // namespace dedava::dezuza
