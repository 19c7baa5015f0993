// The clip view's glue for the export and status: the header, why the clip
// cannot be exported, the entry points of the export sheets, and the edit
// store's status line with its action.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "foundation/format.h"
#include "look/time_formatting.h"
#include "preview/dezuza_preview_controller.h"

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;

}  // namespace

// Header and export entry points.

std::string DetailView::headerSubtitle() const {
  std::vector<std::string> parts{TimeFormatting::length(trim_->end() - trim_->start()) + " long",
                                 TimeFormatting::range(trim_->start(), trim_->end())};
  // The source name is added only when the session has more than one source report; with one
  // report or none the subtitle is just the length and the range.
  if (inputs_.flow->sourceReports.get().size() > 1) parts.push_back(moment().sourceName);
  return joined(parts, " · ");
}

// The first reason that applies is the one shown, and nullopt means nothing blocks the export. The
// trim is tested first, so a bad trim is reported even while the editor is still missing.
std::optional<std::string> DetailView::exportDisabledReason() const {
  if (!trim_->isExportable(moment().sourceDuration)) {
    return std::string(DezuzaTransport::exportBlockedText);
  }
  // Tested before the editor because loadEditor makes no editor without a container, so "still
  // loading" would never come to an end.
  if (!inputs_.flow->packageURL.get()) return "The edit store is unavailable because this session has no container.";
  if (!editor_) return "The clip’s edits are still loading.";
  if (!editor_->exportSnapshot()) return editor_->exportBlockedReason();
  return std::nullopt;
}

void DetailView::previewExport() {
  // The snapshot is taken before the pause, so a blocked export leaves playback running and opens
  // no sheet.
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  exports_->setPreview(ExportConfirmation{*snapshot});
}

void DetailView::exportClip() {
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  exports_->setConfirmation(ExportConfirmation{*snapshot});
}

DezuzaEditStoreStatus DetailView::editStoreStatus() const {
  return DezuzaEditStoreStatus::of(editor_.get(), inputs_.flow->packageURL.get().has_value());
}

void DetailView::runEditStoreAction() {
  // This shared copy keeps the editor alive through the action and the trim update, even if
  // editor_ is replaced meanwhile.
  const auto editor = editor_;
  if (!editor) return;
  switch (editStoreStatus().action) {
    case DezuzaEditStoreStatus::Action::reload: editor->load(); break;
    case DezuzaEditStoreStatus::Action::useOriginalCut: editor->useOriginalCut(); break;
    // A repeated save returns here, so the trim mirror is not read again and the playhead stays
    // where it is.
    case DezuzaEditStoreStatus::Action::retrySave: editor->retrySave(); return;
    case DezuzaEditStoreStatus::Action::none: return;
  }
  // Does nothing unless the editor's load state is ready, so a reload that fails leaves the trim
  // as shown.
  applyLoadedEditorTrim(editor);
  exports_->changed();
}

}  // namespace dedava::dezuza
