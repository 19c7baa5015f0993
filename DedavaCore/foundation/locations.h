// Per-user folders (XDG base directories) and private temporary files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dedava {

struct Locations {
  // The one folder name the application uses under every base folder.
  static constexpr std::string_view applicationFolder = "zareve-veduri";

  // $XDG_DATA_HOME or ~/.local/share: what the application keeps for good.
  static std::filesystem::path applicationSupport();
  // $XDG_CACHE_HOME or ~/.cache: what can be made again.
  static std::filesystem::path caches();
  // The application's own folders under those bases and the settings base:
  // applicationSupport()/zareve-veduri, caches()/zareve-veduri, config()/zareve-veduri.
  static std::filesystem::path applicationData();
  static std::filesystem::path applicationCaches();
  static std::filesystem::path applicationConfig();
  // Where set-up keeps what it fetches, among it what the program runs (the
  // tokenizer modules): $ZAREVE_CACHE_DIR when it is an absolute path, else
  // applicationCaches(). scripts/setup.sh takes the same folder.
  static std::filesystem::path setUpCache();
  // $XDG_STATE_HOME/zareve-veduri or ~/.local/state/zareve-veduri.
  static std::filesystem::path applicationState();
  // applicationState()/logs.
  static std::filesystem::path logs();
  // $XDG_CONFIG_HOME or ~/.config: settings.
  static std::filesystem::path config();
  // A folder only this user can enter, under $TMPDIR or /tmp; created 0700.
  static std::filesystem::path privateTemporary();
  // Where privateTemporary() is, without making it.
  static std::filesystem::path privateTemporaryFolder();
  static std::filesystem::path home();
};

// The path with a leading "~" (this user's home folder) or "~name" (that
// user's home folder, from the user database) expanded; any other path, and
// one naming a user who does not exist, comes back unchanged.
std::filesystem::path expandingTildeInPath(std::string_view path);

// Creates the folder (and parents, reached as HeldFolder::reach reaches a
// folder) and makes sure it belongs to this user, is no symbolic link and has
// mode 0700. Throws std::filesystem::filesystem_error.
void makePrivateDirectory(const std::filesystem::path& folder);

// Creates a new empty file with mode 0600 that did not exist before
// (O_EXCL, no symbolic links followed, in the folder HeldFolder::reach
// reaches) and returns its path.
std::filesystem::path createPrivateFile(const std::filesystem::path& folder, std::string_view prefix,
                                        std::string_view suffix);

}  // namespace dedava
