/*
 * Builds the application model and the session model, then fills the root view model's seams with
 * lambdas that call into the session model. Every lambda captures weak pointers and locks them on
 * each call, so a seam left in the window neither keeps a closed session alive nor reaches a
 * destroyed one. Once the model is gone, commands do nothing and yes/no questions answer false,
 * while the timeline export and the history retry throw because their callers wait for an outcome.
 */
#include "app/dezuza_program_wiring.h"

#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipfinding/clip_curation.h"
#include "clipfinding/clip_finder.h"
#include "look/dezuza_branding.h"
#include "runtime/settings_store.h"

#include <stdexcept>

namespace dedava::dezuza {

DezuzaProgramWiring::ApplicationModel DezuzaProgramWiring::makeApplicationModel(
    MainExecutor& main, Executor& background, const std::vector<std::string>& arguments,
    AppModel::ScriptedQuit scriptedQuit) {
  SettingsStore& settings = SettingsStore::standard();
  AppLaunchConfig launchConfig = AppLaunchConfig::fromEnvironment(
      AppLaunchConfig::processEnvironment(), arguments, settings, std::string(DezuzaBranding::applicationIdentifier));
  // Must come before the next statement, which moves launchConfig away; the configuration and the
  // application model thus come from the same launch settings.
  DezuzaConfiguration configuration = DezuzaConfiguration::production(launchConfig);
  auto appModel = AppModel::makeResolvingServices(main, background, std::move(launchConfig), nullptr, scriptedQuit);
  // The same store the launch configuration was read from, so both work on one set of settings.
  appModel->userDefaults = &settings;
  return {std::move(appModel), std::move(configuration)};
}

std::shared_ptr<DezuzaModel> DezuzaProgramWiring::makeSessionModel(ApplicationModel made,
                                                                   DezuzaModel::Neighbours neighbours) {
  return makeSessionModel(std::move(made.appModel), std::move(made.configuration), std::move(neighbours));
}

std::shared_ptr<DezuzaModel> DezuzaProgramWiring::makeSessionModel(std::shared_ptr<AppModel> appModel,
                                                                   DezuzaConfiguration configuration,
                                                                   DezuzaModel::Neighbours neighbours) {
  // The neighbours are needed to make the model, yet clip finding needs the model. The empty box
  // breaks that circle: it is handed over now and filled once the model exists, so a lock before
  // then yields null. It holds the model weakly so that the model's own neighbours can't keep it
  // alive.
  auto box = std::make_shared<std::weak_ptr<DezuzaModel>>();
  DezuzaClipFinder::fillNeighbours(neighbours, box);
  // A loader the caller has already set wins; only an empty one gets the store's.
  if (!neighbours.loadMomentEdits) neighbours.loadMomentEdits = &DezuzaMomentEditStore::load;
  auto model = DezuzaModel::make(std::move(appModel), std::move(configuration), std::move(neighbours));
  *box = model;
  return model;
}

std::function<void(const DezuzaModel::NavigationDestination&)> DezuzaProgramWiring::requestNavigation(
    std::weak_ptr<DezuzaModel> model) {
  return [model = std::move(model)](const DezuzaModel::NavigationDestination& destination) {
    if (const auto held = model.lock()) held->requestNavigation(destination);
  };
}

void DezuzaProgramWiring::fillNavigationSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model) {
  seams.requestNavigation = requestNavigation(model);
  seams.navigate = [model](const DezuzaModel::NavigationDestination& destination) {
    if (const auto held = model.lock()) held->navigate(destination);
  };
  seams.leaveDialogShown = [model] {
    const auto held = model.lock();
    return held && held->leaveDialogShown();
  };
}

void DezuzaProgramWiring::fillRemovalSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                                           std::weak_ptr<DezuzaUndoManager> undoManager) {
  seams.canRemoveMoment = [model](const Uuid& id) {
    const auto held = model.lock();
    return held && DezuzaClipCuration::canRemoveMoment(*held, id);
  };
  seams.removeMoment = [model, undoManager](const Uuid& id, std::optional<Uuid> selected) {
    if (const auto held = model.lock()) {
      // The temporary from lock() lives until the call returns, which keeps the raw pointer valid
      // for its length. With the undo manager gone the pointer is null and the removal is still
      // asked for.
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

void DezuzaProgramWiring::fillExportSeams(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model,
                                          std::weak_ptr<DezuzaExportAll> exportAll) {
  seams.exportAllBlockedReason = [exportAll]() -> std::optional<std::string> {
    if (const auto held = exportAll.lock()) return held->exportAllBlockedReason();
    // An expired Export All gives a reason rather than nullopt, which would read as nothing
    // blocking it.
    return std::string(DezuzaExportAll::noSessionReason);
  };
  seams.beginTrackedExport = [model](std::function<Task<void>()> work) {
    // With the model gone, the work is dropped without being started.
    if (const auto held = model.lock()) {
      held->beginTrackedExport(false, DezuzaModel::TrackedExportKind::exportFiles, std::move(work));
    }
  };
  seams.exportTimeline = [model]() -> Task<DezuzaTimelineExportResult> {
    // A local of the coroutine, so it keeps the model alive across the co_await even if the
    // session closes meanwhile. The lambda's capture isn't part of the coroutine frame and isn't
    // read after this line.
    const auto held = model.lock();
    if (!held) throw std::runtime_error("The session is closed, so its timeline can't be exported.");
    co_return co_await held->exportTimeline(std::nullopt);
  };
}

void DezuzaProgramWiring::fillRetrySeam(DezuzaRootViewModel::Seams& seams, std::weak_ptr<DezuzaModel> model) {
  seams.retry = [model = std::move(model)] {
    if (const auto held = model.lock()) held->retry();
  };
}

std::function<void(const DezuzaExportLedgerRecordError&)> DezuzaProgramWiring::retryExportRecording(
    std::weak_ptr<DezuzaModel> model) {
  return [model](const DezuzaExportLedgerRecordError& failure) {
    const auto held = model.lock();
    // Returning quietly would look like a recorded export, so a closed session is reported as an
    // error.
    if (!held) throw std::runtime_error("The session is closed, so the export can't be recorded in its history.");
    held->retryExportRecording(failure);
  };
}

}  // namespace dedava::dezuza
