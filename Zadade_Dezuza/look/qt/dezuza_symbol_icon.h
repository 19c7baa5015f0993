// A symbol as an icon for buttons, tool buttons and menus, tinted when it is
// drawn: in the colour the theme gives `color` at that moment (the tertiary
// ink when disabled), so it follows every change of appearance instead of
// keeping the colour of the appearance it was made in.
#pragma once

#include "look/control_look.h"
#include "look/symbol_name.h"

#include <QIcon>

namespace dedava::dezuza {

QIcon symbolIcon(SymbolName name, ColorRef color);

}  // namespace dedava::dezuza
