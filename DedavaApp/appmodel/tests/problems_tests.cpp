// Problems: reports, clearing a project's analysis problems, retry and dismiss.
#include "appmodel/app_model.h"
#include "async/job.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <chrono>

namespace dedava {
namespace {

using Category = ProjectProblem::Category;
using namespace std::chrono_literals;

// Drives the model's problem list on a manual clock and counts its changes, so a test can tell how
// often the list notified as well as what it holds.
class Problems : public ::testing::Test {
 protected:
  void SetUp() override {
    // One manual executor serves as both the main and the background one, so tasks run on the
    // test's thread when it is driven.
    model = AppModel::make(main, main, AppLaunchConfig{});
    token = model->problems.observe([this](ObservedChange change) {
      // Each change is told twice, before and after. Counting only the second makes one change
      // count as one.
      if (change == ObservedChange::didChange) ++notifications;
    });
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const auto& problem : model->problems.get()) result.push_back(problem.message);
    return result;
  }

  // Members are destroyed in reverse order: the token goes first, then the model, and the executor
  // the model runs on goes last.
  ManualMainExecutor main;
  std::shared_ptr<AppModel> model;
  ObservationToken token;
  int notifications = 0;
};

TEST_F(Problems, ReportsAppendDatedProblemsWithFreshIdentifiers) {
  // Moves the clock off its starting point, so a problem dated with the start time would fail the
  // date check below.
  main.advance(90s);
  model->reportProblem(Category::configuration, "Same words.");
  // Equal text is not merged: the second report becomes an entry of its own with its own id.
  model->reportProblem(Category::configuration, "Same words.");
  const auto& list = model->problems.get();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(list[0].date, main.wallNow());
  EXPECT_EQ(list[0].projectID, std::nullopt);
  EXPECT_EQ(notifications, 2);
  EXPECT_EQ(model->retry(list[0].id), std::nullopt) << "reported without a retry";
}

TEST_F(Problems, ClearRunProblemsDismissesOnlyTheProjectsAnalysisProblems) {
  const Uuid p = Uuid::random();
  const Uuid q = Uuid::random();
  auto noop = ProblemRetry{"Retry", []() -> Task<void> { co_return; }};
  model->reportProblem(Category::analysis, "P analysis 1", p, noop);
  // The next three reports each miss the rule by one condition: another category, another project,
  // no project at all. Only the first and the last report match both.
  model->reportProblem(Category::dataLoss, "P data loss", p);
  model->reportProblem(Category::analysis, "Q analysis", q);
  model->reportProblem(Category::analysis, "no project");
  model->reportProblem(Category::analysis, "P analysis 2", p);
  // Taken before the clearing, because the id can no longer be read from the list afterwards.
  const Uuid retried = model->problems.get()[0].id;
  notifications = 0;
  model->clearRunProblems(p);
  EXPECT_EQ(messages(), (std::vector<std::string>{"P data loss", "Q analysis", "no project"}));
  EXPECT_EQ(notifications, 2) << "one change per dismissed problem";
  EXPECT_EQ(model->retry(retried), std::nullopt) << "its retry went with it";
}

// The action is stored in the model, so it holds the model weakly; a strong pointer would keep the
// model alive through its own problem list.
Task<void> failAgain(std::weak_ptr<AppModel> weak, std::vector<std::string>* seen, int* runs) {
  auto model = weak.lock();
  if (!model) co_return;
  ++*runs;
  // The problem is already gone when the action starts.
  for (const auto& problem : model->problems.get()) seen->push_back(problem.message);
  model->reportProblem(Category::configuration, "Still broken.", std::nullopt,
                       ProblemRetry{"Retry", []() -> Task<void> { co_return; }});
}

TEST_F(Problems, RetryDismissesFirstAndAFailingActionReportsANewProblem) {
  std::vector<std::string> seenDuringAction;
  int runs = 0;
  std::weak_ptr<AppModel> weak = model;
  model->reportProblem(Category::configuration, "Broken.", std::nullopt,
                       ProblemRetry{"Retry", [weak, &seenDuringAction, &runs] {
                                      // The lambda is not a coroutine itself. It passes its
                                      // captures as arguments, which are copied into the
                                      // coroutine's frame, so the task stays valid even if
                                      // dismissing the problem destroys the lambda.
                                      return failAgain(weak, &seenDuringAction, &runs);
                                    }});
  // Has no retry and must survive the first problem's retry. It is also the only message the
  // action should see while it runs.
  model->reportProblem(Category::exportIssue, "Unrelated.");
  const Uuid first = model->problems.get()[0].id;
  ASSERT_TRUE(model->retry(first));
  EXPECT_EQ(model->retry(first)->title, "Retry");

  auto job = spawn(main, model->retryProblem(first));
  main.runUntilIdle();
  ASSERT_TRUE(job.isDone());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seenDuringAction, (std::vector<std::string>{"Unrelated."}));
  // The new report goes to the end, so Unrelated moves up to index 0 and the renewed problem sits
  // at index 1 under a fresh id.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Unrelated.", "Still broken."}));
  EXPECT_NE(model->problems.get()[1].id, first);
  EXPECT_EQ(model->retry(first), std::nullopt);

  // Without a registered retry nothing happens and the problem stays.
  const Uuid unrelated = model->problems.get()[0].id;
  notifications = 0;
  auto none = spawn(main, model->retryProblem(unrelated));
  main.runUntilIdle();
  EXPECT_TRUE(none.isDone());
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(notifications, 0);
}

TEST_F(Problems, DismissingAnUnknownIdentifierChangesNothingButNotifies) {
  model->reportProblem(Category::importNotice, "Set aside.");
  notifications = 0;
  model->dismissProblem(Uuid::random());
  EXPECT_EQ(messages(), (std::vector<std::string>{"Set aside."}));
  // The list stays the same but its listeners still hear one change, so a notification is no proof
  // that a problem was removed.
  EXPECT_EQ(notifications, 1);
  model->dismissProblem(model->problems.get()[0].id);
  EXPECT_TRUE(model->problems.get().empty());
}

TEST(ProblemCategories, RawValuesAreTheCaseNames) {
  // Each pair is checked in both directions. The text equals the enumerator's name except for
  // `exportIssue`, whose raw value is "export".
  for (auto [category, text] : std::vector<std::pair<Category, std::string>>{
           {Category::analysis, "analysis"}, {Category::exportIssue, "export"},
           {Category::importNotice, "importNotice"}, {Category::dataLoss, "dataLoss"},
           {Category::degradedOutput, "degradedOutput"}, {Category::configuration, "configuration"}}) {
    EXPECT_EQ(rawValue(category), text);
    EXPECT_EQ(problemCategoryFromRawValue(text), category);
  }
  // Matching is case-sensitive, and unknown text gives nullopt instead of a fallback category.
  EXPECT_EQ(problemCategoryFromRawValue("Analysis"), std::nullopt);
}

}  // namespace
}  // namespace dedava
