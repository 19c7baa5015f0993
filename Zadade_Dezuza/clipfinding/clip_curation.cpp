/*
 * Removes a clip from the flow's list and brings it back by changing a map of excluded moment ids,
 * leaving the project's own clips alone. Both directions take the same path: save the whole map,
 * set it on the flow, rebuild the list from the project, then register the opposite step for undo.
 * A failed save ends the path before the list, the selection or the undo history changes.
 */
#include "clipfinding/clip_curation.h"

#include "appmodel/error_description.h"
#include "library/dezuza_curation.h"
#include "runtime/package_folder.h"
#include "session/moment_join.h"

#include <algorithm>

namespace dedava::dezuza {

// Only an absent title gets the fallback; an empty one leaves empty quotes.
std::string DezuzaClipCuration::removalActionName(const std::optional<std::string>& title) {
  return "Remove \u201C" + title.value_or("No title") + "\u201D";
}

// A removal needs a flow that has completed or failed, no unsaved edits, a package to save beside,
// and an id that is in the list now. removeMoment asks this again itself, so a stale request does
// nothing.
bool DezuzaClipCuration::canRemoveMoment(const DezuzaModel& model, const std::optional<Uuid>& id) {
  const auto& runFlow = model.flow.get();
  if (!runFlow || !id) return false;
  const auto phase = runFlow->phase();
  if (phase != DezuzaFlow::Phase::complete && phase != DezuzaFlow::Phase::failed) return false;
  if (model.hasUnsavedEdits()) return false;
  if (!runFlow->packageURL.get()) return false;
  const auto& moments = runFlow->moments.get();
  return std::any_of(moments.begin(), moments.end(), [&](const DezuzaMoment& moment) { return moment.id() == *id; });
}

void DezuzaClipCuration::removeMoment(DezuzaModel& model, Uuid id, std::optional<Uuid> selected,
                                      DezuzaUndoManager* undoManager) {
  if (!canRemoveMoment(model, id)) return;
  const std::shared_ptr<DezuzaFlow> runFlow = model.flow.get();
  // This is a copy, so the iterator and the position stay good even if the flow's list is set anew
  // before their last use.
  const std::vector<DezuzaMoment> moments = runFlow->moments.get();
  const auto removed =
      std::find_if(moments.begin(), moments.end(), [&](const DezuzaMoment& m) { return m.id() == id; });
  if (removed == moments.end()) return;
  const auto position = static_cast<std::size_t>(removed - moments.begin());

  // Saving replaces the whole map, so it must start from the earlier exclusions or those clips
  // would come back.
  std::map<Uuid, std::string> excluded;
  if (const auto& curation = runFlow->curation.get()) excluded = curation->excludedMoments;
  excluded[id] = std::string(removalReason);
  if (!saveCuration(model, std::move(excluded), *runFlow)) return;

  const std::string title = removalActionName(removed->displayTitle);
  if (selected == id) {
    // The clip that followed, else the one before; none for the only clip.
    if (moments.size() == 1) {
      model.requestedSelection.set(std::nullopt);
    } else {
      // With three clips, removing position 1 picks 2, and removing position 2 picks 3 - 2 = 1.
      // The subtraction cannot wrap, since a single clip was handled above.
      const std::size_t neighbour = position + 1 < moments.size() ? position + 1 : moments.size() - 2;
      model.requestedSelection.set(moments[neighbour].id());
    }
  }
  showProject(model, *runFlow);
  if (undoManager) {
    registerStep(model, *undoManager, runFlow, id, true);
    undoManager->setActionName(title);
  }
}

// Does nothing unless the id is excluded at present. The selection is requested after the list is
// rebuilt, because the clip is not in the list before that.
void DezuzaClipCuration::restoreMoment(DezuzaModel& model, Uuid id, DezuzaUndoManager* undoManager) {
  const std::shared_ptr<DezuzaFlow> runFlow = model.flow.get();
  if (!runFlow) return;
  const auto& curation = runFlow->curation.get();
  if (!curation || !curation->excludedMoments.contains(id)) return;
  std::map<Uuid, std::string> excluded = curation->excludedMoments;
  excluded.erase(id);
  if (!saveCuration(model, std::move(excluded), *runFlow)) return;
  showProject(model, *runFlow);
  model.requestedSelection.set(id);
  if (undoManager) registerStep(model, *undoManager, runFlow, id, false);
}

// The restoring flag says what the step will do, not what was just done. Weak pointers keep a
// waiting step from holding the model or the flow alive, and a step does nothing once the model
// has moved to another flow. The running manager is passed on, so each step registers its own
// opposite.
void DezuzaClipCuration::registerStep(DezuzaModel& model, DezuzaUndoManager& undoManager,
                                      const std::shared_ptr<DezuzaFlow>& runFlow, const Uuid& id, bool restoring) {
  undoManager.registerUndo(&model, [weakModel = model.weak_from_this(), weakFlow = std::weak_ptr<DezuzaFlow>(runFlow),
                                    id, restoring](DezuzaUndoManager& running) {
    const auto current = weakModel.lock();
    const auto madeIn = weakFlow.lock();
    if (!current || !madeIn || current->flow.get() != madeIn) return;
    if (restoring) {
      restoreMoment(*current, id, &running);
    } else {
      // The id is also passed as the selected one, so the selection moves to a neighbour.
      removeMoment(*current, id, id, &running);
    }
  });
}

// Writes to the package's parent folder first and sets the flow's curation only on success, so the
// flow never shows an exclusion that was not saved. A missing package fails the run; any other
// error leaves a note and the run as it was.
bool DezuzaClipCuration::saveCuration(DezuzaModel& model, std::map<Uuid, std::string> excluded, DezuzaFlow& runFlow) {
  const auto packageURL = runFlow.packageURL.get();
  if (!packageURL) return false;
  DezuzaCuration curation(std::move(excluded));
  try {
    DezuzaCurationStore::save(curation, packageURL->parent_path());
  } catch (const DedavaPackageMissingError&) {
    // The user's removal or its undo: no task of the run asks this.
    model.fail(runFlow, DezuzaFailure::Stage::sessionGone, DezuzaModel::sessionFolderWentMessage, {});
    return false;
  } catch (...) {
    runFlow.appendProblemNoteOnce(std::string(saveFailedNote) + errorDescription(std::current_exception()));
    return false;
  }
  runFlow.curation.set(std::move(curation));
  return true;
}

// The order matters: the join lists the project's clips afresh, which is how a restored one
// returns, then the flow's curation is applied, so that must be set beforehand. With no current
// project the list stays unchanged.
void DezuzaClipCuration::showProject(DezuzaModel& model, DezuzaFlow& runFlow) {
  if (const Project* project = model.currentProject()) {
    runFlow.moments.set(DezuzaMomentJoin::moments(*project));
    DezuzaModel::applyCuration(runFlow);
    // The recordings' reports count the clips listed: a recording whose
    // clips were all removed reads as one the AI found nothing in.
    model.refreshSourceReports(runFlow);
  }
}

}  // namespace dedava::dezuza
