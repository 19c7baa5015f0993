// The open-project document: one shared object per project open in the
// window, holding the project as last applied and the location of its
// package folder. While it knows that location it holds the package's GUI
// presence lock, so a second document, or a writer outside the window, sees
// the package as open here.
#pragma once

#include "project/package_locks.h"
#include "project/project.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dedava {

class DedavaDocument {
 public:
  // none: no package location. held: the lock is ours. heldElsewhere: another
  // document or process holds it. failed: the lock file could not be used.
  enum class PresenceLock { none, held, heldElsewhere, failed };

  explicit DedavaDocument(Project project) : project_(std::move(project)) {}
  DedavaDocument(const DedavaDocument&) = delete;
  DedavaDocument& operator=(const DedavaDocument&) = delete;

  // The project record; read and replaced on the main thread only.
  const Project& project() const { return project_; }
  void apply(Project project) { project_ = std::move(project); }

  // The package folder; from any thread.
  std::optional<std::filesystem::path> currentFileURL() const;

  // Sets the package folder and moves the presence lock with it: the same
  // location again changes nothing; another location gives up the old lock
  // first, then takes the new one; none gives it up. A lock that cannot be
  // taken is logged and the document goes on without it (it is not tried
  // again until the location changes). Never fails.
  void setCurrentFileURL(const std::optional<std::filesystem::path>& url);

  PresenceLock presenceLock() const;
  // Why the lock is not held for the current location, when it could not be taken.
  std::optional<std::string> presenceLockFailure() const;
  // The open lock file's descriptor while held (tests tell one lock from another by it).
  std::optional<int> presenceLockDescriptor() const;

 private:
  Project project_;
  mutable std::mutex fileURLLock_;  // guards the fields below
  std::optional<std::filesystem::path> currentFileURL_;
  std::optional<DedavaGUIPresenceLock> presenceLock_;
  PresenceLock presenceState_ = PresenceLock::none;
  std::optional<std::string> presenceFailure_;
};

std::string_view label(DedavaDocument::PresenceLock state);

}  // namespace dedava
