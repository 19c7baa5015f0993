/*
 * Installs a model made of several files so that its folder appears only when complete. Files are
 * gathered in a staging folder next to the final one, each by a single-file installer that resumes
 * and checks it, and one rename then puts the folder in place. An earlier damaged install is first
 * emptied into staging, so its good files are not fetched again. Presence is judged by size
 * throughout; damagedFiles is the slower test that reads the bytes, and removeDamaged prepares
 * their replacement.
 */
#include "modelinstall/pinned_model.h"

#include "foundation/held_folder.h"

#include "llmserving/gguf_file_digest.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/model_bytes.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace dedava {

namespace {

bool hasSize(const fs::path& file, std::int64_t bytes) { return ResumableDownloader::fileSize(file) == bytes; }

}  // namespace

// Extra entries in the folder are ignored, and one file that is absent or of another size makes
// the whole pack count as not installed.
bool LLMPackBootstrap::PinnedPack::isInstalled(const fs::path& folder) const {
  return std::all_of(files.begin(), files.end(),
                     [&](const auto& file) { return hasSize(folder / file.filename, file.expectedBytes); });
}

// Lists files to be fetched again, in pack order. Unlike isInstalled it reads every pinned file in
// full, so it takes time in proportion to the pack's size.
std::vector<LLMModelBootstrap::PinnedModel> LLMPackBootstrap::PinnedPack::damagedFiles(
    const fs::path& folder, const std::stop_token& stopToken) const {
  std::vector<LLMModelBootstrap::PinnedModel> damaged;
  for (const auto& file : files) {
    std::string path = fs::absolute(folder / file.filename).string();
    if (file.isPlaceholder()) {
      // No digest tells such a file's bytes from the download's, and no
      // download put it there (a file put there by hand): only a missing one
      // is wrong.
      std::error_code error;
      // The error overload keeps a failed lookup from throwing; it answers false, so such a file
      // is listed as well.
      if (!fs::exists(path, error)) damaged.push_back(file);
      continue;
    }
    auto digest = ModelBytes::offPool([&] {
      return GGUFFileDigest::sha256Hex(path, GGUFFileDigest::applicationByteLimit, std::nullopt, std::nullopt,
                                       stopToken);
    });
    // A file for which no digest could be had counts as damaged too. Digests are compared as text,
    // so a pin has to use the same letter case as sha256Hex returns.
    if (!digest || *digest != file.sha256) damaged.push_back(file);
  }
  return damaged;
}

LLMPackBootstrap::BootstrapError::BootstrapError(Kind kind, std::string path, const std::string& description)
    : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}

LLMPackBootstrap::BootstrapError LLMPackBootstrap::BootstrapError::incompleteInstall(std::string path) {
  // The text is put together before the path is moved into the error; the other way round it could
  // name an empty path.
  std::string description = "An incomplete copy of the AI model is in the way at " + path +
                            ". Move it to the Trash and retry; the download resumes where it left off.";
  return BootstrapError(Kind::incompleteInstall, std::move(path), description);
}

LLMPackBootstrap::BootstrapError LLMPackBootstrap::BootstrapError::unexpectedStagedFile(std::string path) {
  std::string description =
      "A file that isn't part of the AI model is in its download at " + path + ". Move it to the Trash and retry.";
  return BootstrapError(Kind::unexpectedStagedFile, std::move(path), description);
}

LLMPackBootstrap::LLMPackBootstrap(PinnedPack pack, std::optional<fs::path> installDirectory,
                                   ResumableDownloader downloader, FreeDiskBytes freeDiskBytes, std::string host)
    : pack_(std::move(pack)),
      installDirectory_(installDirectory ? std::move(*installDirectory)
                                         : LlamaServerLaunchConfig::modelInstallDirectory()),
      downloader_(std::move(downloader)),
      freeDiskBytes_(std::move(freeDiskBytes)),
      host_(std::move(host)) {}

fs::path LLMPackBootstrap::destinationURL() const { return installDirectory_ / pack_.directoryName; }

