// Whether generated work may be written into a project: the package's
// provenance (who made it) has to match the services this process runs with,
// unless the launch settings allow a mismatch.
#include "appmodel/app_model.h"

namespace dedava {

namespace {

const Project* findProject(const std::vector<Project>& projects, const Uuid& projectID) {
  for (const auto& project : projects) {
    if (project.id == projectID) return &project;
  }
  return nullptr;
}

}  // namespace

std::string_view AppModel::serviceMismatchAdvice(Project::PackageProvenance package,
                                                 Project::PackageProvenance active) {
  using Provenance = Project::PackageProvenance;
  // The order matters: a mock package is always explained as such, whatever
  // the other side is.
  if (package == Provenance::qaMock) {
    return "this package is a QA mock project and real services are active. Reopen it in mock mode, duplicate "
           "only the real source media into a fresh project";
  }
  if (active == Provenance::qaMock) {
    return "this session was made by real models and mock services are active, which never write into it. "
           "Reopen it without mocks";
  }
  if (package == Provenance::user) {
    return "this session was started with the AI on this computer, and the AI now runs on OpenRouter. Switch Run "
           "the AI on to This Computer in Settings to continue it";
  }
  return "this session was started with the AI on OpenRouter, and the AI now runs on this computer. Switch Run the "
         "AI on to OpenRouter in Settings to continue it";
}

bool AppModel::generatedWorkIsAuthorized(const Uuid& projectID) const {
  const Project* project = findProject(projects.get(), projectID);
  if (!project) return false;
  if (launchConfig_.allowServiceMismatch) return true;
  return project->packageProvenance == generatedPackageProvenance_;
}

bool AppModel::refuseServiceMismatch(const Uuid& projectID, std::string_view action) {
  const Project* project = findProject(projects.get(), projectID);
  if (!project || launchConfig_.allowServiceMismatch) return false;
  const Project::PackageProvenance package = project->packageProvenance;
  if (package == generatedPackageProvenance_) return false;
  std::string message(action);
  message += " refused: ";
  message += serviceMismatchAdvice(package, generatedPackageProvenance_);
  message += ", or set DEDAVA_ALLOW_SERVICE_MISMATCH=1 to override.";
  reportProblem(ProjectProblem::Category::dataLoss, std::move(message), projectID);
  return true;
}

}  // namespace dedava
