/*
 * Picks the folder an export screen opens with and keeps the last one used in the settings store.
 * Every read of the remembered path goes through the same checks before it is offered, while a
 * configured or explicitly given folder passes untested. Choosing only asks the panel; a caller
 * that wants the result remembered must call rememberFolder itself.
 */
#include "exportscreens/dezuza_export_folder_chooser.h"

#include "foundation/core_log.h"
#include "look/dezuza_setting_writes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace dedava::dezuza {

namespace fs = std::filesystem;

DezuzaExportFolderChooser::FileSystem DezuzaExportFolderChooser::FileSystem::real() {
  return {
      [](const fs::path& path) {
        struct stat info {};
        // stat follows links, so a link to a folder counts as a folder; a failed stat counts as no
        // folder.
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      },
      [](const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; },
  };
}

// The store is kept as a plain pointer, so it must outlive this chooser and its copies, including
// the one inside neighbour().
DezuzaExportFolderChooser::DezuzaExportFolderChooser(std::shared_ptr<Panel> panel, SettingsStore& settings,
                                                     FileSystem fileSystem)
    : panel_(std::move(panel)), settings_(&settings), fileSystem_(std::move(fileSystem)) {}

std::optional<fs::path> DezuzaExportFolderChooser::seededDestination(const std::optional<fs::path>& configured,
                                                                     const std::string& lastPath,
                                                                     const FileSystem& fileSystem) {
  if (configured) return configured;
  if (lastPath.empty()) return std::nullopt;
  const fs::path path(lastPath);
  // Tested before writability because a writable plain file would pass the second check alone.
  if (!fileSystem.isDirectory(path)) return std::nullopt;
  if (!fileSystem.isWritable(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> DezuzaExportFolderChooser::seededDestination(const std::optional<fs::path>& configured) const {
  return seededDestination(configured, lastPath(), fileSystem_);
}

std::string DezuzaExportFolderChooser::lastPath() const {
  return settings_->string(std::string(lastFolderKey)).value_or("");
}

void DezuzaExportFolderChooser::rememberFolder(const fs::path& folder) const { rememberFolder(*settings_, folder); }

void DezuzaExportFolderChooser::rememberFolder(SettingsStore& settings, const fs::path& folder) {
  try {
    settings.setString(std::string(lastFolderKey), folder.string(), SettingsStore::Refusal::holdForTheRun);
  } catch (const SettingsStoreError& error) {
    CoreLog::error(std::string("The export folder could not be remembered: ") + error.what());
    DezuzaSettingWrites::tell(error);
    return;
  } catch (const std::exception& error) {
    CoreLog::error(std::string("The export folder could not be remembered: ") + error.what());
    return;
  }
  // Reached only when the write threw nothing; both handlers above return first.
  DezuzaSettingWrites::saved(settings);
}

std::optional<fs::path> DezuzaExportFolderChooser::chooseFolder(const std::optional<fs::path>& startingAt,
                                                                const std::string& prompt,
                                                                const std::optional<std::string>& message) const {
  // Without a panel the caller gets the same answer as after a cancel.
  if (!panel_) return std::nullopt;
  const auto directory = startingAt ? startingAt : seededDestination(std::nullopt, lastPath(), fileSystem_);
  return panel_->chooseDirectory(directory, prompt, message);
}

DezuzaExportFolderChooser::Neighbour DezuzaExportFolderChooser::neighbour() const {
  // Captures a copy, so the function may outlive this chooser; the remembered path is read again
  // at each call.
  return [chooser = *this](const std::string& prompt, const std::optional<std::string>& message) {
    return chooser.chooseFolder(std::nullopt, prompt, message);
  };
}

}  // namespace dedava::dezuza
