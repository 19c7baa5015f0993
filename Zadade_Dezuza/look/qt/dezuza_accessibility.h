// How widgets are named for assistive tools and tests. Every control carries
// its identifier ("dezuza.dropZone", …) as its objectName; its accessible name
// is the human label when it has one, else the identifier, so a test finds it
// by either and a screen reader reads words where there are words.
#pragma once

#include <QString>

class QWidget;

namespace dedava::dezuza {

void dezuzaIdentify(QWidget* widget, const QString& identifier, const QString& label = {});

enum class AccessibleRole {
  heading,  // read as a heading
  hidden,   // decoration that assistive tools skip
  plain,    // what the widget's class gives (undoes the others)
};

// Gives the widget that role; takes effect for assistive tools asking after it.
void setAccessibleRole(QWidget* widget, AccessibleRole role);

}  // namespace dedava::dezuza
