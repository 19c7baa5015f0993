/*
 * Works out the user's folders and creates private folders and files in them. Each base folder
 * comes from an environment variable when that holds an absolute path, otherwise from a default
 * mostly built on home(), and the application's own folders are joined onto those bases. The
 * folder lookups only compute paths. Disk changes happen in makePrivateDirectory and
 * createPrivateFile, which first hold a folder by descriptor and then name entries relative to it,
 * so both act in the folder that was reached. Their failures leave as filesystem_error through
 * fail().
 */
#include "foundation/locations.h"

#include "foundation/held_folder.h"
#include "foundation/uuid.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value gives the fallback. The chosen folder need not exist.
fs::path environmentFolder(const char* variable, const fs::path& fallback) {
  const char* value = std::getenv(variable);
  // The base-directory rules ignore relative values.
  if (value != nullptr && value[0] == '/') return fs::path(value);
  return fallback;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Empty when the user is unknown, the lookup fails or the recorded home is not absolute.
std::optional<fs::path> homeOfUser(const std::string& name) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, hence the 16384 default.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach 1 MiB, where
    // another ERANGE ends the search as a failed lookup.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown name can come back with error 0 and a null result, so both are tested.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

}  // namespace

fs::path Locations::home() {
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') return fs::path(value);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return fs::path("/");
}

fs::path expandingTildeInPath(std::string_view path) {
  if (!path.starts_with('~')) return fs::path(path);
  const std::size_t slash = path.find('/');
  // For "~ana/x" the slash is at 4, so three characters from 1 give "ana". "~" and "~/x" give an
  // empty name, meaning the current user.
  const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
  const std::optional<fs::path> home = user.empty() ? std::optional<fs::path>(Locations::home()) : homeOfUser(user);
  if (!home) return fs::path(path);
  // Every slash after the name goes: joined with one left, the rest would replace the home folder.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  // "~//notes" leaves "notes". For "~/" nothing but slashes is found, so min() caps npos at the
  // length and the result is the home folder itself.
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('/')));
  return rest.empty() ? *home : *home / rest;
}

fs::path Locations::applicationSupport() { return environmentFolder("XDG_DATA_HOME", home() / ".local" / "share"); }

fs::path Locations::caches() { return environmentFolder("XDG_CACHE_HOME", home() / ".cache"); }

fs::path Locations::config() { return environmentFolder("XDG_CONFIG_HOME", home() / ".config"); }

fs::path Locations::applicationData() { return applicationSupport() / applicationFolder; }

fs::path Locations::applicationCaches() { return caches() / applicationFolder; }

fs::path Locations::applicationConfig() { return config() / applicationFolder; }

// The variable names the complete folder: applicationFolder is not added to it, unlike the XDG
// bases.
fs::path Locations::setUpCache() { return environmentFolder("ZAREVE_CACHE_DIR", applicationCaches()); }

fs::path Locations::applicationState() {
  return environmentFolder("XDG_STATE_HOME", home() / ".local" / "state") / applicationFolder;
}

fs::path Locations::logs() { return applicationState() / "logs"; }

fs::path Locations::privateTemporaryFolder() {
  fs::path base = environmentFolder("TMPDIR", fs::path("/tmp"));
  // The user id keeps users of a shared /tmp apart: user 1000 gets /tmp/zareve-veduri-1000.
  return base / (std::string(applicationFolder) + "-" + std::to_string(getuid()));
}

fs::path Locations::privateTemporary() {
  fs::path folder = privateTemporaryFolder();
  // Runs on each call, so a folder left from earlier is checked again before its path is handed
  // out.
  makePrivateDirectory(folder);
  return folder;
}

namespace {

// The folder reached for a write, or the failure as this file's callers take it.
HeldFolder reached(const fs::path& folder, HeldFolder::Missing missing, const std::string& what) {
  try {
    return HeldFolder::reach(folder, missing);
  } catch (const DurableFileError& error) {
    // An error number of 0 means there is only a reason in words. It then joins the message, and
    // ELOOP stands in because code 0 would read as success.
    fail(what + (error.errorNumber() == 0 ? ": " + error.reason() : std::string()), error.path(),
         error.errorNumber() == 0 ? ELOOP : error.errorNumber());
  }
}

}  // namespace

void makePrivateDirectory(const fs::path& folder) {
  const fs::path name = folder.filename();
  const HeldFolder parent =
      reached(folder.has_parent_path() ? folder.parent_path() : fs::path("."), HeldFolder::Missing::create,
              "cannot create private folder");
  // An existing entry is accepted here and has to pass the checks below.
  if (::mkdirat(parent.descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("cannot create private folder", folder, errno);
  }
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW a link to a folder would pass as a folder.
  if (::fstatat(parent.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("cannot inspect private folder", folder, errno);
  }
  if (!S_ISDIR(info.st_mode)) fail("private folder is not a plain folder", folder, ENOTDIR);
  if (info.st_uid != getuid()) fail("private folder belongs to another user", folder, EPERM);
  // Comes after the type and owner checks, so a refused entry keeps its mode. An own folder found
  // with 0755 is narrowed to 0700.
  if ((info.st_mode & 0777) != 0700 && ::fchmodat(parent.descriptor(), name.c_str(), 0700, 0) != 0) {
    fail("cannot restrict private folder", folder, errno);
  }
}

fs::path createPrivateFile(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  const HeldFolder held = reached(folder, HeldFolder::Missing::fail, "cannot create private file");
  // Only a name already taken leads to another try with a new UUID; other errors end the call at
  // once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = std::string(prefix) + Uuid::random().text() + std::string(suffix);
    int fd = ::openat(held.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Only the path is returned, so the caller opens the file again to write it.
      close(fd);
      return folder / name;
    }
    if (errno != EEXIST) fail("cannot create private file", folder / name, errno);
  }
  fail("cannot create private file", folder, EEXIST);
}

}  // namespace dedava
