/*
 * Finds which pinned model files are missing under the root folder and downloads them. Everything
 * starts from pending(), which compares the sizes on disk with the pins; the installed check, the
 * remaining bytes, the list of unpinned files and the download itself all build on it.
 * ensureAvailable passes that check and the download to the shared slot, and afterwards switches
 * the kit's hub offline. Nothing is remembered between calls, so a file removed later counts as
 * missing again at the next call.
 */
#include "speakers/speaker_model_bootstrap.h"

#include "foundation/cancellation.h"
#include "foundation/held_folder.h"
#include "modelinstall/pinned_model.h"
#include "speechkit/silero_voice_activity.h"
#include "speechkit/speech_kit_models.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace dedava {

namespace {

// The release's commits and digests come with the release; until they are
// pinned here no download can match them.
constexpr const char* kUnpinnedRevision = "0000000000000000000000000000000000000000";
constexpr const char* kUnpinnedSHA256 = "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

// Built on first use and kept for the life of the process, so the returned reference stays valid.
const SpeakerModelBootstrap::PinnedRepo& SpeakerModelBootstrap::PinnedRepo::vad() {
  static const PinnedRepo repo{"dedava/silero-vad",
                               kUnpinnedRevision,
                               SpeechKitModels::voiceActivityFolderName,
                               {{std::string(SileroVoiceActivityDetector::modelFileName), 1'289'603, kUnpinnedSHA256}},
                               "the Silero voice-activity model",
                               "scripts/setup.sh --silero installs it there."};
  return repo;
}

const std::vector<SpeakerModelBootstrap::PinnedRepo>& SpeakerModelBootstrap::PinnedRepo::production() {
  static const std::vector<PinnedRepo> repos{vad()};
  return repos;
}

SpeakerModelBootstrap::SpeakerModelBootstrap(std::optional<fs::path> rootDirectory, ResumableDownloader downloader,
                                             std::vector<PinnedRepo> repos, std::string host)
    : rootDirectory_(rootDirectory ? std::move(*rootDirectory) : SpeechKitModels::defaultModelRoot()),
      repos_(std::move(repos)),
      downloader_(std::move(downloader)),
      host_(std::move(host)) {}

// One instance for the process, so that its callers meet in the same download slot; separate
// instances would each have their own.
SpeakerModelBootstrap& SpeakerModelBootstrap::shared() {
  static SpeakerModelBootstrap installer(std::nullopt, ResumableDownloader{}, PinnedRepo::production(),
                                         std::string(LLMModelBootstrap::PinnedModel::huggingFace));
  return installer;
}

void SpeakerModelBootstrap::ensureSharedAvailable(const std::stop_token& stopToken) {
  shared().ensureAvailable({}, stopToken);
}

std::int64_t SpeakerModelBootstrap::total(const std::vector<PinnedRepo>& repos) {
  std::int64_t sum = 0;
  for (const auto& repo : repos) {
    for (const auto& file : repo.files) sum += file.size;
  }
  return sum;
}

std::int64_t SpeakerModelBootstrap::productionTotalBytes() {
  static const std::int64_t bytes = total(PinnedRepo::production());
  return bytes;
}

fs::path SpeakerModelBootstrap::destination(const PinnedRepo& repo, const PinnedFile& file) const {
  return rootDirectory_ / repo.folderName / fs::path(file.path);
}

// The pairs point into repos_, which no method changes after construction, so they hold as long as
// this object does. A file without a readable size compares unequal to its pin and counts as
// missing, as does one of the wrong size.
SpeakerModelBootstrap::Pending SpeakerModelBootstrap::pending() const {
  Pending missing;
  for (const auto& repo : repos_) {
    for (const auto& file : repo.files) {
      if (ResumableDownloader::fileSize(destination(repo, file)) != file.size) missing.emplace_back(&repo, &file);
    }
  }
  return missing;
}

bool SpeakerModelBootstrap::isInstalled() const { return pending().empty(); }

std::int64_t SpeakerModelBootstrap::remainingBytes() const {
  std::int64_t remaining = 0;
  for (const auto& [repo, file] : pending()) {
    auto partial = ResumableDownloader::fileSize(ResumableDownloader::partialURL(destination(*repo, *file)));
    // Counts what a partial download already holds: 1,000,000 of 1,289,603 bytes leaves 289,603. A
    // partial larger than the pin counts as 0, since a negative rest would lower the sum for the
    // other files.
    remaining += std::max<std::int64_t>(file->size - partial.value_or(0), 0);
  }
  return remaining;
}

namespace {

// Carries the display name for the refusal and the unpinned list; download builds its own record
// without one, for the address alone.
LLMModelBootstrap::PinnedModel pinnedModel(const SpeakerModelBootstrap::PinnedRepo& repo,
                                           const SpeakerModelBootstrap::PinnedFile& file) {
  return {repo.displayName, repo.repo, repo.revision, file.path, file.size, file.sha256};
}

}  // namespace

std::vector<LLMModelBootstrap::UnpinnedFile> SpeakerModelBootstrap::unpinnedMissingFiles() const {
  std::vector<LLMModelBootstrap::UnpinnedFile> missing;
  for (const auto& [repo, file] : pending()) {
    LLMModelBootstrap::PinnedModel pinned = pinnedModel(*repo, *file);
    // Files with a real pin are left out, as ensureAvailable can fetch them.
    if (!pinned.isPlaceholder()) continue;
    // Named in the folder that takes it.
    const fs::path target = destination(*repo, *file);
    // The folder is given separately, so only the last part of the path stays: "a/b.bin" becomes
    // "b.bin", with "a" at the end of the folder.
    pinned.filename = target.filename().string();
    missing.push_back({std::move(pinned), target.parent_path(), repo->setUp});
  }
  return missing;
}

void SpeakerModelBootstrap::ensureAvailable(const ProgressCallback& progress, const std::stop_token& stopToken) {
  // An engaged value means there is nothing to download.
  auto present = [this]() -> std::optional<std::monostate> {
    if (isInstalled()) return std::monostate{};
    return std::nullopt;
  };
  // The download listens to the token the slot hands it, not to this caller's, because other
  // callers may be waiting for the same download. The progress callback is captured by copy.
  inFlight_.ensure(present, [this, progress](const std::stop_token& token) { return download(progress, token); },
                   stopToken);
  // Reached only when ensure returns normally; if it throws, the hub setting stays as it was.
  SpeechKitModels::setHubOffline(true);
}

std::monostate SpeakerModelBootstrap::download(const ProgressCallback& progress, const std::stop_token& stopToken) {
  auto report = [&](Progress p) {
    if (progress) progress(p);
  };
  const Pending missing = pending();
  // A pass of its own before any transfer, so that a refusal of the last file comes before time is
  // spent on the first.
  for (const auto& [repo, file] : missing) {
    LLMModelBootstrap::refuseUnpinned(pinnedModel(*repo, *file), destination(*repo, *file).parent_path(),
                                      repo->setUp);
  }
  const std::int64_t total = totalBytes();
  // Starts at the bytes of the files already in place. With a total of 100 and files of 30 and 20
  // missing, the reports begin at 50, reach 80 after the first and end at 100.
  std::int64_t completed = total;
  for (const auto& [repo, file] : missing) completed -= file->size;
  report({completed, total, std::nullopt});
  for (const auto& [repo, file] : missing) {
    // Stops between files; within a file the downloader has the same token.
    if (stopToken.stop_requested()) throw CancelledError();
    fs::path target = destination(*repo, *file);
    // The target's folder is created first, as a fresh root has none of the repository folders.
    HeldFolder::reach(target.parent_path(), HeldFolder::Missing::create);
    LLMModelBootstrap::PinnedModel pinned{"", repo->repo, repo->revision, file->path, file->size, file->sha256};
    std::string url = pinned.downloadURL(host_);
    downloader_.download(url, target, file->size, file->sha256,
                         [&](const ResumableDownloader::Progress& p) {
                           // The downloader counts from the start of the current file, so the
                           // bytes of the finished ones are added.
                           report({completed + p.completedBytes, total, p.retrying});
                         },
                         stopToken);
    completed += file->size;
    report({completed, total, std::nullopt});
  }
  return {};
}

}  // namespace dedava
