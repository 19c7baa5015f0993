// The main window "main": 1440 × 900 at first, never smaller than its
// content. Its title names the session, a toolbar label carries the
// subtitle ("Beta" without a session), the toolbar holds the open session's
// items, and the root view fills it. It redraws whenever the view-model
// changes (coalesced to once per turn of the event loop).
#pragma once

#ifndef Q_MOC_RUN
#include "mainwindow/dezuza_root_view_model.h"
#endif
#include "mainwindow/qt/dezuza_root_view.h"

#include <QMainWindow>

#include <map>
#include <memory>

class QLabel;
class QToolBar;
class QToolButton;

namespace dedava::dezuza {

class DezuzaMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr const char* windowIdentifier = "main";
  static constexpr int defaultWidth = 1440;
  static constexpr int defaultHeight = 900;

  DezuzaMainWindow(std::shared_ptr<DezuzaRootViewModel> root, DezuzaRootViewParts parts,
                   DezuzaWindowPresenter presenter = DezuzaWindowPresenter::messageBoxes(), QWidget* parent = nullptr);
  ~DezuzaMainWindow() override;

  DezuzaRootViewModel& root() const { return *root_; }
  DezuzaRootView* rootView() const { return rootView_; }
  // Draws the view-model now.
  void refresh();

 private:
  void scheduleRefresh();
  void refreshToolbar();

  std::shared_ptr<DezuzaRootViewModel> root_;
  DezuzaRootView* rootView_ = nullptr;
  DezuzaWindowRoom* room_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLabel* subtitle_ = nullptr;
  std::map<DezuzaRootViewModel::ToolbarAction, QToolButton*> buttons_;
  QWidget* trailingSpace_ = nullptr;
  bool refreshPending_ = false;
};

}  // namespace dedava::dezuza
