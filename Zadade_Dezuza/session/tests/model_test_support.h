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
inline bool anotherProcessCanLock(const std::filesystem::path& package) {
  const std::string lockPath = (package / DedavaPackageWriteLock::filename).string();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork().
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The session folders in the projects root.
inline std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    folders.push_back(it->path());
  }
  return folders;
}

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
  void persistCurrentRevision() override {
    ++saves;
    try {
      DurableFile::write("{}", containerURL_ / "moment-edits.json");
      saveFailed_ = false;
      if (persisted_) persisted_(DezuzaMomentEdit{});
    } catch (const std::exception&) {
      saveFailed_ = true;
    }
  }
  PersistedCallback persistedCallback() const override { return persisted_; }
  void setPersistedCallback(PersistedCallback callback) override { persisted_ = std::move(callback); }
  void detachFromWindow() override { log_->push_back("editor detached"); }

  // A save attempt that failed before the guard looks.
  void failSave() {
    std::filesystem::create_directories(containerURL_ / "moment-edits.json");  // a folder where the file goes
    persistCurrentRevision();
    std::filesystem::remove_all(containerURL_ / "moment-edits.json");
  }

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
inline BuildIdentity build() {
  BuildIdentity identity;
  identity.executableName = "zareve-veduri";
  identity.marketingVersion = "1.4";
  identity.buildNumber = "27";
  identity.gitCommit = "0123abc";
  return identity;
}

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
inline AttachedSession attachSessionTo(AppModel& appModel, DezuzaModel& model,
                                       const std::filesystem::path& projectsRoot, const std::string& name) {
  AttachedSession attached;
  attached.project = appModel.makeMultiSourceProject(name);
  attached.container = projectsRoot / Uuid::random().text();
  attached.package = attached.container / (name + ".dedavaproj");
  DedavaPackageWriteLock::ensurePackageDirectory(attached.package);
  DedavaProjectPackage::write(attached.project, attached.package, false, false);
  // The write lock first: taking it probes the presence lock the document takes.
  model.writeLock = std::make_shared<SharedPackageWriteLock>(SharedPackageWriteLock::join(attached.package));
  auto document = std::make_shared<DedavaDocument>(attached.project);
  document->setCurrentFileURL(attached.package);
  appModel.attach(document, attached.package);
  attached.flow = model.makeFlow({"/recordings/" + name + ".mov"});
  attached.flow->projectID.set(attached.project.id);
  attached.flow->packageURL.set(attached.package);
  model.flow.set(attached.flow);
  model.document = document;
  return attached;
}

struct SessionFixture {
  // Where the failure log goes: beside the library, or under a file, where
  // no folder can be made.
  enum FailureLogPlace { failureLogBesideLibrary, blockedFailureLog };

  explicit SessionFixture(FailureLogPlace failureLogPlace = failureLogBesideLibrary) {
    AppLaunchConfig config;
    config.useMocks = true;
    makeModels(AppModel::makeResolvingServices(main, pool, config), failureLogPlace);
  }
  // Over an application model of these launch settings and services.
  SessionFixture(AppLaunchConfig config, AppServices services, DezuzaModel::Neighbours neighbours = {}) {
    makeModels(AppModel::make(main, pool, std::move(config), std::move(services)), failureLogBesideLibrary,
               std::move(neighbours));
  }

  void makeModels(std::shared_ptr<AppModel> app, FailureLogPlace failureLogPlace,
                  DezuzaModel::Neighbours neighbours = {}) {
    appModel = std::move(app);
    appModel->userDefaults = &settings;
    const DezuzaFailureLog failureLog{failureLogPlace == blockedFailureLog
                                          ? folder.write("blocker", "a file") / "failures.log"
                                          : folder.path() / "Library" / "failures.log"};
    DezuzaKeepAwake keepAwake(
        [log = log](const std::string& reason) {
          log->push_back("awake: " + reason);
          return DezuzaKeepAwake::Token{};
        },
        [log = log](DezuzaKeepAwake::Token) { log->push_back("asleep"); });
    DezuzaConfiguration configuration(projectsRoot(), std::nullopt, std::nullopt, DezuzaConfiguration::Seconds(0.5),
                                      DezuzaConfiguration::Seconds(2.0), failureLog, std::move(keepAwake));
    if (!neighbours.cancelPreviewMedia) {
      neighbours.cancelPreviewMedia = [log = log] { log->push_back("preview copies cancelled"); };
    }
    if (!neighbours.cancelReframeAnalyses) {
      neighbours.cancelReframeAnalyses = [log = log] { log->push_back("reframe analyses cancelled"); };
    }
    model = DezuzaModel::make(appModel, std::move(configuration), std::move(neighbours));
    model->buildIdentity = [] { return build(); };
  }

