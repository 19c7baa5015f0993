// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/qt/dezuza_detail_pane.h"

#include "clipdetail/qt/dezuza_moment_detail_screen.h"

namespace dedava::dezuza {

DezuzaDetailPane::Shown DezuzaDetailPane::make(QWidget* parent, const DezuzaMoment& moment) const {
  const auto shared = model.lock();
  // When the model, its flow, the preview parts or the settings are missing, the result is an
  // empty widget with an empty function, so a caller must test the function before calling it.
  if (!shared || !shared->flow.get() || !preview || !previewMedia || !settings) return {new QWidget(parent), {}};
  DezuzaMomentDetailView::Inputs inputs{shared,       shared->flow.get(), moment,   preview, previewMedia,
                                        selectMoment, undoManager,        settings, nullptr, reframeAnalyses};
  DezuzaDetailExportSheets::Seams exportSheets;
  exportSheets.clipExport = clipExport;
  auto* screen = new DezuzaMomentDetailScreen(DezuzaMomentDetailView::make(std::move(inputs)), *settings, parent,
                                              std::move(exportSheets));
  // Captures a plain pointer, so the function may be called only while the screen exists.
  return {screen, [screen](const DezuzaMoment& shown) { screen->showMoment(shown); }};
}

}  // namespace dedava::dezuza
