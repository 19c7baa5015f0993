// How a window shows the clip view in its detail pane: the program's one
// player and store of preview copies, the window's undo manager and the
// settings, and a factory of clip screens (one per recording shown; another
// clip of that recording goes to show()).
#pragma once

#include "foundation/uuid.h"
#include "runtime/settings_store.h"
#include "timelineexport/session_moment.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace dedava::dezuza {

class DezuzaClipExport;
class DezuzaModel;
class DezuzaPreviewController;
class DezuzaPreviewMediaStore;
class DezuzaReframeAnalysisCache;
class DezuzaUndoManager;

struct DezuzaDetailPane {
  struct Shown {
    QWidget* widget = nullptr;
    std::function<void(const DezuzaMoment&)> show;
  };

  std::weak_ptr<DezuzaModel> model;
  DezuzaPreviewController* preview = nullptr;
  DezuzaPreviewMediaStore* previewMedia = nullptr;
  std::weak_ptr<DezuzaUndoManager> undoManager;
  SettingsStore* settings = nullptr;
  // Selects a clip in the clip list.
  std::function<void(const Uuid&)> selectMoment;
  // The session's picture analyses; none: each clip screen keeps its own.
  std::shared_ptr<DezuzaReframeAnalysisCache> reframeAnalyses;
  // The session's single-clip export, behind the export and preview sheets
  // (it should frame with `reframeAnalyses`); none: each clip screen makes one.
  std::shared_ptr<DezuzaClipExport> clipExport;

  // The clip screen of the open session for the clip; an empty widget when
  // no session is open.
  Shown make(QWidget* parent, const DezuzaMoment& moment) const;
};

}  // namespace dedava::dezuza
