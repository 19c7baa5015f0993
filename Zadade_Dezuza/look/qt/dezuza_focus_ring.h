// The keyboard focus ring: when the focus moves by the keyboard (Tab,
// Shift+Tab, a shortcut), a ring in the accent colour is drawn around the
// control that has it, whatever the control (Qt's own buttons and fields,
// and the controls that paint themselves: chips, cards, their menu buttons),
// and it follows the control as it moves or scrolls, once the move is done:
// a move comes in the middle of a layout's pass, and a ring shown then would
// have the layouts around it laid out again inside that pass, which leaves
// the rows placed after it squeezed to nothing. A click that moves the
// focus shows no ring. A control with a focus proxy is ringed as a whole
// (a search field, not its line inside). A widget may name the corner
// radius of its ring in the property radiusProperty ("dezuzaFocusRingRadius",
// a number of points; a capsule when it is half the height or more).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace dedava::dezuza {

class DezuzaFocusRing : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* radiusProperty = "dezuzaFocusRingRadius";
  static constexpr const char* ringName = "dezuza.focusRing";
  // Points between the control's edge and the ring's middle line.
  static constexpr int outset = 3;

  // Starts the ring for the whole application, once; later calls do nothing.
  static void install();
  // The control the ring is drawn around now; none when no ring shows.
  static QWidget* ringed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DezuzaFocusRing() = default;
  void ring(QWidget* control);
  // Places the ring on the next turn of the loop, once for any number of moves.
  void placeLater();
  void place();
  void clear();

  QPointer<QWidget> control_;
  QPointer<QWidget> ring_;
  std::vector<QPointer<QWidget>> watched_;  // the control and its parents up to the ring's host
  bool placePending_ = false;
};

}  // namespace dedava::dezuza
