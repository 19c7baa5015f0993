// The clip view's transport row: the main play button (which keeps the width
// of its widest title), "From Start", the "Play All" checkbox, the clock
// (which keeps the width of its longest text) and the speed menu. The buttons
// and the clock sit side by side when they fit, else the clock goes under the
// buttons. It draws what the view says and forwards clicks to it; it redraws
// itself as the transport, the trim or what the view loaded change, and as
// the player's playhead and speeds move.
#pragma once

#include "appmodel/observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QMenu;
class QToolButton;

namespace dedava::dezuza {
class DezuzaButton;
}

namespace dedava::dezuza {

class DezuzaMomentDetailView;

class DezuzaTransportRow : public QWidget {
  Q_OBJECT
 public:
  DezuzaTransportRow(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent = nullptr);
  ~DezuzaTransportRow() override;

  // Shows what the view says now.
  void refresh();

  DezuzaButton* mainButton() const { return mainButton_; }
  DezuzaButton* fromStartButton() const { return fromStart_; }
  QCheckBox* playAllBox() const { return playAll_; }
  QLabel* clock() const { return clock_; }
  QToolButton* speedButton() const { return speed_; }
  QMenu* speedMenu() const { return speedMenu_; }
  // Whether the clock sits under the buttons (the row is too narrow).
  bool isStacked() const;
  // Wide enough for the side-by-side arrangement; at least as wide as the stacked one.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  int sideBySideWidth() const;
  void reserveWidths();

  std::shared_ptr<DezuzaMomentDetailView> view_;
  QBoxLayout* row_;
  QWidget* buttons_;
  QWidget* status_;
  DezuzaButton* mainButton_;
  DezuzaButton* fromStart_;
  QCheckBox* playAll_;
  QLabel* clock_;
  QToolButton* speed_;
  QMenu* speedMenu_;
  std::vector<ObservationToken> tokens_;
};

}  // namespace dedava::dezuza
