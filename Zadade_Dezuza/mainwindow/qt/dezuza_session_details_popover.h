// The session Details popover below the toolbar: a popup scroll area 440
// wide and at most 520 high listing DezuzaSessionDetails' rows (reveal and
// Locate… buttons forward to the session model; each recording's audio
// choice row comes from the factory it is given; proposal details fold
// away, collapsed at first) and the problem lines. Redrawn when the
// session's reports, recording statuses or problems change, keeping what
// is unfolded and each audio choice row; calls `closed` when it goes away.
#pragma once

#include "session/model.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace dedava::dezuza {

class DezuzaSessionDetailsPopover : public QScrollArea {
  Q_OBJECT
 public:
  // The audio choice row of a recording, made once per recording while the
  // popover shows; none leaves it out.
  using AudioChoiceRow = std::function<QWidget*(QWidget* parent, const Uuid& videoID)>;

  DezuzaSessionDetailsPopover(std::shared_ptr<DezuzaModel> model, std::function<void()> closed,
                              QWidget* parent = nullptr, AudioChoiceRow audioChoiceRow = {});

  void rebuild();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  // As high as the content at the popover's width, at most 520.
  void fitHeight();

  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaFlow> flow_;
  std::function<void()> closed_;
  AudioChoiceRow audioChoiceRow_;
  std::vector<ObservationToken> watches_;
  std::set<Uuid> unfolded_;                      // recordings whose proposal details show
  std::map<Uuid, QPointer<QWidget>> audioRows_;  // kept across redraws
};

}  // namespace dedava::dezuza
