/*
 * Brings one pinned model file into an install folder, or explains why it can't. ensureAvailable
 * first looks for a file of the expected size and otherwise starts runDownload, which refuses
 * placeholder pins, prepares the folder, checks the disk and hands address, size and digest to the
 * downloader. Size and partial file on disk are the state that decides what is left to do, so an
 * interrupted install carries on from there. The static checks for pins and free space serve the
 * pack installer as well.
 */
#include "modelinstall/pinned_model.h"

#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "llmserving/llama_server_launch_config.h"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace dedava {

// Trailing slashes of the host are cut so that exactly one stands before the repo, however many
// were given. The parts are joined as they stand, without escaping.
std::string LLMModelBootstrap::PinnedModel::downloadURL(std::string_view host) const {
  std::string base(host);
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + repo + "/resolve/" + revision + "/" + filename;
}

bool LLMModelBootstrap::PinnedModel::isPlaceholder() const {
  auto zeros = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of('0') == std::string::npos;
  };
  // One such field is enough: without a real revision there is nothing definite to fetch, and
  // without a real digest nothing to check it against. The lambda tests for empty text because
  // find_first_not_of returns npos there too.
  return zeros(revision) || zeros(sha256);
}

namespace {

using UnpinnedFile = LLMModelBootstrap::UnpinnedFile;

// The size named in the text is the one installedModelURL compares with, so following the advice
// exactly makes the file count as installed. Without a display name the file name stands in.
std::string oneFileRefusal(const LLMModelBootstrap::PinnedModel& model, const fs::path& folder,
                           const std::string& setUp) {
  return "This build carries no pin for " + (model.displayName.empty() ? model.filename : model.displayName) + " (" +
         model.repo + ", " + model.filename +
         "): its revision or digest is a placeholder, so no download could be checked and none was started. To "
         "install it by hand, put the file " +
         model.filename + " (" + formatInteger(model.expectedBytes) + " bytes) into " + folder.string() +
         "; the installer takes a file of exactly that size." + (setUp.empty() ? "" : " " + setUp);
}

std::string packRefusal(const std::string& displayName, const std::string& repo,
                        const std::vector<UnpinnedFile>& files) {
  // A single file gets the wording for one file, with that file's own name in place of the pack's.
  if (files.size() == 1) return oneFileRefusal(files.front().model, files.front().folder, files.front().setUp);
  std::string named;
  for (const auto& file : files) {
    named += (named.empty() ? "" : ", ") + file.model.filename + " (" + formatInteger(file.model.expectedBytes) +
             " bytes)";
  }
  // Folder and set-up hint come from the first file and are stated for all, so the files passed in
  // should share them. The empty checks are there because front() on an empty vector is undefined.
  const std::string folder = files.empty() ? std::string() : files.front().folder.string();
  const std::string setUp = files.empty() ? std::string() : files.front().setUp;
  return "This build carries no pin for " + displayName + " (" + repo +
         "): its revision or digests are placeholders, so no download could be checked and none was started. To "
         "install it by hand, put these " +
         std::to_string(files.size()) + " files into " + folder + ": " + named +
         "; the installer takes each file of exactly its size." + (setUp.empty() ? "" : " " + setUp);
}

}  // namespace

LLMModelBootstrap::UnpinnedError::UnpinnedError(const PinnedModel& model, const fs::path& folder,
                                                const std::string& setUp)
    : std::runtime_error(oneFileRefusal(model, folder, setUp)), files_{{model, folder, setUp}} {}

// The message is built from files in the base class, which is initialised before the member takes
// the vector over.
LLMModelBootstrap::UnpinnedError::UnpinnedError(const std::string& displayName, const std::string& repo,
                                                std::vector<UnpinnedFile> files)
    : std::runtime_error(packRefusal(displayName, repo, files)), files_(std::move(files)) {}

// Looks at the pin alone and not at the disk, so it belongs where a download is about to start;
// unpinnedMissing is the form that lets a file already in place pass.
void LLMModelBootstrap::refuseUnpinned(const PinnedModel& model, const fs::path& folder, const std::string& setUp) {
  if (model.isPlaceholder()) throw UnpinnedError(model, folder, setUp);
}

std::optional<LLMModelBootstrap::UnpinnedFile> LLMModelBootstrap::unpinnedMissing(const PinnedModel& model,
                                                                                  const fs::path& folder,
                                                                                  const std::string& setUp) {
  // fileSize gives an optional, and an empty one never equals a number, so a missing file and one
  // of the wrong size are treated alike.
  if (!model.isPlaceholder() || ResumableDownloader::fileSize(folder / model.filename) == model.expectedBytes) {
    return std::nullopt;
  }
  return UnpinnedFile{model, folder, setUp};
}

