#include "remotellm/reader_tokenizer.h"

#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/volume_free_space.h"
#include "llmserving/llama_server_launch_config.h"
#include "remotellm/openrouter_error.h"

#include <algorithm>

namespace dedava {

namespace fs = std::filesystem;

std::unique_ptr<LLMPackBootstrap> ReaderTokenizer::bootstrap(const std::optional<fs::path>& installDirectory,
                                                             std::string_view host) {
  ResumableDownloader downloader;
  downloader.retryPolicy = {.maxAttempts = 8, .baseDelay = 1, .maxDelay = 120};
  downloader.requestTimeout = 60;
  return std::make_unique<LLMPackBootstrap>(
      LLMPackBootstrap::PinnedPack::productionTokenizer(),
      installDirectory ? *installDirectory : LlamaServerLaunchConfig::modelInstallDirectory(), std::move(downloader),
      [](const fs::path& path) { return VolumeFreeSpace::bytes(path); }, std::string(host));
}

void ReaderTokenizer::verify(const fs::path& directory, const LLMPackBootstrap::PinnedPack& pack) {
  const std::string folder = directory.string();
  for (const auto& file : pack.files) {
    const fs::path location = directory / file.filename;
    // A folder or a FIFO in the file's place, an unreadable file and an
    // absent one are all "missing": the user's remedy is the same. The file
    // may be a link, since its bytes are pinned; no more than one byte past
    // its pinned size is read.
    const auto pinnedBytes = static_cast<std::size_t>(std::max<std::int64_t>(file.expectedBytes, 0));
    std::optional<std::string> bytes = DurableFile::readIfReadable(
        location, {.limit = pinnedBytes + 1, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head});
    if (!bytes) {
      throw OpenRouterError::counterUnavailable("the tokenizer file " + file.filename + " is missing from " + folder +
                                                ". Relaunch the app to download it again");
    }
    // The size is compared first, so a short or grown file is never hashed.
    if (static_cast<std::int64_t>(bytes->size()) != file.expectedBytes ||
        hexString(Sha256::of(*bytes)) != file.sha256) {
      throw OpenRouterError::counterUnavailable("the tokenizer file " + location.string() +
                                                " doesn't match its pinned SHA-256. Move " + folder +
                                                " to the Trash and relaunch the app to download it again");
    }
  }
}

}  // namespace dedava
