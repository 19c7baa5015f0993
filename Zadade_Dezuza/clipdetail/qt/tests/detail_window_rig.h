// The main window's root view model and detail pane over a detail rig, wired
// as the program wires them: selecting in the clip view goes through the
// root's guarded selection.
#pragma once

#include "clipdetail/tests/detail_rig.h"

#include "clipdetail/qt/dezuza_detail_pane.h"
#include "mainwindow/qt/dezuza_main_window.h"

#include <memory>

namespace dedava::dezuza::testing {

struct DetailWindowParts {
  std::shared_ptr<DezuzaRootViewModel> root;
  DezuzaRootViewParts parts;

  // With `analyses` the clip screens share them (the rig's stand-in, say);
  // without, each runs the real picture analyzer. The clip screens keep
  // their settings in `settings`, else in the rig's.
  explicit DetailWindowParts(DetailRig& rig, std::shared_ptr<DezuzaReframeAnalysisCache> analyses = nullptr,
                             SettingsStore* settings = nullptr) {
    DezuzaRootViewModel::Preview preview{[&rig] { rig.preview->raiseIntent(); },
                                         [&rig] { rig.preview->stopPlayback(); }, [&rig] { rig.preview->clearItem(); }};
    root = std::make_shared<DezuzaRootViewModel>(rig.model, DezuzaRootViewModel::Seams{}, preview);
    DezuzaDetailPane pane{rig.model,
                          rig.preview.get(),
                          rig.store.get(),
                          rig.undo,
                          settings ? settings : &rig.settings,
                          [shown = root.get()](const Uuid& id) { shown->setGuardedSelection(id); },
                          std::move(analyses)};
    parts.detailView = [pane](QWidget* parent, const DezuzaMoment& moment) {
      auto made = pane.make(parent, moment);
      return DezuzaRootViewParts::DetailView{made.widget, std::move(made.show)};
    };
  }
};

}  // namespace dedava::dezuza::testing
