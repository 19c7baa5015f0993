/*
 * Names the two model files the speech helper loads and installs them into one folder. Each entry
 * carries a repository, revision, file name, size and digest, and Bootstrap builds one
 * LLMModelBootstrap per entry, in the same order. ensureAvailable runs these in turn, shifts each
 * one's progress by the sizes of the files before it, and returns the two paths. Only after both
 * succeed, and only when the folder is the installer's own, are other visible entries deleted. The
 * models' order, decoder first, is relied on wherever index 0 or 1 is used.
 */
#include "transcription/nemotron_speech_models.h"

#include "foundation/core_log.h"
#include "foundation/volume_free_space.h"
#include "llmserving/llama_server_launch_config.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace dedava {

namespace {

// The release's commit and digests come with the release; until they are
// pinned here no download can match them.
constexpr const char* kSpeechRevision = "0000000000000000000000000000000000000000";
constexpr const char* kUnpinnedSHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kSpeechRepository = "AtomicChat/NVIDIA-Nemotron-3.5-Transcribe-30B-A4B-GGUF";

}  // namespace

const NemotronSpeechModels::PinnedModel& NemotronSpeechModels::decoder() {
  static const PinnedModel model{"Nemotron 3.5 Transcribe (AD-Q2_0_M)", kSpeechRepository, kSpeechRevision,
                                 "NVIDIA-Nemotron-3.5-Transcribe-30B-A4B-AD-Q2_0_M.gguf", 13'572'208'800,
                                 kUnpinnedSHA256};
  return model;
}

const NemotronSpeechModels::PinnedModel& NemotronSpeechModels::encoder() {
  static const PinnedModel model{"Nemotron 3.5 Transcribe audio encoder (F16)", kSpeechRepository, kSpeechRevision,
                                 "NVIDIA-Nemotron-3.5-Transcribe-30B-A4B-Encoder-F16.gguf", 1'670'410'080,
                                 kUnpinnedSHA256};
  return model;
}

std::vector<NemotronSpeechModels::PinnedModel> NemotronSpeechModels::all() { return {decoder(), encoder()}; }

fs::path NemotronSpeechModels::installDirectory() { return LlamaServerLaunchConfig::modelInstallDirectory() / "speech"; }

// Works from file sizes alone and reads no contents. With 3,572,208,800 bytes of the decoder in
// its partial file and the encoder in place, the result is 13,572,208,800 - 3,572,208,800 + 0 =
// 10,000,000,000.
std::int64_t NemotronSpeechModels::remainingBytes(const std::vector<PinnedModel>& models, const fs::path& folder) {
  std::int64_t remaining = 0;
  for (const auto& model : models) {
    fs::path file = folder / model.filename;
    // A missing file gives an empty optional, which never equals a number, so it falls through to
    // the partial file like a file of the wrong size.
    if (ResumableDownloader::fileSize(file) == model.expectedBytes) continue;
    auto partial = ResumableDownloader::fileSize(ResumableDownloader::partialURL(file)).value_or(0);
    // The clamp keeps a partial file larger than the pinned size from lowering the other model's
    // share of the sum.
    remaining += std::max<std::int64_t>(model.expectedBytes - partial, 0);
  }
  return remaining;
}

NemotronSpeechModels::Bootstrap::Bootstrap(fs::path installDirectory, bool ownsFolder,
                                           const ResumableDownloader& downloader, std::vector<PinnedModel> models,
                                           const FreeDiskBytes& freeDiskBytes, const std::string& host)
    : installDirectory_(std::move(installDirectory)), models_(std::move(models)), ownsFolder_(ownsFolder) {
  // pins() and ensureAvailable() index 0 and 1 without checking, so the count is settled here,
  // before any file installer is built.
  if (models_.size() != 2) throw std::invalid_argument("The speech-model installer takes exactly two models.");
  for (const auto& model : models_) {
    // files_[i] installs models_[i]; ensureAvailable() pairs names and sizes with installers by
    // this shared index.
    files_.push_back(std::make_unique<LLMModelBootstrap>(model, installDirectory_, downloader, freeDiskBytes, host));
  }
}

