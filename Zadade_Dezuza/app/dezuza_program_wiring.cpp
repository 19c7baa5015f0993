#include "app/dezuza_program_wiring.h"

#include "clipfinding/clip_curation.h"
#include "clipfinding/clip_finder.h"

namespace dedava {

std::shared_ptr<DezuzaModel> DezuzaProgramWiring::makeSessionModel(std::shared_ptr<AppModel> appModel,
                                                                   DezuzaConfiguration configuration,
                                                                   DezuzaModel::Neighbours neighbours) {
  auto box = std::make_shared<std::weak_ptr<DezuzaModel>>();
  DezuzaClipFinder::fillNeighbours(neighbours, box);
  auto model = DezuzaModel::make(std::move(appModel), std::move(configuration), std::move(neighbours));
  *box = model;
  return model;
}

void DezuzaProgramWiring::fillRemovalSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                                           std::weak_ptr<DezuzaUndoManager> undoManager) {
  seams.canRemoveMoment = [model](const Uuid& id) {
    const auto held = model.lock();
    return held && DezuzaClipCuration::canRemoveMoment(*held, id);
  };
  seams.removeMoment = [model, undoManager](const Uuid& id, std::optional<Uuid> selected) {
    if (const auto held = model.lock()) {
      DezuzaClipCuration::removeMoment(*held, id, selected, undoManager.lock().get());
    }
  };
}

void DezuzaProgramWiring::fillLibrarySeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model) {
  seams.refreshLibrary = [model] {
    if (const auto held = model.lock()) held->refreshLibrary();
  };
  seams.libraryHasEntries = [model] {
    const auto held = model.lock();
    return held && !held->libraryEntries.get().empty();
  };
  seams.openLibrarySession = [model](const std::filesystem::path& packageURL, const std::string& name) {
    if (const auto held = model.lock()) held->openLibrarySession(packageURL, name);
  };
}

}  // namespace dedava