// Lies in the install folder beside the final one, so that the last step can be a plain rename.
// For a directory name "x" it is ".partial-x"; the name must stay the same between runs, or
// earlier partial files are not found.
fs::path LLMPackBootstrap::stagingURL() const { return installDirectory_ / (".partial-" + pack_.directoryName); }

std::optional<fs::path> LLMPackBootstrap::installedModelURL() const {
  if (pack_.isInstalled(destinationURL())) return destinationURL();
  return std::nullopt;
}

// Files complete in the old folder count as done although they are not staged yet, since
// reclaimDamagedInstall moves them over. With three files of 100 bytes, one staged, one with a
// partial of 30 and one absent, the sum is 0 + 70 + 100 = 170.
std::int64_t LLMPackBootstrap::remainingBytes() const {
  if (installedModelURL()) return 0;
  std::int64_t remaining = 0;
  for (const auto& file : pack_.files) {
    fs::path staged = stagingURL() / file.filename;
    if (hasSize(staged, file.expectedBytes) || hasSize(destinationURL() / file.filename, file.expectedBytes)) continue;
    auto partial = ResumableDownloader::fileSize(ResumableDownloader::partialURL(staged)).value_or(0);
    remaining += std::max<std::int64_t>(file.expectedBytes - partial, 0);
  }
  return remaining;
}

std::vector<LLMModelBootstrap::UnpinnedFile> LLMPackBootstrap::unpinnedMissingFiles() const {
  std::vector<LLMModelBootstrap::UnpinnedFile> missing;
  if (installedModelURL()) return missing;
  for (const auto& file : pack_.files) {
    // Staging has to be looked at as well: a hand-placed file may have been moved there by an
    // earlier run that did not finish, and asking for it again would be wrong.
    if (!file.isPlaceholder() || hasSize(stagingURL() / file.filename, file.expectedBytes)) continue;
    if (auto unpinned = LLMModelBootstrap::unpinnedMissing(file, destinationURL())) missing.push_back(*unpinned);
  }
  return missing;
}

// Deleting a file makes the size test fail, so the next ensureAvailable fetches it again and takes
// the remaining files over through staging. Without that, a damaged file of the right size would
// go on counting as installed.
void LLMPackBootstrap::removeDamaged(const std::vector<LLMModelBootstrap::PinnedModel>& files) {
  for (const auto& file : files) {
    if (file.isPlaceholder()) continue;  // its bytes are never judged (damagedFiles)
    try {
      const HeldFolder folder = HeldFolder::reach(destinationURL());
      // A file that was already gone is no failure; only one that is still there after the attempt
      // is.
      if (!folder.removeFile(file.filename) && folder.status(file.filename)) {
        throw fs::filesystem_error("could not delete a damaged model file", destinationURL() / file.filename,
                                   std::error_code(errno, std::generic_category()));
      }
    } catch (const DurableFileError& error) {
      // No pack folder means there is nothing to delete. Other errors in reaching it are passed
      // on.
      if (error.errorNumber() != ENOENT) throw;
    }
  }
}

fs::path LLMPackBootstrap::ensureAvailable(const LLMModelBootstrap::ProgressCallback& progress,
                                           const std::stop_token& stopToken) {
  auto present = [&]() -> std::optional<fs::path> {
    auto installed = installedModelURL();
    std::int64_t total = pack_.expectedBytes();
    if (installed && progress) progress({total, total, false, std::nullopt});
    return installed;
  };
  return inFlight_.ensure(present, [this, progress](const std::stop_token& token) { return runDownload(progress, token); },
                          stopToken);
}

