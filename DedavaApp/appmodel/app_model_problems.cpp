// The problems shown to the user and their retry actions.
#include "appmodel/app_model.h"

#include <array>
#include <utility>

namespace dedava {

namespace {

// Turns problem categories into text and back, and adds, retries and dismisses the problems in the
// shared list. A problem's retry action is kept apart from it, in a map under the same id, so
// reporting and dismissing touch both containers. A retry takes a copy of the action, dismisses
// the problem and only then runs the action, which may report a new problem under a new id.
constexpr std::array<std::pair<ProjectProblem::Category, std::string_view>, 6> categoryNames{{
    {ProjectProblem::Category::analysis, "analysis"},
    {ProjectProblem::Category::exportIssue, "export"},
    {ProjectProblem::Category::importNotice, "importNotice"},
    {ProjectProblem::Category::dataLoss, "dataLoss"},
    {ProjectProblem::Category::degradedOutput, "degradedOutput"},
    {ProjectProblem::Category::configuration, "configuration"},
}};

}  // namespace

std::string_view rawValue(ProjectProblem::Category category) {
  for (const auto& [value, name] : categoryNames) {
    if (value == category) return name;
  }
  // A category without a row in the table reads as "analysis", while the reverse lookup answers an
  // unknown text with nullopt.
  return "analysis";
}

std::optional<ProjectProblem::Category> problemCategoryFromRawValue(std::string_view text) {
  for (const auto& [value, name] : categoryNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

void AppModel::reportProblem(ProjectProblem::Category category, std::string message, std::optional<Uuid> projectID,
                             std::optional<ProblemRetry> retry) {
  ProjectProblem problem{Uuid::random(), category, std::move(message), main_.wallNow(), projectID};
  // Copied out first, because the problem is moved into the list before its retry is stored under
  // this id.
  const Uuid id = problem.id;
  problems.modify([&](std::vector<ProjectProblem>& list) { list.push_back(std::move(problem)); });
  if (retry) problemRetries_[id] = std::move(*retry);
}

void AppModel::clearRunProblems(const Uuid& projectID) {
  // A copy, since dismissProblem erases from the very list this loop would otherwise be walking.
  const std::vector<ProjectProblem> snapshot = problems.get();
  for (const auto& problem : snapshot) {
    if (problem.projectID == projectID && problem.category == ProjectProblem::Category::analysis) {
      dismissProblem(problem.id);
    }
  }
}

std::optional<ProblemRetry> AppModel::retry(const Uuid& problemID) const {
  auto found = problemRetries_.find(problemID);
  if (found == problemRetries_.end()) return std::nullopt;
  return found->second;
}

Task<void> AppModel::retryProblem(Uuid problemID) {
  auto registered = retry(problemID);
  // An unknown id or an empty action ends here, before the dismissal, so the problem stays listed.
  if (!registered || !registered->action) co_return;
  dismissProblem(problemID);
  // The model may go away while the action runs; the action holds what it needs.
  auto action = std::move(registered->action);
  co_await action();
}

void AppModel::dismissProblem(const Uuid& problemID) {
  problems.modify([&](std::vector<ProjectProblem>& list) {
    std::erase_if(list, [&](const ProjectProblem& problem) { return problem.id == problemID; });
  });
  problemRetries_.erase(problemID);
}

}  // namespace dedava
