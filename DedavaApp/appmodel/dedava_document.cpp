/*
 * Ties a package's GUI presence lock to the location the document holds. A change of location goes
 * through setCurrentFileURL, which replaces the path, the lock, its state and its failure text in
 * one critical section. The getters take the same mutex and return copies, so another thread sees
 * them before or after a change, never halfway.
 */
#include "appmodel/dedava_document.h"

#include "foundation/core_log.h"
#include "foundation/file_url.h"

namespace dedava {

std::optional<std::filesystem::path> DedavaDocument::currentFileURL() const {
  std::lock_guard lock(fileURLLock_);
  return currentFileURL_;
}

void DedavaDocument::setCurrentFileURL(const std::optional<std::filesystem::path>& url) {
  std::lock_guard lock(fileURLLock_);
  if (url == currentFileURL_) return;
  // Stored before the lock is tried, so a refused lock still leaves the new location in place.
  currentFileURL_ = url;
  presenceLock_.reset();  // unlocks and closes the old lock file at once
  presenceState_ = PresenceLock::none;
  presenceFailure_.reset();
  if (!url) return;
  try {
    presenceLock_.emplace(DedavaGUIPresenceLock::acquire(*url));
    presenceState_ = PresenceLock::held;
  } catch (const DedavaPackageWriteLockError& error) {
    // Only contention means another holder; other kinds of lock error count as failed, like the
    // general exceptions below.
    presenceState_ = error.kind() == DedavaPackageWriteLockError::Kind::contended ? PresenceLock::heldElsewhere
                                                                                   : PresenceLock::failed;
    presenceFailure_ = error.errorDescription();
  } catch (const std::exception& error) {
    presenceState_ = PresenceLock::failed;
    presenceFailure_ = error.what();
  }
  if (presenceFailure_) {
    CoreLog::info("Could not take the GUI presence lock for " + CoreLog::escaped(lastPathComponent(*url)) +
                  "; continuing without it: " + *presenceFailure_);
  }
}

DedavaDocument::PresenceLock DedavaDocument::presenceLock() const {
  std::lock_guard lock(fileURLLock_);
  return presenceState_;
}

std::optional<std::string> DedavaDocument::presenceLockFailure() const {
  std::lock_guard lock(fileURLLock_);
  return presenceFailure_;
}

// The number is good only while this lock is held: a later change of location closes the file
// behind it.
std::optional<int> DedavaDocument::presenceLockDescriptor() const {
  std::lock_guard lock(fileURLLock_);
  if (!presenceLock_) return std::nullopt;
  return presenceLock_->fd();
}

std::string_view label(DedavaDocument::PresenceLock state) {
  switch (state) {
    case DedavaDocument::PresenceLock::none: return "none";
    case DedavaDocument::PresenceLock::held: return "held";
    case DedavaDocument::PresenceLock::heldElsewhere: return "heldElsewhere";
    case DedavaDocument::PresenceLock::failed: return "failed";
  }
  return "none";
}

}  // namespace dedava
