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

namespace dezuza {
class DezuzaClampedLabel;
}  // namespace dezuza
class QProgressBar;

namespace dezuza {

class DezuzaProgressStripView : public dezuza::DezuzaCard {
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
  dedava::ObservationToken sessionWatch_;
  std::vector<dedava::ObservationToken> watches_;
  QLabel* headline_ = nullptr;
  QWidget* activity_ = nullptr;
  QWidget* rail_ = nullptr;
  dezuza::DezuzaClampedLabel* status_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* spend_ = nullptr;
  QProgressBar* bar_ = nullptr;
  dedava::Lifetime lifetime_;  // the clock's ticks run only while the view lives
};

}  // namespace dezuza
