// The user's speaker edits of the open session.
#include "clipfinding/clip_finder.h"

#include "appmodel/error_description.h"

#include <algorithm>

namespace dedava::dezuza {

// Edits are allowed only once the session has completed or failed, so they do not mix with a
// running one. The flow also needs a package to save into and authorized generated work.
bool DezuzaClipFinder::canEditSpeakers() const {
  const auto model = model_.lock();
  if (!model) return false;
  const auto& runFlow = model->flow.get();
  if (!runFlow) return false;
  const auto phase = runFlow->phase();
  if (phase != DezuzaFlow::Phase::complete && phase != DezuzaFlow::Phase::failed) return false;
  return runFlow->packageURL.get().has_value() && runFlow->generatedWorkIsAuthorized;
}

Task<void> DezuzaClipFinder::renameSpeaker(std::string speakerID, std::string name) const {
  return applySpeakerEdit(
      [speakerID, name](SpeakerRoster roster) { return SpeakerCuration::rename(speakerID, name, roster); });
}

Task<void> DezuzaClipFinder::mergeSpeaker(std::string speakerID, std::string targetID) const {
  return applySpeakerEdit(
      [speakerID, targetID](SpeakerRoster roster) { return SpeakerCuration::merge(speakerID, targetID, roster); });
}

Task<void> DezuzaClipFinder::separateSpeaker(std::string speakerID) const {
  return applySpeakerEdit([speakerID](SpeakerRoster roster) { return SpeakerCuration::separate(speakerID, roster); });
}

// Shared path of the three edits: change the roster in memory, save the package, and put the old
// roster back if the save does not succeed.
Task<void> DezuzaClipFinder::applySpeakerEdit(std::function<bool(SpeakerRoster)> change) const {
  if (!canEditSpeakers()) co_return;
  const auto model = lockModel();
  const std::shared_ptr<DezuzaFlow> runFlow = model->flow.get();
  const auto projectID = runFlow->projectID.get();
  if (!projectID) co_return;
  AppModel& app = model->appModel();
  const Project* open = findProject(app, *projectID);
  if (!open) co_return;
  // Copied before the change, as these lists are the only way back.
  const std::vector<Speaker> speakers = open->speakers;
  const std::vector<Person> people = open->people;
  // An edit that reports no change ends here without a save.
  if (!app.mutateProject(*projectID, [&](Project& project) { return change({project.speakers, project.people}); })) {
    co_return;
  }
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    co_await app.persistAttachedProjectPackage(*projectID, false, false);
  } catch (const CancelledError&) {
    // Put back without a word: the caller stopped.
    failure = std::current_exception();
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    reportOutdatedReadings(*runFlow);
    co_return;
  }
  // The project is found again by id, because the pointer taken before the await may no longer be
  // valid. Both lists go back together, since one edit can touch both.
  app.mutateProject(*projectID, [&](Project& project) {
    project.speakers = speakers;
    project.people = people;
    return true;
  });
  // Only a real failure leaves a note.
  if (!cancelled) runFlow->appendProblemNoteOnce(std::string(speakerSaveFailedNote) + errorDescription(failure));
}

}  // namespace dedava::dezuza
