// The clip view's export and status: the header, why the clip cannot be
// exported, the export sheets and their preview render, and the edit store's
// status line with its action.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "foundation/format.h"
#include "look/time_formatting.h"
#include "preview/dezuza_preview_controller.h"
#include "rendering/export_support.h"

namespace dezuza {

using dedava::DezuzaExportSupport;
using dedava::joined;

namespace {

using DetailView = DezuzaMomentDetailView;

}  // namespace

void DetailView::setExportConfirmation(std::optional<ExportConfirmation> confirmation) {
  exportConfirmation_ = std::move(confirmation);
  sheetShownChanged();
  changed();
}

void DetailView::setExportPreview(std::optional<ExportConfirmation> preview) {
  exportPreview_ = std::move(preview);
  sheetShownChanged();
  changed();
}

void DetailView::sheetShownChanged(bool onAppearance) {
  const bool shown = exportConfirmation_.has_value() || exportPreview_.has_value();
  if (!onAppearance && followed_.sheetShown == shown) return;
  followed_.sheetShown = shown;
  model().editorSheetShown.set(shown);
}

void DetailView::dropExportPreview() {
  exportPreview_.reset();
  sheetShownChanged();
  invalidateExportPreview();
}

void DetailView::invalidateExportPreview() {
  exportPreviewCache_->invalidate();
  ++exportPreviewResets_;
}

// Header and export entry points.

std::string DetailView::headerSubtitle() const {
  std::vector<std::string> parts{dezuza::TimeFormatting::length(trimEnd_ - trimStart_) + " long",
                                 dezuza::TimeFormatting::range(trimStart_, trimEnd_)};
  if (inputs_.flow->sourceReports.get().size() > 1) parts.push_back(moment().sourceName);
  return joined(parts, " · ");
}

std::optional<std::string> DetailView::exportDisabledReason() const {
  if (!DezuzaExportSupport::trimmedRange(trimStart_, trimEnd_, moment().sourceDuration)) {
    return std::string(DezuzaTransport::exportBlockedText);
  }
  if (!inputs_.flow->packageURL.get()) return "The edit store is unavailable because this session has no container.";
  if (!editor_) return "The clip’s edits are still loading.";
  if (!editor_->exportSnapshot()) return editor_->exportBlockedReason();
  return std::nullopt;
}

void DetailView::previewExport() {
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  setExportPreview(ExportConfirmation{*snapshot});
}

void DetailView::exportClip() {
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  setExportConfirmation(ExportConfirmation{*snapshot});
}

DezuzaEditStoreStatus DetailView::editStoreStatus() const {
  return DezuzaEditStoreStatus::of(editor_.get(), inputs_.flow->packageURL.get().has_value());
}

void DetailView::runEditStoreAction() {
  const auto editor = editor_;
  if (!editor) return;
  switch (editStoreStatus().action) {
    case DezuzaEditStoreStatus::Action::reload: editor->load(); break;
    case DezuzaEditStoreStatus::Action::useOriginalCut: editor->useOriginalCut(); break;
    case DezuzaEditStoreStatus::Action::retrySave: editor->retrySave(); return;
    case DezuzaEditStoreStatus::Action::none: return;
  }
  applyLoadedEditorTrim(editor);
  changed();
}

}  // namespace dezuza
