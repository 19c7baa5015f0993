// What the program builds once the first-run gate reports ready: the launch
// settings as they are now, the configuration, the application model and the
// session model with every neighbour filled, the preview copies and the one
// preview player of the clip view, the window's undo manager, the root view
// model and the main window's content (DezuzaMainWindow, placed in
// the program's window by the caller). One per process; it goes before the
// program's window. The scripted quit is not the session's: the program
// schedules it as it starts, before its gate.
#pragma once

// The models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_editor_readiness_watch.h"
#include "clipexport/dezuza_export_all.h"
#include "session/model.h"
#include "shell/dezuza_undo_manager.h"
#include "mainwindow/dezuza_root_view_model.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "mainwindow/qt/dezuza_main_window.h"

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaProgramSession {
 public:
  // `window` is where panels and alerts open (the program's window).
  DezuzaProgramSession(MainExecutor& main, Executor& background, const std::vector<std::string>& arguments,
                       std::function<QWidget*()> window);
  // Shuts down (below) unless that was done.
  ~DezuzaProgramSession();
  DezuzaProgramSession(const DezuzaProgramSession&) = delete;
  DezuzaProgramSession& operator=(const DezuzaProgramSession&) = delete;

  const std::shared_ptr<AppModel>& appModel() const { return appModel_; }
  const std::shared_ptr<DezuzaModel>& model() const { return model_; }
  const std::shared_ptr<DezuzaRootViewModel>& root() const { return root_; }
  const std::shared_ptr<DezuzaUndoManager>& undoManager() const { return undoManager_; }
  // The session's picture analyses: the live framing's, the exports'.
  const std::shared_ptr<DezuzaReframeAnalysisCache>& reframeAnalyses() const { return reframeAnalyses_; }
  // The main window's content; made without a parent, for the caller to place.
  DezuzaMainWindow* mainWindow() const { return mainWindow_; }

  // The program is ending: clip finding stops at its next step, and the
  // session's run, analyses, exports and preview copies are cancelled.
  // Nothing is started again; shutdown waits for them. Only the first call
  // stops anything.
  void stopWork();
  // The session's one end: the main window goes (before the models it
  // shows), the work stops, and the loop is served until every task of the
  // loop has ended or the program's one limit has passed
  // (DezuzaProgramEnd::endLiveJobs), so that no task stays suspended past
  // the objects it works on. Returns how many tasks were left; only the
  // first call does anything (later ones return 0).
  std::size_t shutdown();

 private:
  std::shared_ptr<AppModel> appModel_;
  std::unique_ptr<DezuzaPreviewMediaStore> previewMedia_;
  std::unique_ptr<DezuzaPreviewController> previewPlayer_;
  std::shared_ptr<DezuzaReframeAnalysisCache> reframeAnalyses_;
  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaUndoManager> undoManager_;
  std::shared_ptr<DezuzaClipExport> clipExport_;  // the session's single-clip export, framing with reframeAnalyses_
  std::shared_ptr<DezuzaExportAll> exportAll_;    // the session model's Export All
  std::shared_ptr<DezuzaRootViewModel> root_;
  std::unique_ptr<DezuzaEditorReadinessWatch> editorReadiness_;  // tells the root view
  QPointer<DezuzaMainWindow> mainWindow_;
  std::vector<ObservationToken> bannerWatch_;
  MainExecutor& main_;
  bool isWorkStopped_ = false;
  bool isShutDown_ = false;
};

}  // namespace dedava::dezuza
