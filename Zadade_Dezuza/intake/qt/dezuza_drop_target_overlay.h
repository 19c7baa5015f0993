// The veil the main window lays over the library screen while a drag
// hovers: "Drop to find clips" in a dashed frame. It never takes mouse
// events, so the drop reaches the view beneath, and assistive tools skip it.
#pragma once

#include <QWidget>

namespace dezuza {

class DezuzaDropTargetOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaDropTargetOverlay(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dezuza
