// The package folder operations of DedavaProjectPackage: the presence test,
// the package's JSON encoding and the test hook of the guarded save.
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

#include <functional>
#include <mutex>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::mutex presenceHookMutex;
std::function<void(const fs::path&)>& presenceHook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

}  // namespace

bool DedavaProjectPackage::folderIsPresent(const fs::path& folder) noexcept {
  return packageFolderIsPresent(folder);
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
  if (hook) hook(packageURL);
}

}  // namespace dedava
