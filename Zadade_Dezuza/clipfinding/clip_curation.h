// The user's removal of clips from the session's clip list, with undo. A
// removal never touches the project: it records the clip in the session's
// curation file beside the package, and the clip list leaves curated clips
// out. Undo steps go to the window's undo manager with the session model as
// their target; a step whose run was replaced does nothing. Main thread only.
#pragma once

#include "session/model.h"
#include "shell/dezuza_undo_manager.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaClipCuration {
 public:
  DezuzaClipCuration() = delete;

  static constexpr std::string_view removalReason = "Removed by the user.";
  static constexpr std::string_view saveFailedNote =
      "The clip list couldn't be saved, so nothing was removed or restored: ";

  // "Remove “Opening”" ("Remove “No title”" for an untitled clip).
  static std::string removalActionName(const std::optional<std::string>& title);

  // A current run that is complete or failed, no unsaved clip edit, a
  // session package, and the clip listed.
  static bool canRemoveMoment(const DezuzaModel& model, const std::optional<Uuid>& id);
  // Records the clip as removed, then (only when that was saved) moves the
  // selection to its neighbour when it was `selected`, rebuilds the clip list
  // and registers the undo step. Does nothing when removal is not possible.
  // The ids are taken as values: the removal itself moves the selection that
  // a caller may have passed.
  static void removeMoment(DezuzaModel& model, Uuid id, std::optional<Uuid> selected, DezuzaUndoManager* undoManager);
  // Takes the clip out of the removals, lists and selects it again and
  // registers the redo step; in any phase. Does nothing for a clip that is
  // not removed.
  static void restoreMoment(DezuzaModel& model, Uuid id, DezuzaUndoManager* undoManager);

 private:
  // Writes the curation into the session folder and adopts it. A folder
  // that has gone fails the run (sessionGone); any other failure becomes a
  // problem note. False when nothing was saved.
  static bool saveCuration(DezuzaModel& model, std::map<Uuid, std::string> excluded, DezuzaFlow& runFlow);
  // The clip list and the recordings' reports rebuilt from the project.
  static void showProject(DezuzaModel& model, DezuzaFlow& runFlow);
  // Registers the step that restores (or removes again) the clip; it acts
  // only while `runFlow` is still the model's current run.
  static void registerStep(DezuzaModel& model, DezuzaUndoManager& undoManager,
                           const std::shared_ptr<DezuzaFlow>& runFlow, const Uuid& id, bool restoring);
};

}  // namespace dedava::dezuza
