// Deleting a session from the library: its folder goes to the Trash and the
// cached media that no other session uses is removed.
#include "session/model.h"

#include "appmodel/error_description.h"

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// An empty `a` never matches. Both paths are made absolute and tidied as text before comparing, so
// "/a/b/../c" equals "/a/c"; symbolic links are not followed, so two routes to one folder through
// a link count as different.
bool samePlace(const std::optional<fs::path>& a, const fs::path& b) {
  return a && fs::absolute(*a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// Takes its arguments by value and the model only weakly, so the removal can finish after the
// model is gone; the outcome is then dropped.
Task<void> removeSession(std::weak_ptr<DezuzaModel> weak, Executor& background, DezuzaLibraryEntry entry,
                         fs::path projectsRoot, MediaCache cache) {
  std::exception_ptr failure;
  auto remove = [entry, projectsRoot, cache](const TaskContext&) {
    // The folder goes first. If moving it throws, the media step is skipped and the cache stays as
    // it was for the session that is still there.
    entry.moveToTrash(projectsRoot);
    DezuzaLibraryScanner::removeUnsharedMedia(entry, projectsRoot, cache);
  };
  try {
    co_await runInBackground(background, std::move(remove));
  } catch (...) {
    failure = std::current_exception();
  }
  const auto model = weak.lock();
  if (!model) co_return;
  if (failure) {
    model->libraryProblem.set("Could not move " + entry.name + " to Trash: " + errorDescription(failure));
    co_return;
  }
  model->refreshLibrary();
}

}  // namespace

void DezuzaModel::deleteLibrarySession(const DezuzaLibraryEntry& entry) {
  // A run can know its package by either path: the one it is attached to now or the one it was
  // reopened from. A match on one is enough to refuse.
  if (const auto& current = flow.get(); current && (samePlace(current->packageURL.get(), entry.packageURL) ||
                                                    samePlace(current->resumedPackageURL, entry.packageURL))) {
    libraryProblem.set(entry.name + " is open \u2014 start a new recording before moving it to Trash.");
    return;
  }
  libraryRemovalTask = spawn(mainExecutor(), removeSession(weak_from_this(), appModel_->backgroundExecutor(), entry,
                                                           configuration_.projectsRoot, appModel_->mediaCache));
}

}  // namespace dedava::dezuza
