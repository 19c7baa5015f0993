// The session Details popover below the toolbar: a popup scroll area 440
// wide and at most 520 high listing DezuzaSessionDetails' rows (reveal and
// Locate… buttons forward to the session model) and the problem lines.
// Redrawn when the session's reports or recording statuses change; calls
// `closed` when it goes away.
#pragma once

#include "session/model.h"

#include <QScrollArea>

#include <functional>
#include <memory>

namespace dedava {

class DezuzaSessionDetailsPopover : public QScrollArea {
  Q_OBJECT
 public:
  DezuzaSessionDetailsPopover(std::shared_ptr<DezuzaModel> model, std::function<void()> closed,
                              QWidget* parent = nullptr);

  void rebuild();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaFlow> flow_;
  std::function<void()> closed_;
  std::vector<ObservationToken> watches_;
};

}  // namespace dedava
