/*
 * Turns each application notice into the value that one banner row displays. rows() walks the
 * notices once: title, tone and symbol follow from the category alone, id and message are copied,
 * and the retry title comes from the caller's lookup. No state is kept between calls.
 */
#include "shell/dezuza_notice_rows.h"

namespace dedava::dezuza {

std::string_view DezuzaNoticeRow::titleFor(ProjectProblem::Category category) {
  using C = ProjectProblem::Category;
  switch (category) {
    case C::analysis: return "Processing stopped";
    case C::exportIssue: return "Export problem";
    case C::importNotice: return "About this import";
    case C::dataLoss: return "Your work may be at risk";
    case C::degradedOutput: return "Made with less than it should have";
    case C::configuration: return "Something isn't set up right";
  }
  // Reached only by a value outside the cases above; such a notice still gets a title, and toneFor
  // treats it as an error in the same way.
  return "Processing stopped";
}

DezuzaNoticeRow::Tone DezuzaNoticeRow::toneFor(ProjectProblem::Category category) {
  using C = ProjectProblem::Category;
  switch (category) {
    case C::analysis:
    case C::exportIssue:
    case C::dataLoss: return Tone::error;
    case C::importNotice:
    case C::degradedOutput:
    case C::configuration: return Tone::warning;
  }
  return Tone::error;
}

// Derived from the tone, so the two cannot disagree: dataLoss gives Tone::error and thus the
// triangle.
SymbolName DezuzaNoticeRow::symbolFor(ProjectProblem::Category category) {
  return toneFor(category) == Tone::error ? SymbolName("exclamationmark.triangle.fill")
                                          : SymbolName("info.circle.fill");
}

std::vector<DezuzaNoticeRow> DezuzaNoticeRow::rows(
    const std::vector<ProjectProblem>& notices,
    const std::function<std::optional<ProblemRetry>(const Uuid&)>& retryFor) {
  std::vector<DezuzaNoticeRow> rows;
  rows.reserve(notices.size());
  for (const auto& notice : notices) {
    std::optional<std::string> retryTitle;
    // Calling an empty std::function throws, so without a lookup the rows simply carry no retry
    // title.
    if (retryFor) {
      if (auto retry = retryFor(notice.id)) retryTitle = retry->title;
    }
    rows.push_back(DezuzaNoticeRow{
        .id = notice.id,
        .category = notice.category,
        .title = std::string(titleFor(notice.category)),
        .message = notice.message,
        .symbol = symbolFor(notice.category),
        .tone = toneFor(notice.category),
        .retryTitle = std::move(retryTitle),
    });
  }
  return rows;
}

}  // namespace dedava::dezuza
