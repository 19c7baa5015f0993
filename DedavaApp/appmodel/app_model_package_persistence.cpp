// Writes of open projects into their attached packages: one serial chain for
// the whole process, on the background executor.
#include "appmodel/app_model.h"
#include "appmodel/package_prune.h"

#include "foundation/core_log.h"
#include "project/package_locks.h"
#include "project/project_package.h"

#include <algorithm>

namespace dedava {

namespace {

// Becomes what() of the error, which saveDocumentDuringAnalysis puts into the text shown to the
// user.
std::string persistenceText(AppModel::AttachedPackagePersistenceError::Kind kind, const Uuid& projectID) {
  using Kind = AppModel::AttachedPackagePersistenceError::Kind;
  switch (kind) {
    case Kind::projectNotFound: return "The project (" + projectID.text() + ") no longer exists in this session.";
    case Kind::noAttachedPackage:
      return "The project (" + projectID.text() + ") has no attached package file to save into.";
    case Kind::openElsewhere: return std::string(AppModel::openElsewhereText);
  }
  // Reached only by a value outside the enumeration; each named kind returns above.
  return {};
}

// One link of the chain. The parameters are taken by value because the coroutine outlives the call
// that created it. What the writer throws ends this job and reaches whoever waits for it.
Task<void> writeAfter(std::optional<Job<void>> previous, AppModel::PackageWriter writer, Project snapshot,
                      std::filesystem::path packageURL, bool persistTranscripts, bool prune) {
  if (previous) co_await previous->waitToEnd();
  writer(snapshot, packageURL, persistTranscripts, prune);
}

// The chain's tail: ends when the write ends, whatever its outcome.
Task<void> endOf(Job<void> write) {
  try {
    co_await write.waitToEnd();
  } catch (...) {
  }
}

}  // namespace

AppModel::AttachedPackagePersistenceError::AttachedPackagePersistenceError(Kind kind, const Uuid& projectID)
    : std::runtime_error(persistenceText(kind, projectID)), kind_(kind), projectID_(projectID) {}

void AppModel::writePackage(const Project& project, const std::filesystem::path& packageURL, bool persistTranscripts,
                            bool prune) {
  writeUnderPackageLock(project.id, packageURL,
                        [&] { DedavaProjectPackage::write(project, packageURL, persistTranscripts, prune); });
}

// Runs `write` while holding the package's lock, which is released when the function returns or
// throws. A folder that does not exist yet cannot be locked, so the first write of a new package
// goes ahead without one.
void AppModel::writeUnderPackageLock(const Uuid& projectID, const std::filesystem::path& packageURL,
                                     const std::function<void()>& write) {
  std::optional<SharedPackageWriteLock> lock;
  if (DedavaProjectPackage::folderIsPresent(packageURL)) {
    try {
      lock.emplace(SharedPackageWriteLock::join(packageURL));
    } catch (const DedavaPackageWriteLockError& error) {
      // This one refusal is turned into the error kind that callers tell apart; other lock errors,
      // and whatever `write` throws, pass through unchanged.
      if (isOpenInAppRefusal(error)) throw AttachedPackagePersistenceError(AttachedPackagePersistenceError::Kind::openElsewhere, projectID);
      throw;
    }
  }
  write();
}

// Pruning is optional work: a refused lock or a failed removal is logged and the folders stay as
// they are.
void prunePackageUnderWriteLock(const Project& project, const std::filesystem::path& packageURL) noexcept {
  try {
    AppModel::writeUnderPackageLock(project.id, packageURL,
                                    [&] { DedavaProjectPackage::prunePackageArtifacts(project, packageURL); });
  } catch (const std::exception& error) {
    // Building the log text can throw as well, and an exception leaving a noexcept function would
    // end the process.
    try {
      CoreLog::info("prunePackageUnderWriteLock: project=" + project.id.text() +
                    " left the package's folders alone: " + error.what());
    } catch (...) {
    }
  }
}

// Reading the old tail and storing the new one happen without a suspension between them, so calls
// made one after another form a line: with A, B and C, B waits for A's tail and C for B's. The
// snapshot is fixed at the time of the call; later edits need another write.
Job<void> AppModel::enqueuePackageWrite(Project snapshot, std::filesystem::path packageURL, bool persistTranscripts,
                                        bool prune) {
  auto previous = attachedPackagePersistTail_;
  auto write = spawn(background_, main_,
                     writeAfter(std::move(previous), packageWriter, std::move(snapshot), std::move(packageURL),
                                persistTranscripts, prune));
  attachedPackagePersistTail_ = spawn(background_, main_, endOf(write));
  // The caller gets the write itself and not the tail, because the tail hides failures.
  return write;
}

void AppModel::reportOpenElsewhere(const Uuid& projectID, std::string_view caller) {
  CoreLog::error("AppModel." + std::string(caller) + ": project=" + projectID.text() +
                 " is open in another process; nothing was written.");
  reportProblem(ProjectProblem::Category::dataLoss, std::string(openElsewhereText), projectID);
}

// Answers from the presence lock of the open document and reports the problem itself when it
// refuses, so callers must not report again. A project without a document is not refused here; the
// lock taken at the write still applies.
bool AppModel::refusesWriteOpenElsewhere(const Uuid& projectID, std::string_view caller) {
  const auto& documents = documentsByProjectID.get();
  auto document = documents.find(projectID);
  if (document == documents.end() || !document->second) return false;
  if (document->second->presenceLock() != DedavaDocument::PresenceLock::heldElsewhere) return false;
  reportOpenElsewhere(projectID, caller);
  return true;
}

// Saves the model's current state and ends when that write has ended, which includes the wait for
// earlier writes in the chain. Failures are thrown; a package open elsewhere has been reported by
// then.
Task<void> AppModel::persistAttachedProjectPackage(Uuid projectID, bool persistTranscripts, bool prune) {
  using Kind = AttachedPackagePersistenceError::Kind;
  const auto& list = projects.get();
  const auto live = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == projectID; });
  if (live == list.end()) throw AttachedPackagePersistenceError(Kind::projectNotFound, projectID);
  Project snapshot = *live;
  const auto& documents = documentsByProjectID.get();
  if (auto document = documents.find(projectID); document != documents.end() && document->second) {
    // A difference between the document and the model is reported but does not stop the save; the
    // model's version is the one written.
    if (!(document->second->project() == snapshot)) {
      CoreLog::error("Project state drift detected (package write) project=" + projectID.text());
      reportProblem(ProjectProblem::Category::dataLoss, std::string(driftText), projectID);
    }
  }
  auto url = packageURL(projectID);
  if (!url) throw AttachedPackagePersistenceError(Kind::noAttachedPackage, projectID);
  constexpr std::string_view caller = "persistAttachedProjectPackage";
  // Stays outside the try block below, whose handler would otherwise report the same refusal
  // twice.
  if (refusesWriteOpenElsewhere(projectID, caller)) throw AttachedPackagePersistenceError(Kind::openElsewhere, projectID);
  auto write = enqueuePackageWrite(std::move(snapshot), *url, persistTranscripts, prune);
  try {
    co_await write.waitToEnd();
  } catch (const AttachedPackagePersistenceError& error) {
    // Another process took the package after it was attached here.
    if (error.kind() == Kind::openElsewhere) reportOpenElsewhere(projectID, caller);
    throw;
  }
}