// The text shows decimal gigabytes (bytes / 1e9), while the exact byte counts stay available in
// the members. Here too the path is read for the message before it is moved.
LLMModelBootstrap::BootstrapError::BootstrapError(std::int64_t needed, std::int64_t free, std::string volumePath)
    : std::runtime_error("Not enough free disk space to download the AI model: " +
                         formatFixed(static_cast<double>(needed) / 1e9, 1) + " GB needed, " +
                         formatFixed(static_cast<double>(free) / 1e9, 1) + " GB free on " + volumePath +
                         ". Free up space and retry \u2014 the download resumes where it left off."),
      neededBytes_(needed),
      freeBytes_(free),
      volumePath_(std::move(volumePath)) {}

LLMModelBootstrap::BootstrapError LLMModelBootstrap::BootstrapError::insufficientDisk(std::int64_t neededBytes,
                                                                                      std::int64_t freeBytes,
                                                                                      std::string volumePath) {
  return BootstrapError(neededBytes, freeBytes, std::move(volumePath));
}

// The margin is added on top of what is still to come, and the error reports that sum as needed.
// Exactly enough space passes. When no callback is set or it gives no answer, the check lets the
// download go ahead.
void LLMModelBootstrap::checkFreeSpace(std::int64_t remainingBytes, const FreeDiskBytes& freeDiskBytes,
                                       const fs::path& folder) {
  std::int64_t needed = remainingBytes + diskMargin;
  auto free = freeDiskBytes ? freeDiskBytes(folder) : std::nullopt;
  if (free && *free < needed) throw BootstrapError::insufficientDisk(needed, *free, folder.string());
}

// Without a folder of its own the installer uses the one the server's launch configuration names.
// Nothing is created or read from disk here.
LLMModelBootstrap::LLMModelBootstrap(PinnedModel model, std::optional<fs::path> installDirectory,
                                     ResumableDownloader downloader, FreeDiskBytes freeDiskBytes, std::string host)
    : model_(std::move(model)),
      installDirectory_(installDirectory ? std::move(*installDirectory)
                                         : LlamaServerLaunchConfig::modelInstallDirectory()),
      downloader_(std::move(downloader)),
      freeDiskBytes_(std::move(freeDiskBytes)),
      host_(std::move(host)) {}

fs::path LLMModelBootstrap::destinationURL() const { return installDirectory_ / model_.filename; }

// Goes by size alone and reads no content, so it is cheap enough to ask often, and it accepts a
// file put there by hand.
std::optional<fs::path> LLMModelBootstrap::installedModelURL() const {
  auto destination = destinationURL();
  if (ResumableDownloader::fileSize(destination) == model_.expectedBytes) return destination;
  return std::nullopt;
}

std::int64_t LLMModelBootstrap::remainingBytes() const {
  if (installedModelURL()) return 0;
  auto partial = ResumableDownloader::fileSize(ResumableDownloader::partialURL(destinationURL())).value_or(0);
  // With 1000 bytes expected and 400 in the partial file, 600 remain. A partial file longer than
  // expected gives 0 rather than a negative number, which would lower the space asked for.
  return std::max<std::int64_t>(model_.expectedBytes - partial, 0);
}

std::optional<LLMModelBootstrap::UnpinnedFile> LLMModelBootstrap::unpinnedMissing() const {
  return unpinnedMissing(model_, installDirectory_);
}

fs::path LLMModelBootstrap::ensureAvailable(const ProgressCallback& progress, const std::stop_token& stopToken) {
  auto present = [&]() -> std::optional<fs::path> {
    auto installed = installedModelURL();
    // A model already in place still reports once, as complete, so a caller waiting on progress
    // sees an end.
    if (installed && progress) progress({model_.expectedBytes, model_.expectedBytes, false, std::nullopt});
    return installed;
  };
  // The job keeps its own copy of the callback and obeys the token handed to it, not this
  // caller's, which goes to ensure separately.
  return inFlight_.ensure(present, [this, progress](const std::stop_token& token) { return runDownload(progress, token); },
                          stopToken);
}

// The order matters: a placeholder pin is refused before a folder appears, and the folder exists
// before its free space is asked for. Only what the partial file lacks counts towards that space.
fs::path LLMModelBootstrap::runDownload(const ProgressCallback& progress, const std::stop_token& stopToken) {
  refuseUnpinned(model_, installDirectory_);
  HeldFolder::reach(installDirectory_, HeldFolder::Missing::create);
  checkFreeSpace(remainingBytes(), freeDiskBytes_, installDirectory_);
  const std::int64_t total = model_.expectedBytes;
  auto forward = [&](const ResumableDownloader::Progress& p) {
    if (!progress) return;
    // Once the byte count has reached the total but the downloader has not returned, the digest
    // check is what remains. A retry report is excluded, as it may carry a full count without
    // being at that stage.
    bool verifying = !p.retrying && p.completedBytes >= total;
    progress({p.completedBytes, total, verifying, p.retrying});
  };
  downloader_.download(model_.downloadURL(host_), destinationURL(), total, model_.sha256, forward, stopToken);
  // Clears the verifying flag of the last report: for 1000 bytes the sequence ends with 1000
  // verifying, then 1000 done.
  if (progress) progress({total, total, false, std::nullopt});
  return destinationURL();
}

}  // namespace dedava
