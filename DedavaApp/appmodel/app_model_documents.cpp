// The bridge between open project documents and the model's live state:
// attaching registers a document and adopts its project, detaching forgets it.
#include "appmodel/app_model.h"

#include <algorithm>

namespace dedava {

namespace {

// Two package locations name the same package when they are equal with
// symbolic links resolved and the path made plain.
std::filesystem::path comparable(const std::filesystem::path& url) {
  std::error_code error;
  // weakly_canonical also accepts a path whose last parts don't exist yet, so a package not yet on
  // disk can still be compared.
  auto resolved = std::filesystem::weakly_canonical(url, error);
  if (error) resolved = std::filesystem::absolute(url, error);
  return resolved.lexically_normal();
}

// Unlike comparable, this leaves symbolic links as they are: "/a/b/../c" becomes "/a/c" even if a
// is a link. Locations are stored in this form.
std::filesystem::path absoluteNormal(const std::filesystem::path& url) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(url, error);
  return (error ? url : absolute).lexically_normal();
}

}  // namespace

std::optional<Uuid> AppModel::existingProjectID(const std::filesystem::path& documentURL) const {
  const auto wanted = comparable(documentURL);
  for (const auto& [projectID, url] : documentFileURLs.get()) {
    // Stored locations may still contain links, so both sides go through comparable.
    if (comparable(url) == wanted) return projectID;
  }
  return std::nullopt;
}

void AppModel::attach(std::shared_ptr<DedavaDocument> document, std::optional<std::filesystem::path> fileURL) {
  if (!document) return;
  const Project project = document->project();
  if (fileURL) {
    if (auto existing = existingProjectID(*fileURL)) {
      const auto& documents = documentsByProjectID.get();
      auto registered = documents.find(*existing);
      // A package already recorded for another document is left untouched: nothing is registered
      // and its project isn't replaced. The same document may attach again, which refreshes its
      // entries.
      if (registered == documents.end() || registered->second != document) return;
    }
  }
  documentsByProjectID.modify([&](auto& map) { map[project.id] = document; });
  if (fileURL) {
    const auto url = absoluteNormal(*fileURL);
    documentFileURLs.modify([&](auto& map) { map[project.id] = url; });
    std::error_code error;
    if (services_.recentDocuments && std::filesystem::exists(url, error)) services_.recentDocuments->note(url);
  }
  removeResidentTranscripts(project);

  const auto& list = projects.get();
  const auto open = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == project.id; });
  if (open != list.end()) {
    const auto index = static_cast<std::size_t>(open - list.begin());
    // A project already listed is replaced in place and keeps its position.
    projects.modify([&](std::vector<Project>& value) { value[index] = project; });
  } else {
    projects.modify([&](std::vector<Project>& value) {
      value.insert(value.begin(), project);
      // Newest first. The sort is stable and the project was inserted at the front, so it precedes
      // others with an equal createdAt.
      std::stable_sort(value.begin(), value.end(),
                       [](const Project& a, const Project& b) { return a.createdAt > b.createdAt; });
    });
  }

  // This has to follow the update of projects, because generatedWorkIsAuthorized looks the project
  // up there and returns false if it isn't listed. A mismatched package that isn't a mock is
  // neither resumed nor reported here.
  if (generatedWorkIsAuthorized(project.id)) {
    scheduleAnalysisAutoResume(project.id);
  } else if (project.packageProvenance == Project::PackageProvenance::qaMock) {
    reportProblem(ProjectProblem::Category::dataLoss, std::string(qaMockProjectText), project.id);
  }
}

void AppModel::detach(const std::shared_ptr<DedavaDocument>& document) {
  if (!document) return;
  const Uuid projectID = document->project().id;
  const auto& documents = documentsByProjectID.get();
  auto registered = documents.find(projectID);
  // A document that isn't the registered one, such as one replaced under the same project id, must
  // not remove the current document's entries.
  if (registered == documents.end() || registered->second != document) return;
  // A waiting autoResume looks for this entry and gives up once it is gone. The project itself
  // stays in projects.
  documentsByProjectID.modify([&](auto& map) { map.erase(projectID); });
  documentFileURLs.modify([&](auto& map) { map.erase(projectID); });
}

}  // namespace dedava
