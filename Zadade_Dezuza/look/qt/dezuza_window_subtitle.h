// The window's subtitle as the bar along the top of the program's window
// shows it, at the bar's leading edge: the subheadline font in the secondary
// colour, "dezuza.windowSubtitle" to tests and assistive tools. The first-run
// screen shows the release stage there, the main window the session's line.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace dedava::dezuza {

QLabel* dezuzaWindowSubtitle(const QString& text, QWidget* parent);

}  // namespace dedava::dezuza