  // The model's sleeping and running work, and what models a remake replaced
  // left running, is cancelled and the executor served until it has ended,
  // so no task's frames outlive the executor.
  ~SessionFixture() { EXPECT_TRUE(endWork()) << "the model still started new work after five rounds of ending it"; }

  // Ends that work now. What the drain itself starts (a leave that ends and
  // opens the recordings it was asked for, a navigation posted before) is
  // ended in the next round; false when new work still starts after a few
  // rounds. A task cancelled before that has not ended is left to the wait above.
  bool endWork() {
    for (int round = 0; round < 5; ++round) {
      if (model) {
        model->cancelFlowWork();
        leftWork(*model);
      }
      for (const Job<void>& job : workToEnd) job.cancel();
      main.pumpUntil(
          [&] {
            return std::all_of(workToEnd.begin(), workToEnd.end(), [](const Job<void>& job) { return job.isDone(); });
          },
          std::chrono::minutes(1));
      // What the pool still runs (the application model's start-up, say) posts
      // its wake-up once it ends: served here, or its task's frame is lost.
      do {
        waitForThePoolsWork();
      } while (main.runUntilIdle() > 0);
      if (!model || !startedWork(*model)) return true;
    }
    return false;
  }
  // Whether the model runs a task the fixture has not cancelled yet.
  bool startedWork(const DezuzaModel& current) const {
    for (const Job<void>& job : tasksOf(current)) {
      if (!job.isDone() && std::find(workToEnd.begin(), workToEnd.end(), job) == workToEnd.end()) return true;
    }
    return false;
  }

  // Whether a task of the model has not ended.
  static bool runsWork(const DezuzaModel& model) {
    const std::vector<Job<void>> jobs = tasksOf(model);
    return std::any_of(jobs.begin(), jobs.end(), [](const Job<void>& job) { return !job.isDone(); });
  }

  // Returns once everything posted to the pool so far has ended.
  void waitForThePoolsWork() { dedava::testing::meetOnEveryPoolThread(pool, poolThreads); }
  SessionFixture(const SessionFixture&) = delete;
  SessionFixture& operator=(const SessionFixture&) = delete;

  std::filesystem::path projectsRoot() const { return folder.path() / "Library" / "Projects"; }

  // A new session model with a changed configuration (and neighbours).
  void remakeModel(const std::function<void(DezuzaConfiguration&, DezuzaModel::Neighbours&)>& change) {
    DezuzaConfiguration configuration = model->configuration();
    DezuzaModel::Neighbours neighbours = model->neighbours();
    change(configuration, neighbours);
    leftWork(*model);
    model = DezuzaModel::make(appModel, std::move(configuration), std::move(neighbours));
    model->buildIdentity = [] { return build(); };
  }

  // Keeps the tasks of a model so that the fixture can end them.
  void leftWork(const DezuzaModel& left) {
    for (Job<void>& task : tasksOf(left)) workToEnd.push_back(std::move(task));
  }
  static std::vector<Job<void>> tasksOf(const DezuzaModel& model) {
    std::vector<Job<void>> tasks;
    for (const auto* task : {&model.runTask, &model.libraryScanTask, &model.libraryReturnFlush, &model.leaveTask,
                             &model.progressTask, &model.recordingRecheckTask, &model.clippingWorkerTask,
                             &model.openCheckTask, &model.locateTask, &model.flowDrainTask}) {
      if (*task) tasks.push_back(**task);
    }
    for (const auto& [id, task] : model.noticeRetryTasks) tasks.push_back(task);
    for (const auto& [id, tracked] : model.exportTasks.get()) tasks.push_back(tracked.task);
    return tasks;
  }

  // A session folder with a package holding `project`, attached to the
  // application model and to a new current run, with the write lock held.
  std::shared_ptr<DezuzaFlow> attachSession(const std::string& name = "Talk") {
    AttachedSession attached = attachSessionTo(*appModel, *model, projectsRoot(), name);
    project = std::move(attached.project);
    container = std::move(attached.container);
    package = std::move(attached.package);
    return attached.flow;
  }

  // Puts the recordings into the attached project.
  void setRecordings(std::vector<SourceAsset> recordings) {
    appModel->mutateProject(project.id, [&](Project& changed) {
      changed.sourceAssets = recordings;
      return true;
    });
  }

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
