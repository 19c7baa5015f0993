// The notice banner at the top of the main window: one card per notice of
// the application (a failed analysis or export, a note about an import, a
// risk to saved work, a weaker output, something in the set-up), with its
// title, its selectable message, Retry when the notice has a retry action
// (disabled while the window leaves the session) and Dismiss. With no
// notices it is hidden and takes no space.
//
// It keeps nothing of its own: its builder gives it the notices, the leaving
// flag and the actions, and calls refresh() whenever one of them changes.
#pragma once

#include "appmodel/project_problem.h"
#include "shell/dezuza_notice_rows.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace dedava::dezuza {
class DezuzaButton;
}

namespace dedava::dezuza {

class DezuzaAppNoticeBanner : public QWidget {
  Q_OBJECT

 public:
  struct Source {
    // The notices to show, in order (the session model's appNotices).
    std::function<std::vector<ProjectProblem>()> notices;
    // The window is leaving the session: Retry is disabled meanwhile.
    std::function<bool()> isLeavingSession;
    // The notice's retry action, whose title labels Retry (AppModel::retry).
    std::function<std::optional<ProblemRetry>(const Uuid&)> retryFor;
    // Retry pressed (the session model's retryNotice; its task is not kept).
    std::function<void(const ProjectProblem&)> retry;
    // Dismiss pressed (AppModel::dismissProblem).
    std::function<void(const Uuid&)> dismiss;
  };

  explicit DezuzaAppNoticeBanner(Source source, QWidget* parent = nullptr);

  // Reads the source again on the next turn of the event loop: changes made
  // together (a problem reported, then its retry action registered) are
  // shown together, once.
  void refresh();

  // The rows shown, in order.
  const std::vector<DezuzaNoticeRow>& rows() const { return rows_; }

 private:
  void rebuild();
  QWidget* makeRow(const DezuzaNoticeRow& row, const ProjectProblem& notice, bool isLeaving);

  Source source_;
  QVBoxLayout* layout_;
  std::vector<DezuzaNoticeRow> rows_;
  std::vector<QWidget*> rowWidgets_;
  bool refreshPending_ = false;
};

}  // namespace dedava::dezuza
