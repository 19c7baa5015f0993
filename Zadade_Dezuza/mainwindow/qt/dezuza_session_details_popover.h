// The session Details popover below the toolbar: a popup of a scroll area 440
// wide and at most 520 high listing DezuzaSessionDetails' rows (reveal and
// Locate… buttons forward to the session model; each recording's audio
// choice row comes from the factory it is given; proposal details fold
// away, collapsed at first) and the problem lines. Redrawn when the
// session's reports, recording statuses or problems change, keeping what
// is unfolded and each audio choice row; calls `closed` when it goes away.
// It closes as a popup does: on Escape and on a press outside it, its
// anchor (the button that opens it) among them, which then does not open it
// again. A menu's Alt key closes it and opens that menu of the window's
// menu bar.
#pragma once

#include "session/model.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QScrollArea;

namespace dedava::dezuza {

class DezuzaSessionDetailsPopover : public QFrame {
  Q_OBJECT
 public:
  // The audio choice row of a recording, made once per recording while the
  // popover shows; none leaves it out.
  using AudioChoiceRow = std::function<QWidget*(QWidget* parent, const Uuid& videoID)>;

  DezuzaSessionDetailsPopover(std::shared_ptr<DezuzaModel> model, std::function<void()> closed,
                              QWidget* parent = nullptr, AudioChoiceRow audioChoiceRow = {});

  void rebuild();
  // The button that opens it: a press there closes it and goes no further.
  void setAnchor(QWidget* anchor) { anchor_ = anchor; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // As high as the content at the popover's width, at most 520.
  void fitHeight();

  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaFlow> flow_;
  // The content scrolls within the popup; a popup's own press and key
  // handling closes it (a scroll area's would keep it open).
  QScrollArea* scroll_ = nullptr;
  std::function<void()> closed_;
  AudioChoiceRow audioChoiceRow_;
  std::vector<ObservationToken> watches_;
  std::set<Uuid> unfolded_;                      // recordings whose proposal details show
  std::map<Uuid, QPointer<QWidget>> audioRows_;  // kept across redraws
  QPointer<QWidget> anchor_;
};

}  // namespace dedava::dezuza