const std::shared_ptr<NemotronSpeechModels::Bootstrap>& NemotronSpeechModels::Bootstrap::shared() {
  // Built on the first call and kept for the life of the process; C++ makes this initialization
  // happen once even when threads race to it.
  static const auto installer = std::make_shared<Bootstrap>(NemotronSpeechModels::installDirectory(), true, ResumableDownloader{}, all(),
                                                            &VolumeFreeSpace::bytes);
  return installer;
}

std::shared_ptr<NemotronSpeechModels::Bootstrap> NemotronSpeechModels::Bootstrap::overFolder(const fs::path& folder) {
  // Each call makes a separate installer. The false is what makes ensureAvailable() skip the
  // clean-up.
  return std::make_shared<Bootstrap>(folder, false, ResumableDownloader{}, all(), &VolumeFreeSpace::bytes);
}

std::int64_t NemotronSpeechModels::Bootstrap::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& model : models_) total += model.expectedBytes;
  return total;
}

std::int64_t NemotronSpeechModels::Bootstrap::remainingBytes() const {
  return NemotronSpeechModels::remainingBytes(models_, installDirectory_);
}

std::vector<LLMModelBootstrap::UnpinnedFile> NemotronSpeechModels::Bootstrap::unpinnedMissingFiles() const {
  std::vector<LLMModelBootstrap::UnpinnedFile> missing;
  for (const auto& file : files_) {
    if (auto unpinned = file->unpinnedMissing()) missing.push_back(*unpinned);
  }
  return missing;
}

NemotronSpeechModels::Pins NemotronSpeechModels::Bootstrap::pins() const {
  // Repository and revision are taken from the decoder alone; the encoder adds just its digest.
  return {models_[0].repo, models_[0].revision, models_[0].sha256, models_[1].sha256};
}

NemotronSpeechModels::Installed NemotronSpeechModels::Bootstrap::ensureAvailable(const ProgressCallback& progress,
                                                                                  const TaskContext& task) {
  const std::int64_t total = totalBytes();
  std::int64_t done = 0;
  std::vector<fs::path> installed;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const auto& name = models_[i].displayName;
    installed.push_back(files_[i]->ensureAvailable(
        [&](const LLMModelBootstrap::Progress& p) {
          // While the encoder downloads, done is 13,572,208,800, so 1,000,000,000 bytes of it are
          // reported as 14,572,208,800 of 15,242,618,880.
          if (progress) progress({done + p.completedBytes, total, name, p.retrying});
        },
        task.stopToken));
    // Advances by the pinned size, not by the bytes reported, so a file that needed no download
    // still moves the total on.
    done += models_[i].expectedBytes;
  }
  // The closing report names no file and comes before the clean-up.
  if (progress) progress({total, total, std::nullopt, std::nullopt});
  // A failed install throws out of the loop above, so old files are deleted only once their
  // replacements are in place.
  if (ownsFolder_) removeUnpinnedFiles();
  return {installed[0], installed[1]};
}

// Older model files go once both pinned files are in place; hidden entries
// and the pinned files' download companions stay.
void NemotronSpeechModels::Bootstrap::removeUnpinnedFiles() const {
  std::vector<std::string> keep;
  for (const auto& model : models_) {
    keep.insert(keep.end(), {model.filename, model.filename + ".partial", model.filename + ".lock"});
  }
  auto listing = HeldFolder::listed(installDirectory_);
  // Clean-up is optional: a folder that cannot be listed leaves the finished install valid.
  if (!listing) return;
  for (const std::string& name : listing->names) {
    if (name.starts_with('.') || std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::string removal;
    try {
      listing->folder.remove(name);
    } catch (const DurableFileError& error) {
      // The reason is kept for the log and the loop goes on, so one entry that cannot be removed
      // neither blocks the others nor fails the install.
      removal = error.reason();
    }
    if (!removal.empty()) {
      CoreLog::info("NemotronSpeechModels: could not remove " + CoreLog::escaped(name) + ": " + removal);
    } else {
      CoreLog::info("NemotronSpeechModels: removed " + CoreLog::escaped(name) + ", not a pinned speech model");
    }
  }
}

}  // namespace dedava