// Staging must exist before the old install is reclaimed, because files are moved into it, and the
// old folder must be gone before the rename at the end. A failure in between leaves staged files
// where the next run finds them.
fs::path LLMPackBootstrap::runDownload(const LLMModelBootstrap::ProgressCallback& progress,
                                       const std::stop_token& stopToken) {
  // Every file a person still has to put in place, named at once; a file
  // put there by hand is taken.
  if (auto unpinned = unpinnedMissingFiles(); !unpinned.empty()) {
    // Thrown before any folder is made, so a refusal leaves the disk as it was.
    throw LLMModelBootstrap::UnpinnedError(pack_.displayName, pack_.repo, std::move(unpinned));
  }
  HeldFolder::reach(stagingURL(), HeldFolder::Missing::create);
  reclaimDamagedInstall();
  LLMModelBootstrap::checkFreeSpace(remainingBytes(), freeDiskBytes_, installDirectory_);
  const std::int64_t total = pack_.expectedBytes();
  std::int64_t base = 0;
  for (const auto& file : pack_.files) {
    // Staging serves as this installer's install folder, so its partial file is the very one
    // remainingBytes counts, and a file already staged at full size is reported as present.
    LLMModelBootstrap installer(file, stagingURL(), downloader_, freeDiskBytes_, host_);
    installer.ensureAvailable(
        [&](const LLMModelBootstrap::Progress& p) {
          // Turns progress within one file into progress of the pack: with files of 100 and 50
          // bytes, 20 bytes into the second are reported as 120.
          if (progress) progress({base + p.completedBytes, total, p.verifying, p.retrying});
        },
        stopToken);
    // Added after the file is complete, whether it was fetched or already there, so the sum does
    // not fall back between files.
    base += file.expectedBytes;
  }
  // Must come before the rename, which would carry the lock files into the finished folder.
  removeStaleLocks();
  // Both in the install folder, as the writer reaches it.
  const HeldFolder install = HeldFolder::reach(installDirectory_);
  // The final name appears in one step with all files beneath it, so nobody sees a half-filled
  // folder under it.
  install.rename(stagingURL().filename(), destinationURL().filename().string());
  if (progress) progress({total, total, false, std::nullopt});
  return destinationURL();
}

// A pack folder that is not a complete install: its complete files move to
// the staging folder, then the folder goes, unless it holds a visible entry
// that is not a pack file.
void LLMPackBootstrap::reclaimDamagedInstall() {
  const fs::path folder = destinationURL();
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // something in the way of the rename.
  if (!fs::exists(fs::symlink_status(folder, error))) return;
  const HeldFolder installed = HeldFolder::reach(folder);
  const HeldFolder staging = HeldFolder::reach(stagingURL());
  for (const auto& file : pack_.files) {
    // Complete files move before the check for foreign entries, so even when that check throws
    // they are kept in staging for the retry. A file complete in both places stays behind and goes
    // with the folder.
    if (hasSize(folder / file.filename, file.expectedBytes) && !hasSize(stagingURL() / file.filename, file.expectedBytes)) {
      // Whatever staging holds under this name has the wrong size and makes room for the complete
      // copy.
      staging.removeFile(file.filename);
      installed.renameInto(file.filename, staging, file.filename);
    }
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Hidden entries do not block the removal. Pack files of the wrong size do not either, as they
    // count as known in the next test.
    if (name.starts_with('.')) continue;
    bool known = std::any_of(pack_.files.begin(), pack_.files.end(), [&](const auto& f) { return f.filename == name; });
    if (!known) throw BootstrapError::incompleteInstall(folder.string());
  }
  HeldFolder::reach(installDirectory_).remove(folder.filename().string());
}

// Once every file is complete: lock files left by ended downloads go; any
// other stray visible entry stops the install.
void LLMPackBootstrap::removeStaleLocks() {
  for (const auto& entry : fs::directory_iterator(stagingURL())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.')) continue;
    bool known = false, lock = false;
    for (const auto& file : pack_.files) {
      known = known || file.filename == name;
      // The lock's name is the file's with ".lock" added: beside a pack file "a.gguf",
      // "a.gguf.lock" is deleted, while "notes.txt" matches nothing and stops the install before
      // the rename.
      lock = lock || file.filename + ".lock" == name;
    }
    if (known) continue;
    if (!lock) throw BootstrapError::unexpectedStagedFile(entry.path().string());
    HeldFolder::reach(stagingURL()).removeFile(name);
  }
}

}  // namespace dedava
