#include "session/tests/model_test_support.h"

namespace dedava::dezuza::testing {

bool anotherProcessCanLock(const std::filesystem::path& package) {
  const std::string lockPath = (package / DedavaPackageWriteLock::filename).string();
  // A real second process is needed because the question is about other processes. The path is
  // built before the fork, since making a string may allocate, which the child must not do.
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork().
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB answers at once instead of waiting, and a lock that was won goes away with the
    // child. _exit skips the exit handlers and buffers copied from the test process.
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // Uses the calls that report errors instead of throwing, so a root that does not exist gives an
  // empty list. Plain files in the root would be listed too.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    folders.push_back(it->path());
  }
  return folders;
}

void StandInEditor::persistCurrentRevision() {
  ++saves;
  try {
    DurableFile::write("{}", containerURL_ / "moment-edits.json");
    saveFailed_ = false;
    // Called only after the write succeeded. It is inside the try, so a standard exception from
    // the callback also marks the save as failed.
    if (persisted_) persisted_(DezuzaMomentEdit{});
  } catch (const std::exception&) {
    saveFailed_ = true;
  }
}

void StandInEditor::detachFromWindow() { log_->push_back("editor detached"); }

void StandInEditor::failSave() {
  std::filesystem::create_directories(containerURL_ / "moment-edits.json");  // a folder where the file goes
  persistCurrentRevision();
  // Clears the way so that a later save can succeed; the failed mark stays until one does.
  std::filesystem::remove_all(containerURL_ / "moment-edits.json");
}

BuildIdentity build() {
  BuildIdentity identity;
  identity.executableName = "zareve-veduri";
  identity.marketingVersion = "1.4";
  identity.buildNumber = "27";
  identity.gitCommit = "0123abc";
  return identity;
}

AttachedSession attachSessionTo(AppModel& appModel, DezuzaModel& model, const std::filesystem::path& projectsRoot,
                                const std::string& name) {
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
  // Set directly instead of through begin, so the session is current without a run task and
  // without any teardown.
  model.flow.set(attached.flow);
  model.document = document;
  return attached;
}

SessionFixture::SessionFixture(FailureLogPlace failureLogPlace) {
  AppLaunchConfig config;
  config.useMocks = true;
  makeModels(AppModel::makeResolvingServices(main, pool, config), failureLogPlace);
}

SessionFixture::SessionFixture(AppLaunchConfig config, AppServices services, DezuzaModel::Neighbours neighbours) {
  makeModels(AppModel::make(main, pool, std::move(config), std::move(services)), failureLogBesideLibrary,
             std::move(neighbours));
}

void SessionFixture::makeModels(std::shared_ptr<AppModel> app, FailureLogPlace failureLogPlace,
                                DezuzaModel::Neighbours neighbours) {
  appModel = std::move(app);
  // The model keeps a plain pointer. The settings are declared before it in the fixture and so are
  // destroyed after it.
  appModel->userDefaults = &settings;
  // For the blocked place the log's parent is a plain file, so no folder can be made there and
  // writing the log must fail.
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

SessionFixture::~SessionFixture() {
  EXPECT_TRUE(endWork()) << "the model still started new work after five rounds of ending it";
}

bool SessionFixture::endWork() {
  // Ending work can start more of it, so each round cancels and collects again, and the work
  // counts as ended once a round leaves no task that is not yet on the list.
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
      // Pool work may post to the main executor and main work may post to the pool, so both are
      // served in turn until the main executor had nothing left to run.
      waitForThePoolsWork();
    } while (main.runUntilIdle() > 0);
    if (!model || !startedWork(*model)) return true;
  }
  return false;
}

bool SessionFixture::startedWork(const DezuzaModel& current) const {
  for (const Job<void>& job : tasksOf(current)) {
    // Tasks already on the list have been cancelled and waited for, so only one that is missing
    // from it counts as new.
    if (!job.isDone() && std::find(workToEnd.begin(), workToEnd.end(), job) == workToEnd.end()) return true;
  }
  return false;
}

bool SessionFixture::runsWork(const DezuzaModel& model) {
  const std::vector<Job<void>> jobs = tasksOf(model);
  return std::any_of(jobs.begin(), jobs.end(), [](const Job<void>& job) { return !job.isDone(); });
}

void SessionFixture::waitForThePoolsWork() { dedava::testing::meetOnEveryPoolThread(pool, poolThreads); }

std::filesystem::path SessionFixture::projectsRoot() const { return folder.path() / "Library" / "Projects"; }

void SessionFixture::remakeModel(const std::function<void(DezuzaConfiguration&, DezuzaModel::Neighbours&)>& change) {
  DezuzaConfiguration configuration = model->configuration();
  DezuzaModel::Neighbours neighbours = model->neighbours();
  change(configuration, neighbours);
  // Collected before the assignment below, which may drop the last hold on the old model and its
  // task slots with it. The new model starts without a session.
  leftWork(*model);
  model = DezuzaModel::make(appModel, std::move(configuration), std::move(neighbours));
  model->buildIdentity = [] { return build(); };
}

void SessionFixture::leftWork(const DezuzaModel& left) {
  for (Job<void>& task : tasksOf(left)) workToEnd.push_back(std::move(task));
}

std::vector<Job<void>> SessionFixture::tasksOf(const DezuzaModel& model) {
  std::vector<Job<void>> tasks;
  // Each task slot of the model has to be named here. Work in a slot that is left out would be
  // neither cancelled nor waited for when the fixture ends.
  for (const auto* task : {&model.runTask, &model.libraryScanTask, &model.libraryReturnFlush, &model.leaveTask,
                           &model.progressTask, &model.recordingRecheckTask, &model.clippingWorkerTask,
                           &model.openCheckTask, &model.locateTask, &model.flowDrainTask}) {
    if (*task) tasks.push_back(**task);
  }
  for (const auto& [id, task] : model.noticeRetryTasks) tasks.push_back(task);
  for (const auto& [id, tracked] : model.exportTasks.get()) tasks.push_back(tracked.task);
  return tasks;
}

std::shared_ptr<DezuzaFlow> SessionFixture::attachSession(const std::string& name) {
  AttachedSession attached = attachSessionTo(*appModel, *model, projectsRoot(), name);
  project = std::move(attached.project);
  container = std::move(attached.container);
  package = std::move(attached.package);
  return attached.flow;
}

void SessionFixture::setRecordings(std::vector<SourceAsset> recordings) {
  appModel->mutateProject(project.id, [&](Project& changed) {
    // Replaces the whole list, so recordings set earlier are gone.
    changed.sourceAssets = recordings;
    return true;
  });
}

}  // namespace dedava::dezuza::testing
