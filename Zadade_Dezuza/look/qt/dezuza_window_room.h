// Keeps what the program's window shows within the screen it shows on, by
// WindowRooms::within: a content's least size cut to the room its screen
// leaves it inside its window (less the window's frame, menu bar and tool
// bar), and a window's first size cut to its screen; each again as the
// window shows, once the window system has framed it (it moves) and when it
// goes to another screen. Without it a content that asks for more than a
// small screen holds (the clip screen's 740 points under a menu bar and a
// tool bar on 1280 × 720) makes the window, maximised too, taller than the
// screen, and its lower part cannot be reached.
//
//   room_ = DezuzaWindowRoom::keepMinimum(view, [this] { return QSize(width, height); });
//   room_->fit();  // after what it asks for has changed
//   DezuzaWindowRoom::keepFirstSize(window);
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

class QWidget;

namespace dedava::dezuza {

class DezuzaWindowRoom : public QObject {
  Q_OBJECT
 public:
  // The widget's minimum size follows `wanted` (read at each fit), cut to
  // the room its screen leaves it. The widget owns the keeper.
  static DezuzaWindowRoom* keepMinimum(QWidget* content, std::function<QSize()> wanted);
  // A top-level window no larger than its screen's room as it first shows,
  // and again once the window system has framed it; later sizes are the
  // person's. The window owns the keeper.
  static DezuzaWindowRoom* keepFirstSize(QWidget* window);
  // The available size of the screen that shows the widget, less what of its
  // window lies around it (the frame, and the bars about a content).
  static QSize roomFor(const QWidget* widget);

  void fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Kind { minimum, firstSize };
  DezuzaWindowRoom(QWidget* widget, Kind kind, std::function<QSize()> wanted);
  void watchWindow();

  QWidget* widget_;
  Kind kind_;
  std::function<QSize()> wanted_;
  QPointer<QWidget> window_;  // the top-level window watched for its moves and screens
  bool shown_ = false;
  bool framed_ = false;
};

}  // namespace dedava::dezuza
