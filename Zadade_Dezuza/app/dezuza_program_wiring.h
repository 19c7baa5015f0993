// How the program joins the session model, clip finding and the window's
// content: the clipping worker and the ordering check in the session model's
// neighbours, and clip removal with undo in the root view model's seams.
#pragma once

#include "mainwindow/dezuza_root_view_model.h"
#include "session/model.h"
#include "shell/dezuza_undo_manager.h"

#include <memory>

namespace dedava {

class DezuzaProgramWiring {
 public:
  DezuzaProgramWiring() = delete;

  // Makes the session model with clip finding in its neighbours.
  static std::shared_ptr<DezuzaModel> makeSessionModel(std::shared_ptr<AppModel> appModel,
                                                       DezuzaConfiguration configuration,
                                                       DezuzaModel::Neighbours neighbours);
  // Clip removal over the session model, its undo steps in the window's undo
  // manager. Both hold the model and the manager weakly.
  static void fillRemovalSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                               std::weak_ptr<DezuzaUndoManager> undoManager);
  // The library over the session model: its scan, whether it lists any
  // session, and reopening one. They hold the model weakly.
  static void fillLibrarySeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model);
};

}  // namespace dedava
