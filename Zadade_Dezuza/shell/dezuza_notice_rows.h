// What the notice banner at the top of the main window shows for the
// application's notices (ProjectProblem): one row per notice, in the order
// given, with the category's title, symbol and tone, the message, and a
// Retry button titled by the notice's retry action when it has one.
#pragma once

#include "appmodel/project_problem.h"
#include "look/symbol_name.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaNoticeRow {
  enum class Tone { error, warning };  // red, or the theme's warning colour

  Uuid id;
  ProjectProblem::Category category = ProjectProblem::Category::analysis;
  std::string title;
  std::string message;
  SymbolName symbol{"exclamationmark.triangle.fill"};  // or "info.circle.fill"
  Tone tone = Tone::error;
  std::optional<std::string> retryTitle;  // the Retry button's label; none: no Retry button

  bool operator==(const DezuzaNoticeRow&) const = default;

  // "Processing stopped", "Export problem", "About this import", ...
  static std::string_view titleFor(ProjectProblem::Category category);
  static SymbolName symbolFor(ProjectProblem::Category category);
  static Tone toneFor(ProjectProblem::Category category);

  // One row per notice, in order; `retryFor` answers the notice's retry
  // action (AppModel::retry), whose title labels the Retry button.
  static std::vector<DezuzaNoticeRow> rows(const std::vector<ProjectProblem>& notices,
                                           const std::function<std::optional<ProblemRetry>(const Uuid&)>& retryFor);
};

}  // namespace dedava::dezuza
