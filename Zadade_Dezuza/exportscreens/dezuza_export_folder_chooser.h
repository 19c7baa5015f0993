// The export folder of every export screen: which folder a screen starts
// with (a configured folder as it is; else the remembered one when it is
// still a folder this user may write into), and asking the user for one in
// a folder panel. The remembered folder is the path under
// "dezuza.lastExportFolderPath" in the settings store; the chooser only reads
// it, and the screens store a folder when they choose or export into one.
//
// Main thread only; the panel is modal and blocks until it closes.
#pragma once

#include "runtime/settings_store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaExportFolderChooser {
 public:
  static constexpr std::string_view lastFolderKey = "dezuza.lastExportFolderPath";
  static constexpr std::string_view prompt = "Choose Export Folder";

  // What seeding asks of the file system; tests answer for folders they
  // can't make (a read-only folder, when the tests run as root).
  struct FileSystem {
    std::function<bool(const std::filesystem::path&)> isDirectory;  // stat: something there, and a folder
    std::function<bool(const std::filesystem::path&)> isWritable;   // access(W_OK)
    static FileSystem real();
  };

  // The folder panel: Qt's directory dialog in the program, a fake in tests.
  class Panel {
   public:
    virtual ~Panel() = default;
    // Shows the panel over the active window (opening in `directory`, or
    // where it likes without one) and returns the chosen folder, none when
    // the user cancels.
    virtual std::optional<std::filesystem::path> chooseDirectory(const std::optional<std::filesystem::path>& directory,
                                                                 const std::string& prompt,
                                                                 const std::optional<std::string>& message) = 0;
  };

  DezuzaExportFolderChooser(std::shared_ptr<Panel> panel, SettingsStore& settings,
                            FileSystem fileSystem = FileSystem::real());

  // The folder a screen starts with: `configured` unchanged when given; else
  // the plain path `lastPath` when it names a folder that can be written
  // into; else none (an empty path, nothing there, a file, a read-only folder).
  static std::optional<std::filesystem::path> seededDestination(const std::optional<std::filesystem::path>& configured,
                                                                const std::string& lastPath,
                                                                const FileSystem& fileSystem = FileSystem::real());
  std::optional<std::filesystem::path> seededDestination(const std::optional<std::filesystem::path>& configured) const;

  // The remembered path; "" when none is stored or the settings can't be read.
  std::string lastPath() const;
  // Stores the folder's path as the remembered one. A write the settings
  // file refuses holds the folder until the program quits, is logged as a
  // folder not remembered and told to the person (DezuzaSettingWrites); the
  // export itself is not affected.
  void rememberFolder(const std::filesystem::path& folder) const;
  static void rememberFolder(SettingsStore& settings, const std::filesystem::path& folder);

  // Asks for a folder: the panel opens at `startingAt` as given, else at the
  // remembered folder when it passes the seeding checks. Writes nothing.
  std::optional<std::filesystem::path> chooseFolder(const std::optional<std::filesystem::path>& startingAt,
                                                    const std::string& prompt,
                                                    const std::optional<std::string>& message) const;

  // chooseFolder without a start folder, in the shape of the session model's
  // folder-chooser neighbour (DezuzaModel::ChooseExportFolder).
  using Neighbour = std::function<std::optional<std::filesystem::path>(const std::string& prompt,
                                                                       const std::optional<std::string>& message)>;
  Neighbour neighbour() const;

 private:
  std::shared_ptr<Panel> panel_;
  SettingsStore* settings_;
  FileSystem fileSystem_;
};

}  // namespace dedava::dezuza
