// What the user should see but that does not stop the application: a dated
// message with a category, the project it concerns, and optionally a retry
// action the notice offers as a button. Kept in memory only.
#pragma once

#include "async/task.h"
#include "foundation/uuid.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct ProjectProblem {
  // Raw values equal the case names.
  enum class Category { analysis, exportIssue, importNotice, dataLoss, degradedOutput, configuration };

  Uuid id;
  Category category = Category::analysis;
  std::string message;
  std::chrono::system_clock::time_point date;
  std::optional<Uuid> projectID;

  friend bool operator==(const ProjectProblem&, const ProjectProblem&) = default;
};

// "analysis", "export", "importNotice", "dataLoss", "degradedOutput", "configuration".
std::string_view rawValue(ProjectProblem::Category category);
// None for any other text.
std::optional<ProjectProblem::Category> problemCategoryFromRawValue(std::string_view text);

struct ProblemRetry {
  std::string title;              // the retry button's label
  std::function<Task<void>()> action;  // runs on the main executor
};

}  // namespace dedava
