// The clip to select when a session is shown, and the user's removals of
// clips applied to the clip list.
#include "session/model.h"

#include <algorithm>
#include <string_view>

namespace dedava::dezuza {

namespace {

// Earlier notes are recognised by this ending alone, so it must stay in step with the text
// missingClipsNote gives.
constexpr std::string_view missingClipsSuffix = " no longer in this session.";

bool endsWith(const std::string& text, std::string_view suffix) {
  // The size test comes first, because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<Uuid> DezuzaModel::openingSelection(const DezuzaFlow& runFlow) const {
  const auto& moments = runFlow.moments.get();
  // A clip with an unsaved edit wins, even while the run still works. If that clip has left the
  // list, the first clip is taken, but only once the run has ended.
  if (const auto& editor = activeMomentEditor.get(); editor && hasUnsavedEdits()) {
    const Uuid pending = editor->momentID();
    if (std::any_of(moments.begin(), moments.end(), [&](const DezuzaMoment& m) { return m.id() == pending; })) {
      return pending;
    }
  }
  if (runFlow.isTerminal() && !moments.empty()) return moments.front().id();
  return std::nullopt;
}

// With A and B removed and the list holding A and C, C is kept and B is unresolved. It needs the
// full list: run again on its own result, it would count A as unresolved too.
void DezuzaModel::applyCuration(DezuzaFlow& runFlow) {
  const auto& curation = runFlow.curation.get();
  if (!curation || curation->excludedMoments.empty()) {
    // Nothing is removed any more (the last removal was undone): no removed
    // clip can be missing either.
    runFlow.unresolvedCuratedMomentIDs.set({});
    return;
  }
  std::set<Uuid> unresolved;
  for (const auto& [id, removal] : curation->excludedMoments) unresolved.insert(id);
  std::vector<DezuzaMoment> kept;
  for (const DezuzaMoment& moment : runFlow.moments.get()) {
    unresolved.erase(moment.id());
    if (!curation->excludedMoments.contains(moment.id())) kept.push_back(moment);
  }
  runFlow.unresolvedCuratedMomentIDs.set(std::move(unresolved));
  runFlow.moments.set(std::move(kept));
}

void DezuzaModel::noteUnresolvedCuration(DezuzaFlow& runFlow) {
  std::vector<std::string> stale;
  // Copies are gathered first, so the list is not walked while notes are taken back from it.
  for (const std::string& note : runFlow.appendedProblemNotes) {
    if (endsWith(note, missingClipsSuffix)) stale.push_back(note);
  }
  for (const std::string& note : stale) runFlow.takeBackProblemNote(note);
  if (const auto count = runFlow.unresolvedCuratedMomentIDs.get().size(); count > 0) {
    runFlow.appendProblemNote(DezuzaCuration::missingClipsNote(static_cast<std::int64_t>(count)));
  }
}

}  // namespace dedava::dezuza
