/*
 * Checks the step from project problems to display rows: the category decides title, symbol and
 * tone, while identifier and message come through from the notice. A lookup from a notice's
 * identifier to an optional retry supplies the retry title, and rows come out in the order the
 * notices went in.
 */
#include "shell/dezuza_notice_rows.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using C = ProjectProblem::Category;
using Tone = DezuzaNoticeRow::Tone;

ProjectProblem notice(C category, std::string message) {
  // The random identifier keeps notices distinct, which the lookup by id in the order test relies
  // on.
  return ProjectProblem{
      .id = Uuid::random(), .category = category, .message = std::move(message), .date = {}, .projectID = std::nullopt};
}

TEST(DezuzaNoticeRow, EachCategoryHasItsTitleSymbolAndTone) {
  struct Row {
    C category;
    const char* title;
    const char* symbol;
    Tone tone;
  };
  const Row rows[] = {
      {C::analysis, "Processing stopped", "exclamationmark.triangle.fill", Tone::error},
      {C::exportIssue, "Export problem", "exclamationmark.triangle.fill", Tone::error},
      {C::importNotice, "About this import", "info.circle.fill", Tone::warning},
      {C::dataLoss, "Your work may be at risk", "exclamationmark.triangle.fill", Tone::error},
      {C::degradedOutput, "Made with less than it should have", "info.circle.fill", Tone::warning},
      {C::configuration, "Something isn't set up right", "info.circle.fill", Tone::warning},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // The lookup may be null; the row is still built.
    const auto made = DezuzaNoticeRow::rows({notice(row.category, "m")}, nullptr);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].title, row.title);
    EXPECT_EQ(made[0].symbol.text(), row.symbol);
    EXPECT_EQ(made[0].tone, row.tone);
  }
}

TEST(DezuzaNoticeRow, RowsKeepTheOrderAndTitleRetryByTheNoticesAction) {
  const auto first = notice(C::exportIssue, "The export failed.");
  const auto second = notice(C::importNotice, "Two files were skipped.");
  const auto third = notice(C::analysis, "The analysis stopped.");
  // Only the first and third notices have a retry, so the middle row shows that a missing one
  // leaves its own title unset and does not shift the titles of its neighbours.
  const auto rows = DezuzaNoticeRow::rows({first, second, third}, [&](const Uuid& id) -> std::optional<ProblemRetry> {
    if (id == first.id) return ProblemRetry{.title = "Try Export Again", .action = nullptr};
    if (id == third.id) return ProblemRetry{.title = "Retry", .action = nullptr};
    return std::nullopt;
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, first.id);
  EXPECT_EQ(rows[0].message, "The export failed.");
  EXPECT_EQ(rows[0].retryTitle, "Try Export Again");
  EXPECT_EQ(rows[1].id, second.id);
  EXPECT_EQ(rows[1].retryTitle, std::nullopt);
  EXPECT_EQ(rows[2].retryTitle, "Retry");
  EXPECT_TRUE(DezuzaNoticeRow::rows({}, nullptr).empty());
}

}  // namespace
}  // namespace dedava::dezuza
