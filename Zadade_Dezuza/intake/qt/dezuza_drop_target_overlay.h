// The veil the main window lays over the library screen while a drag
// hovers: "Drop to find clips" in a dashed frame. It never takes mouse
// events, so the drop reaches the view beneath, and assistive tools skip it.
//
// DezuzaWindowDropTarget takes drops of files anywhere on a window: every
// part of it that takes no drops of its own hands them on to it.
#pragma once

#include "intake/dezuza_drop_intake.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace dedava::dezuza {

class DezuzaDropTargetOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaDropTargetOverlay(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Makes `host` take drops of files over its whole area: while a drag that
// carries URLs hovers over a part of it that takes no drops itself, the
// overlay lies over the whole of `host`; a drop hands its local files to `deliver` and is taken when it carried
// anything. While `accepting` answers false, drags pass by. Lives as a
// child of `host`.
class DezuzaWindowDropTarget : public QObject {
  Q_OBJECT
 public:
  DezuzaWindowDropTarget(QWidget* host, DezuzaDropIntake::Deliver deliver, std::function<bool()> accepting = {});
  bool isTargeted() const { return overlay_ && overlay_->isVisible(); }
  QWidget* overlay() const { return overlay_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showOverlay(bool shown);

  QWidget* host_;
  DezuzaDropIntake::Deliver deliver_;
  std::function<bool()> accepting_;
  QPointer<DezuzaDropTargetOverlay> overlay_;
};

}  // namespace dedava::dezuza
