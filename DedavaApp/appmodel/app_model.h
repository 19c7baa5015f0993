// The application model: one per process, created on the main thread from the
// launch settings, holding the open projects and their documents, the
// problems shown to the user and the state the window observes. Every field
// is read and written on the main executor; background work reaches the
// model only through main-executor jobs that hold it weakly. Operations are
// spread over one source file per concern (app_model_problems.cpp, …).
#pragma once

#include "appmodel/app_launch_config.h"
#include "appmodel/dedava_document.h"
#include "appmodel/observable.h"
#include "appmodel/project_problem.h"
#include "async/executor.h"
#include "async/task.h"
#include "foundation/uuid.h"
#include "project/project.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava {

class AppModel : public std::enable_shared_from_this<AppModel> {
 public:
  // Jobs hold the model weakly, so it lives in a shared pointer.
  static std::shared_ptr<AppModel> make(MainExecutor& main, AppLaunchConfig launchConfig);
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  MainExecutor& mainExecutor() const { return main_; }
  const AppLaunchConfig& launchConfig() const { return launchConfig_; }

  // Fixed at construction.
  bool isMockMode() const { return isMockMode_; }
  LLMBackend llmBackend() const { return llmBackend_; }
  Project::PackageProvenance generatedPackageProvenanceForDisplay() const { return generatedPackageProvenance_; }

  // Observable state. The window reads and observes it; only the model's own
  // operations write it. Equal whole values are stored silently, except for
  // documentsByProjectID, which notifies on every assignment.
  Observable<std::vector<Project>> projects;
  Observable<std::vector<ProjectProblem>> problems;
  Observable<std::set<Uuid>> analyzingProjectIDs;
  Observable<std::set<Uuid>> cancelledAnalysisProjectIDs;
  Observable<std::set<Uuid>> analysisQueueDrainProjectIDs;
  Observable<std::map<Uuid, std::filesystem::path>> documentFileURLs;
  Observable<std::map<Uuid, std::shared_ptr<DedavaDocument>>> documentsByProjectID{
      {}, ObservableNotification::always};
  Observable<std::int64_t> llmLeaseCount{0};
  // Seconds between durable saves while analysis runs; settable.
  Observable<double> analysisSaveThrottleInterval{60.0};
  Observable<std::optional<std::chrono::system_clock::time_point>> llmLoadingSince;

  // Problems (app_model_problems.cpp).
  // Appends a problem with a fresh id and the current date; registers the
  // retry under that id when one is given.
  void reportProblem(ProjectProblem::Category category, std::string message,
                     std::optional<Uuid> projectID = std::nullopt, std::optional<ProblemRetry> retry = std::nullopt);
  // Dismisses the project's `analysis` problems; other categories, other
  // projects and problems of the whole application stay.
  void clearRunProblems(const Uuid& projectID);
  std::optional<ProblemRetry> retry(const Uuid& problemID) const;
  // With a registered retry: dismisses the problem, then runs the action
  // (which reports a new problem when it fails again). Without: nothing.
  Task<void> retryProblem(Uuid problemID);
  // Removes the problem and its retry; the list's observers are told even
  // when nothing was removed.
  void dismissProblem(const Uuid& problemID);

 private:
  AppModel(MainExecutor& main, AppLaunchConfig launchConfig);

  MainExecutor& main_;
  AppLaunchConfig launchConfig_;
  bool isMockMode_ = false;
  LLMBackend llmBackend_ = LLMBackend::local;
  Project::PackageProvenance generatedPackageProvenance_ = Project::PackageProvenance::user;
  std::map<Uuid, ProblemRetry> problemRetries_;
};

}  // namespace dedava
