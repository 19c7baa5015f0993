// Message texts (notices, failure blocks, audio-choice rows, export screens,
// session details) are selectable, so the user can copy them, and read to
// assistive tools as the plain text they show.
#pragma once

#include <QString>

class QLabel;

namespace dedava::dezuza {

// Shows the text as plain text (never rich text), selectable by mouse and
// keyboard, and gives it as the label's accessible name.
void dezuzaSelectable(QLabel* label, const QString& text);

}  // namespace dedava::dezuza
