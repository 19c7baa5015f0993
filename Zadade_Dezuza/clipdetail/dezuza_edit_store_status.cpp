/*
 * Reduces the editor's load state and last save result to the one status the clip view shows. The
 * checks run in a fixed order: missing editor, load state, then durability. The first one with
 * something to report wins, so a save failure surfaces only once the edits are ready.
 */
#include "clipdetail/dezuza_edit_store_status.h"

namespace dedava::dezuza {

DezuzaEditStoreStatus DezuzaEditStoreStatus::of(const DezuzaMomentEditor* editor, bool hasPackage) {
  using LoadKind = DezuzaMomentEditor::LoadState::Kind;
  auto line = [](Kind kind, std::string_view text) {
    return DezuzaEditStoreStatus{kind, std::string(text), {}, {}, Action::none};
  };
  auto box = [](Kind kind, std::string title, std::string message, std::string actionTitle, Action action) {
    return DezuzaEditStoreStatus{kind, std::move(title), std::move(message), std::move(actionTitle), action};
  };
  // This return also keeps the dereferences below from running on a null editor.
  if (!editor) return hasPackage ? line(Kind::loading, loadingText) : line(Kind::noContainer, noContainerText);
  const auto& state = editor->loadState.get();
  switch (state.kind) {
    case LoadKind::loading: return line(Kind::loading, loadingText);
    case LoadKind::failed:
      return box(Kind::loadFailed, "Saved edits could not be loaded", state.failure ? state.failure->message() : "",
                 "Retry", Action::reload);
    case LoadKind::savedTrimUnplayable:
      // The editor words the unusable trim the same way for export.
      return box(Kind::savedTrimUnplayable, "Saved trim can't be used", editor->exportBlockedReason().value_or(""),
                 "Use Original Cut", Action::useOriginalCut);
    case LoadKind::ready: break;
  }
  // Only a ready load gets here; an empty status has kind none, so nothing is shown unless the
  // last save failed.
  const auto& saved = editor->durability.get();
  if (saved.kind != DezuzaMomentEditor::Durability::Kind::saveFailed) return {};
  return box(Kind::saveFailed, "Latest edits are not saved", saved.failure ? saved.failure->message() : "",
             "Retry Save", Action::retrySave);
}

}  // namespace dedava::dezuza
