// How the program joins the session model, clip finding and the window's
// content: the clipping worker, the ordering check and the clip edit store in
// the session model's neighbours; navigation, clip removal with undo, the
// exports and the failure banner's Retry in the root view model's seams.
#pragma once

#include "appmodel/app_launch_config.h"
#include "appmodel/app_model.h"
#include "clipexport/dezuza_export_all.h"
#include "mainwindow/dezuza_root_view_model.h"
#include "session/model.h"
#include "shell/dezuza_undo_manager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaProgramWiring {
 public:
  DezuzaProgramWiring() = delete;

  // The application model as the program makes it: the launch settings as
  // they are now (this process's environment, `arguments` and the user's
  // settings file), the production configuration of them, and the
  // application model on the services they resolve to, reading and writing
  // the user's settings (the export folders Export All remembers, the
  // spoken language). The model schedules the scripted quit unless its host
  // has (AppModel::ScriptedQuit).
  struct ApplicationModel {
    std::shared_ptr<AppModel> appModel;
    DezuzaConfiguration configuration;
  };
  static ApplicationModel makeApplicationModel(MainExecutor& main, Executor& background,
                                               const std::vector<std::string>& arguments,
                                               AppModel::ScriptedQuit scriptedQuit = AppModel::ScriptedQuit::byModel);
  // Both of the above, as the program makes its session: the window fills
  // the neighbours of its own, the session-run tool none.
  static std::shared_ptr<DezuzaModel> makeSessionModel(ApplicationModel made, DezuzaModel::Neighbours neighbours);
  // Makes the session model with clip finding and the clip edit store (the
  // saved edits a reopened session and the timeline export read) in its
  // neighbours.
  static std::shared_ptr<DezuzaModel> makeSessionModel(std::shared_ptr<AppModel> appModel,
                                                       DezuzaConfiguration configuration,
                                                       DezuzaModel::Neighbours neighbours);
  // The session model's one entry for navigation (recordings opened from
  // outside, Back to Library); holds the model weakly.
  static std::function<void(const DezuzaModel::NavigationDestination&)> requestNavigation(
      std::weak_ptr<DezuzaModel> model);
  // Navigation over the session model: the window's requests, its leave
  // confirmation's answer and whether that confirmation shows. They hold the
  // model weakly.
  static void fillNavigationSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model);
  // Clip removal over the session model, its undo steps in the window's undo
  // manager. Both hold the model and the manager weakly.
  static void fillRemovalSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                               std::weak_ptr<DezuzaUndoManager> undoManager);
  // The library over the session model: its scan, whether it lists any
  // session, and reopening one. They hold the model weakly.
  static void fillLibrarySeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model);
  // The exports over the session model: why Export All can't start (from
  // `exportAll`), the timeline export (asking for the folder) as a tracked
  // export that keeps nothing awake. They hold the model and `exportAll` weakly.
  static void fillExportSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                              std::weak_ptr<DezuzaExportAll> exportAll);
  // The failure banner's Retry / Repair: the session model's retry. Holds the
  // model weakly.
  static void fillRetrySeam(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model);
  // Adds a failed history append's record again through the session model;
  // throws when the model is gone or the append fails again.
  static std::function<void(const DezuzaExportLedgerRecordError&)> retryExportRecording(
      std::weak_ptr<DezuzaModel> model);
};

}  // namespace dedava::dezuza
