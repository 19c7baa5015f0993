// The integrity check of the local model pack: started once per launch right
// after the services are resolved, hashed off the main thread, and awaited by
// whoever asks (the language-model lease before it uses the local server, the
// window before a run). Its one answer holds for the rest of the process, a
// repair included: the next launch checks again.
#include "appmodel/app_model.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/volume_free_space.h"
#include "llmserving/llama_server_launcher.h"

namespace dedava {

namespace {

using PinnedFiles = std::vector<LLMModelBootstrap::PinnedModel>;

// A path as a file URL compares: normalized, without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path) {
  std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::shared_ptr<LLMPackBootstrap> productionPackOwner() {
  ResumableDownloader downloader;
  downloader.retryPolicy = {.maxAttempts = 8, .baseDelay = 1.0, .maxDelay = 120.0};
  downloader.requestTimeout = 60.0;
  return std::make_shared<LLMPackBootstrap>(
      LLMPackBootstrap::PinnedPack::production(), std::nullopt, std::move(downloader),
      [](const std::filesystem::path& path) { return VolumeFreeSpace::bytes(path); },
      std::string(LLMModelBootstrap::PinnedModel::huggingFace));
}

// Runs on the background executor. Never fails: a file that cannot be read
// is listed as damaged by the pack itself, and an error that stops the check
// leaves the pack not checked.
Task<ReaderPackCheckOutcome> damagedPackFiles(std::shared_ptr<LLMPackBootstrap> owner) {
  const TaskContext& context = co_await currentContext();
  ReaderPackCheckOutcome outcome;
  try {
    outcome.damaged = owner->pack().damagedFiles(owner->destinationURL(), context.stopToken);
  } catch (const std::exception& error) {
    CoreLog::error(std::string("AppModel.startReaderPackCheck: the check of ") + owner->destinationURL().string() +
                   " stopped: " + error.what());
    outcome.notChecked = error.what();
  }
  co_return outcome;
}

}  // namespace

std::optional<ReaderPackDamage> ReaderPackDamage::of(const ReaderPackCheckOutcome& outcome) {
  if (outcome.notChecked) return ReaderPackDamage{{}, 0, outcome.notChecked};
  if (outcome.damaged.empty()) return std::nullopt;
  ReaderPackDamage damage;
  for (const auto& file : outcome.damaged) {
    damage.fileNames.push_back(file.filename);
    damage.bytes += file.expectedBytes;
  }
  return damage;
}

std::string ReaderPackDamage::message() const {
  if (notChecked) {
    return "The AI model could not be checked (" + *notChecked +
           "), so it is not used. Repair reopens the app to check it again. Nothing was transcribed or generated.";
  }
  const bool single = fileNames.size() == 1;
  const std::string subject = single ? "file " + fileNames.front() + " is" : "files " + joined(fileNames, ", ") + " are";
  const std::string pronoun = single ? "it" : "them";
  return "The AI model's " + subject + " damaged: the contents no longer match the download. Repair deletes " +
         pronoun + " and reopens the app to download " + pronoun + " again (" + formatFileSize(bytes) +
         "). Nothing was transcribed or generated.";
}

std::string ReaderPackDamage::leaseRefusal() const {
  if (notChecked) {
    return "The AI model could not be checked (" + *notChecked +
           "), so nothing was read. Go back to the Library and open this session again to check it again.";
  }
  return "The AI model is damaged (" + joined(fileNames, ", ") +
         "), so nothing was read. Go back to the Library and open this session again to repair it.";
}

void AppModel::startReaderPackCheck() {
  if (readerPackCheck_) return;
  std::shared_ptr<LLMPackBootstrap> owner = launchConfig_.readerPackOverride;
  if (!owner) {
    const auto& launcher = services_.llamaServerLauncher;
    if (isMockMode_ || llmBackend_ == LLMBackend::openRouter || !launcher) return;
    owner = productionPackOwner();
    // The local server serves another model.
    if (standardized(launcher->modelURL()) != standardized(owner->destinationURL())) return;
  }
  auto job = spawn(background_, main_, damagedPackFiles(owner));
  readerPackCheck_ = ReaderPackCheck{std::move(owner), std::move(job)};
}

Task<std::optional<ReaderPackDamage>> AppModel::readerPackDamage() {
  if (!readerPackCheck_) co_return std::nullopt;
  const Job<ReaderPackCheckOutcome> check = readerPackCheck_->damaged;
  const ReaderPackCheckOutcome outcome = co_await check.wait();
  co_return ReaderPackDamage::of(outcome);
}

Task<void> AppModel::removeDamagedReaderPackFiles() {
  if (!readerPackCheck_) co_return;
  const Job<ReaderPackCheckOutcome> check = readerPackCheck_->damaged;
  std::shared_ptr<LLMPackBootstrap> owner = readerPackCheck_->pack;
  PinnedFiles damaged = (co_await check.wait()).damaged;
  auto remove = [owner, damaged](const TaskContext&) { owner->removeDamaged(damaged); };
  co_await runInBackground(background_, std::move(remove));
}

}  // namespace dedava
