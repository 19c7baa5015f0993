// Changes to open projects: every one goes through mutateProject, which keeps
// the live project and its document's copy equal.
#include "appmodel/app_model.h"

#include "foundation/file_url.h"

#include <algorithm>

namespace dedava {

// Edits an open project by working on a copy: the callback changes the copy, and only when it
// returns true is the copy written to the list and then applied to the document, if there is one.
// A callback that returns false leaves the project as it was, whatever it did to the copy. Asset
// edits and source removal both run as such callbacks, and removal drops cached transcripts only
// after its edit went through. The position in the list is taken before the callback runs, so the
// callback must not add, remove or reorder open projects.
bool AppModel::mutateProject(const Uuid& projectID, const std::function<bool(Project&)>& change) {
  const auto& list = projects.get();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == projectID; });
  if (found == list.end()) return false;
  const auto index = static_cast<std::size_t>(found - list.begin());
  Project copy = *found;
  if (!change(copy)) return false;
  projects.modify([&](std::vector<Project>& value) { value[index] = copy; });
  const auto& documents = documentsByProjectID.get();
  if (auto document = documents.find(projectID); document != documents.end() && document->second) {
    document->second->apply(std::move(copy));
  }
  return true;
}

bool AppModel::mutateSourceAsset(const Uuid& assetID, const Uuid& projectID,
                                 const std::function<bool(SourceAsset&)>& change) {
  return mutateProject(projectID, [&](Project& project) {
    auto asset = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                              [&](const SourceAsset& a) { return a.id == assetID; });
    // An asset that is not found counts as a refused change, so mutateProject stores nothing.
    return asset != project.sourceAssets.end() && change(*asset);
  });
}

bool AppModel::removeSources(const Uuid& projectID, const std::set<Uuid>& assetIDs) {
  if (assetIDs.empty()) return false;
  const auto& list = projects.get();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == projectID; });
  if (found == list.end()) return false;
  // Ids the project does not hold make no difference: with sources A and B, the set {A, B, C}
  // removes every one and {A} does not. The check for an empty list is needed because all_of is
  // true on no elements.
  const bool removesEveryOne =
      !found->sourceAssets.empty() && std::all_of(found->sourceAssets.begin(), found->sourceAssets.end(),
                                                  [&](const SourceAsset& a) { return assetIDs.count(a.id) > 0; });
  if (removesEveryOne) {
    const std::string name = found->name ? *found->name : lastPathComponent(found->sourceURL);
    reportProblem(ProjectProblem::Category::dataLoss,
                  "Can't remove the last source from \u201c" + name +
                      "\u201d \u2014 a project needs at least one source to keep its identity. Import the "
                      "replacement first, or delete the project.",
                  projectID);
    return false;
  }
  const bool removed = mutateProject(projectID, [&](Project& project) {
    const auto before = project.sourceAssets.size();
    std::erase_if(project.sourceAssets, [&](const SourceAsset& a) { return assetIDs.count(a.id) > 0; });
    // No source matched, so the project is not rewritten and the cached transcripts stay.
    if (project.sourceAssets.size() == before) return false;
    // Speakers without a source are kept.
    std::erase_if(project.speakers, [&](const Speaker& speaker) {
      return speaker.sourceAssetID && assetIDs.count(*speaker.sourceAssetID) > 0;
    });
    // Gathered after the speakers are erased, so a person linked only from a removed speaker goes
    // too, as does one no speaker linked before.
    std::set<Uuid> linked;
    for (const auto& speaker : project.speakers) {
      if (speaker.personID) linked.insert(*speaker.personID);
    }
    std::erase_if(project.people, [&](const Person& person) { return linked.count(person.id) == 0; });
    project.refreshSourceSummary();
    return true;
  });
  if (removed) {
    for (const auto& id : assetIDs) transcriptLRU.remove(id);
  }
  return removed;
}

// A remembered URL wins over the document's. Otherwise the document is asked and its answer
// remembered; a missing URL is not, so the next call asks again.
std::optional<std::filesystem::path> AppModel::packageURL(const Uuid& projectID) {
  const auto& urls = documentFileURLs.get();
  if (auto found = urls.find(projectID); found != urls.end()) return found->second;
  const auto& documents = documentsByProjectID.get();
  auto document = documents.find(projectID);
  if (document == documents.end() || !document->second) return std::nullopt;
  auto url = document->second->currentFileURL();
  if (url) documentFileURLs.modify([&](auto& map) { map[projectID] = *url; });
  return url;
}

}  // namespace dedava
