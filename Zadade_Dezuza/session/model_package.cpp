// A new session's folder in the library and its project package: the
// recordings that go on (later copies of picked content dropped), the
// session's name and the package's file name, the first write under the
// package's write lock, and attaching the project to the application model.
#include "session/model.h"

#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/unicode_text.h"
#include "media/media_cache.h"
#include "project/project_package.h"
#include "rendering/export_support.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t packageStemMaxBytes = 180;

// Whether the later file holds the content of the earlier one: the same
// file, or byte for byte the same. A comparison that fails proves nothing.
bool holdsSameContent(const fs::path& earlier, const fs::path& later, const std::stop_token& stop) {
  std::error_code error;
  if (fs::equivalent(earlier, later, error) && !error) return true;
  try {
    return MediaContentHash::sameBytes(earlier, later, stop);
  } catch (...) {
    return false;
  }
}

// Removes a session folder that did not come to be; a failure to remove it is
// left as it is.
void removeSessionFolder(const fs::path& folder) {
  try {
    // From the library, which a person may keep behind a link.
    HeldFolder::open(folder.parent_path()).remove(folder.filename().string());
  } catch (const DurableFileError&) {
  }
}

}  // namespace

std::vector<fs::path> DezuzaModel::distinctRecordings(const std::vector<fs::path>& urls, const std::stop_token& stop) {
  // The files kept so far, by their quick hash (size, first and last MiB).
  std::map<std::string, std::vector<fs::path>> keptByQuickHash;
  std::vector<fs::path> kept;
  for (const fs::path& url : urls) {
    std::string quickHash;
    try {
      quickHash = MediaContentHash::compute(url, MediaContentHash::quickWindowBytes);
    } catch (...) {
      kept.push_back(url);
      continue;
    }
    std::vector<fs::path>& alike = keptByQuickHash[quickHash];
    const bool repeats = std::any_of(alike.begin(), alike.end(),
                                     [&](const fs::path& earlier) { return holdsSameContent(earlier, url, stop); });
    if (repeats) continue;
    alike.push_back(url);
    kept.push_back(url);
  }
  return kept;
}

std::string DezuzaModel::projectName(const std::vector<fs::path>& urls) {
  std::string base = urls.front().stem().string();
  if (base.find(' ') == std::string::npos && base.find('_') != std::string::npos) {
    std::string spaced;
    std::size_t at = 0;
    while (at <= base.size()) {
      const std::size_t end = std::min(base.find('_', at), base.size());
      if (end > at) spaced += (spaced.empty() ? "" : " ") + base.substr(at, end - at);
      at = end + 1;
    }
    base = std::move(spaced);
  }
  if (urls.size() > 1) base += " + " + formatInteger(static_cast<std::int64_t>(urls.size() - 1)) + " more";
  return base;
}

std::optional<std::string> DezuzaModel::projectName(const std::vector<fs::path>& picked,
                                                    const std::vector<fs::path>& kept) {
  if (kept.empty()) return std::nullopt;
  auto standardized = [](const std::vector<fs::path>& urls) {
    std::set<fs::path> set;
    for (const fs::path& url : urls) set.insert(url.lexically_normal());
    return set;
  };
  if (standardized(picked) == standardized(kept)) return std::nullopt;
  return projectName(kept);
}

std::string DezuzaModel::packageStem(std::string_view name) {
  // The name may come from the launch settings: nothing in it may lead out
  // of the session folder or hide in it.
  std::u32string scalars = unicode_text::scalars(name);
  for (char32_t& scalar : scalars) {
    if (scalar == U'/' || scalar < 0x20 || (scalar >= 0x7f && scalar <= 0x9f)) scalar = U'_';
  }
  std::string stem = DezuzaExportSupport::boundedStemBase(unicode_text::utf8(scalars), packageStemMaxBytes);
  stem.erase(0, stem.find_first_not_of('.'));
  return stem.empty() ? "Session" : stem;
}

Task<void> DezuzaModel::createProjectAndAttach(std::shared_ptr<DezuzaFlow> runFlow, std::string name) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  co_await awaitPriorFlowDrain(runFlow);
  if (weak.expired()) throw CancelledError();

  const fs::path sessionFolder = configuration_.projectsRoot / makeSessionFolderID().text();
  // In the library, which a person may keep behind a link (made when
  // missing); the session's folder itself never through one.
  HeldFolder::open(configuration_.projectsRoot, HeldFolder::Missing::create)
      .below(sessionFolder.filename(), HeldFolder::Missing::create);
  const fs::path packageURL =
      sessionFolder / (packageStem(name) + "." + std::string(DedavaProjectPackage::pathExtension));
  std::shared_ptr<SharedPackageWriteLock> lock;
  try {
    DedavaPackageWriteLock::ensurePackageDirectory(packageURL);
    lock = std::make_shared<SharedPackageWriteLock>(SharedPackageWriteLock::join(packageURL));
  } catch (...) {
    removeSessionFolder(sessionFolder);
    throw;
  }

  Project project = appModel_->makeMultiSourceProject(name);
  auto write = [writer = appModel_->packageWriter, project, packageURL](const TaskContext&) {
    writer(project, packageURL, false, false);
  };
  std::exception_ptr failure;
  try {
    co_await runInBackground(appModel_->backgroundExecutor(), std::move(write));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || context.isCancelled() || weak.expired()) {
    removeSessionFolder(sessionFolder);
    lock.reset();
    if (failure) std::rethrow_exception(failure);
    throw CancelledError();
  }
  writeLock = std::move(lock);
  attach(std::move(project), packageURL, runFlow);
}

void DezuzaModel::attach(Project project, const fs::path& packageURL, const std::shared_ptr<DezuzaFlow>& runFlow) {
  const Uuid projectID = project.id;
  auto opened = std::make_shared<DedavaDocument>(std::move(project));
  opened->setCurrentFileURL(packageURL);
  appModel_->attach(opened, packageURL);
  document = std::move(opened);
  runFlow->projectID.set(projectID);
  runFlow->packageURL.set(packageURL);
  startRecordingRecheck(runFlow);
}

}  // namespace dedava::dezuza
