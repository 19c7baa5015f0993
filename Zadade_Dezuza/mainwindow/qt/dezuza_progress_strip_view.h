// The running session's progress card: headline with a busy indicator, the
// three-step rail, the status line with "Running for …" (redrawn every
// second on the main executor's clock), the spend line and the progress
// bar. Draws DezuzaProgressStrip's values for the root's current session.
#pragma once

#include "async/lifetime.h"
#include "mainwindow/dezuza_root_view_model.h"

#include "look/qt/dezuza_card.h"

#include <memory>

class QLabel;

namespace dedava::dezuza {
class DezuzaClampedLabel;
}  // namespace dedava::dezuza
class QProgressBar;

namespace dedava::dezuza {

class DezuzaProgressStripView : public DezuzaCard {
  Q_OBJECT
 public:
  explicit DezuzaProgressStripView(DezuzaRootViewModel& root, QWidget* parent = nullptr);
  ~DezuzaProgressStripView() override;

  // Follows the root's session and its progress.
  Q_INVOKABLE void refresh();

 private:
  void bind(const std::shared_ptr<DezuzaFlow>& flow);
  void tick();

  DezuzaRootViewModel& root_;
  std::shared_ptr<DezuzaFlow> flow_;
  ObservationToken sessionWatch_;
  std::vector<ObservationToken> watches_;
  QLabel* headline_ = nullptr;
  QWidget* activity_ = nullptr;
  QWidget* rail_ = nullptr;
  DezuzaClampedLabel* status_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* spend_ = nullptr;
  QProgressBar* bar_ = nullptr;
  Lifetime lifetime_;  // the clock's ticks run only while the view lives
};

}  // namespace dedava::dezuza