// Queues a last write and hands back its job for the caller to wait on. Empty means there is
// nothing to write: the project is gone, has no package, or is open elsewhere.
std::optional<Job<void>> AppModel::prepareQuitManifestFlush(const Uuid& projectID) {
  const auto& list = projects.get();
  const auto live = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == projectID; });
  if (live == list.end()) return std::nullopt;
  auto url = packageURL(projectID);
  if (!url) return std::nullopt;
  // The copy that holds the package has the newer project; this one must not
  // overwrite it on its way out.
  if (refusesWriteOpenElsewhere(projectID, "prepareQuitManifestFlush")) return std::nullopt;
  return enqueuePackageWrite(*live, *url, false, false);
}

// Turns the outcome of a save into a result the analysis can go on with: true once written, false
// without a report when there is no package, and false with a reported problem when the write
// fails.
Task<bool> AppModel::saveDocumentDuringAnalysis(Uuid projectID) {
  if (!packageURL(projectID)) co_return false;
  std::string failure;
  try {
    co_await persistAttachedProjectPackage(projectID, false, false);
    co_return true;
  } catch (const AttachedPackagePersistenceError& error) {
    // The refusal of a package open elsewhere has reported its own problem.
    if (error.kind() == AttachedPackagePersistenceError::Kind::openElsewhere) co_return false;
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  CoreLog::info("Durable analysis save failed for project " + projectID.text() + ": " + failure);
  reportProblem(ProjectProblem::Category::dataLoss,
                "Automatic save failed: " + failure + " Recent analysis results are not saved yet; saving will be "
                "retried.",
                projectID);
  co_return false;
}

}  // namespace dedava
