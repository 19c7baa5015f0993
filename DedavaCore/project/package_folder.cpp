/*
 * Creates folders inside a project package without ever creating the package folder, and holds a
 * few small package helpers. Both paths are standardized and compared by components, then the
 * missing levels are made one at a time, with folderIsPresent telling a vanished package from
 * other failures. The presence hook is process-wide state guarded by one mutex.
 */
#include "project/package_folder.h"

#include "project/project_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::mutex presenceHookMutex;
std::function<void(const fs::path&)>& presenceHook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

}  // namespace

DedavaPackageMissingError::DedavaPackageMissingError(fs::path folderURL)
    : std::runtime_error("The session folder " + folderURL.string() +
                         " was moved or deleted, so nothing can be saved into it."),
      folderURL_(std::move(folderURL)) {}

fs::path standardizedPackagePath(const fs::path& path) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  fs::path normal = absolute.lexically_normal();
  // A trailing separator leaves an empty last component that would upset the component comparison:
  // "/a/b/" becomes "/a/b". The root has no relative path and stays "/".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

void createDirectoryInsidePackage(const fs::path& folder, const fs::path& packageURL) {
  fs::path package = standardizedPackagePath(packageURL);
  fs::path target = standardizedPackagePath(folder);
  auto packageEnd = std::distance(package.begin(), package.end());
  auto targetEnd = std::distance(target.begin(), target.end());
  // The length test comes first because std::equal would otherwise read past the end of a shorter
  // target. Whole components are compared, so "/a/Pack2/x" does not count as inside "/a/Pack".
  if (targetEnd < packageEnd || !std::equal(package.begin(), package.end(), target.begin())) {
    throw PackageFolderError(target.string() + " is not inside " + package.string() + ".");
  }
  if (!DedavaProjectPackage::folderIsPresent(package)) throw DedavaPackageMissingError(package);

  fs::path current = package;
  auto component = target.begin();
  std::advance(component, packageEnd);
  for (; component != target.end(); ++component) {
    current /= *component;
    // One level per call: a recursive create would bring back a package deleted after the check
    // above.
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    // Saved at once, since the stat in folderIsPresent can overwrite errno.
    int error = errno;
    // An existing folder is fine, also one another writer has just made; a plain file of that name
    // falls through to the error.
    if (error == EEXIST && DedavaProjectPackage::folderIsPresent(current)) continue;
    if (error == ENOENT && !DedavaProjectPackage::folderIsPresent(package)) throw DedavaPackageMissingError(package);
    throw fs::filesystem_error("cannot create folder", current, std::error_code(error, std::generic_category()));
  }
}

bool DedavaProjectPackage::folderIsPresent(const fs::path& folder) noexcept {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DedavaProjectPackage::encode(const Json& value) { return dumpJsonPretty(value) + "\n"; }

void DedavaProjectPackage::setPresenceCheckHookForTesting(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(presenceHookMutex);
  presenceHook() = std::move(hook);
}

void DedavaProjectPackage::afterPresenceCheck(const fs::path& packageURL) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(presenceHookMutex);
    hook = presenceHook();
  }
  // Called on a copy after the mutex is released, so a hook may itself replace the hook without
  // deadlocking.
  if (hook) hook(packageURL);
}

}  // namespace dedava
