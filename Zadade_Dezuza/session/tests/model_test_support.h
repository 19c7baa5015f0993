// A session model over the real application model in mock mode, with a real
// session folder and package, stand-in neighbours that log what they are
// asked, and a stand-in clip editor that saves into the session folder.
#pragma once

#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "async/tests/pool_meeting.h"
#include "foundation/durable_file.h"
#include "project/project_package.h"
#include "session/model.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

using EventLog = std::shared_ptr<std::vector<std::string>>;

// Whether another process could take the package's write lock now.
bool anotherProcessCanLock(const std::filesystem::path& package);

// The session folders in the projects root.
std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& root);

// The edit session of one clip; saves write "moment-edits.json" into the
// session folder, so they fail once the folder has gone.
class StandInEditor : public DezuzaMomentEditing {
 public:
  StandInEditor(Uuid momentID, std::filesystem::path containerURL, EventLog log)
      : momentID_(momentID), containerURL_(std::move(containerURL)), log_(std::move(log)) {}

  Uuid momentID() const override { return momentID_; }
  bool saveFailed() const override { return saveFailed_; }
  bool isReady() const override { return ready; }
  std::optional<std::string> exportBlockedReason() const override { return blockedReason; }
  void persistCurrentRevision() override;
  PersistedCallback persistedCallback() const override { return persisted_; }
  void setPersistedCallback(PersistedCallback callback) override { persisted_ = std::move(callback); }
  void detachFromWindow() override;

  // A save attempt that failed before the guard looks.
  void failSave();

  bool ready = true;
  std::optional<std::string> blockedReason;
  int saves = 0;

 private:
  Uuid momentID_;
  std::filesystem::path containerURL_;
  EventLog log_;
  bool saveFailed_ = false;
  PersistedCallback persisted_;
};

// A fixed build for the failure log.
BuildIdentity build();

// A session attached to a session model: its project, folder, package and run.
struct AttachedSession {
  Project project;
  std::filesystem::path container;
  std::filesystem::path package;
  std::shared_ptr<DezuzaFlow> flow;
};

// A session folder under `projectsRoot` with a package holding a new
// project, attached to the application model and to a new current run of
// the session model, with the write lock held.
AttachedSession attachSessionTo(AppModel& appModel, DezuzaModel& model, const std::filesystem::path& projectsRoot,
                                const std::string& name);

struct SessionFixture {
  // Where the failure log goes: beside the library, or under a file, where
  // no folder can be made.
  enum FailureLogPlace { failureLogBesideLibrary, blockedFailureLog };

  explicit SessionFixture(FailureLogPlace failureLogPlace = failureLogBesideLibrary);
  // Over an application model of these launch settings and services.
  SessionFixture(AppLaunchConfig config, AppServices services, DezuzaModel::Neighbours neighbours = {});

  void makeModels(std::shared_ptr<AppModel> app, FailureLogPlace failureLogPlace,
                  DezuzaModel::Neighbours neighbours = {});

  // The model's sleeping and running work, and what models a remake replaced
  // left running, is cancelled and the executor served until it has ended,
  // so no task's frames outlive the executor.
  ~SessionFixture();

  // Ends that work now. What the drain itself starts (a leave that ends and
  // opens the recordings it was asked for, a navigation posted before) is
  // ended in the next round; false when new work still starts after a few
  // rounds. A task cancelled before that has not ended is left to the wait above.
  bool endWork();
  // Whether the model runs a task the fixture has not cancelled yet.
  bool startedWork(const DezuzaModel& current) const;

  // Whether a task of the model has not ended.
  static bool runsWork(const DezuzaModel& model);

  // Returns once everything posted to the pool so far has ended.
  void waitForThePoolsWork();
  SessionFixture(const SessionFixture&) = delete;
  SessionFixture& operator=(const SessionFixture&) = delete;

  std::filesystem::path projectsRoot() const;

  // A new session model with a changed configuration (and neighbours).
  void remakeModel(const std::function<void(DezuzaConfiguration&, DezuzaModel::Neighbours&)>& change);

  // Keeps the tasks of a model so that the fixture can end them.
  void leftWork(const DezuzaModel& left);
  static std::vector<Job<void>> tasksOf(const DezuzaModel& model);

  // A session folder with a package holding `project`, attached to the
  // application model and to a new current run, with the write lock held.
  std::shared_ptr<DezuzaFlow> attachSession(const std::string& name = "Talk");

  // Puts the recordings into the attached project.
  void setRecordings(std::vector<SourceAsset> recordings);

  // Real renders and analyses are slow on a busy two-core machine: the
  // waits are generous, and a job that still runs is cancelled and drained
  // before the test goes on, so nothing it holds outlives the fixture.
  static constexpr std::chrono::minutes jobWait{8};
  template <typename T>
  void finish(const Job<T>& job) {
    ASSERT_TRUE(main.pumpUntil([&] { return job.isDone(); }, jobWait) || drained(job));
  }
  template <typename T>
  T run(Task<T> task) {
    auto job = spawn(main, std::move(task));
    if (!main.pumpUntil([&] { return job.isDone(); }, jobWait)) {
      drained(job);
      throw std::runtime_error("The task did not finish in " + std::to_string(jobWait.count()) +
                               " minutes; it was cancelled.");
    }
    return job.result();
  }
  // Cancels the job and serves its wake-ups until it ends; false (the job
  // being unfinished, the caller fails).
  template <typename T>
  bool drained(const Job<T>& job) {
    job.cancel();
    main.pumpUntil([&] { return job.isDone(); }, std::chrono::minutes(1));
    return false;
  }

  dedava::testing::ScratchFolder folder{"session-model"};
  // The user's settings, in the scratch folder.
  SettingsStore settings{folder.path() / "settings.json"};
  EventLog log = std::make_shared<std::vector<std::string>>();
  ManualMainExecutor main;
  static constexpr unsigned poolThreads = 2;
  BackgroundPool pool{poolThreads};
  std::shared_ptr<AppModel> appModel;
  std::shared_ptr<DezuzaModel> model;
  // The tasks of models a remake replaced (they run on until they look for
  // their model and find it gone), ended with the fixture.
  std::vector<Job<void>> workToEnd;
  Project project;
  std::filesystem::path container;
  std::filesystem::path package;
};

}  // namespace dedava::dezuza::testing
