// The speech models the helper program loads (the speech decoder and its
// audio encoder, both GGUF), pinned like every model file, and their
// installer: one file installer per model, run one after the other, with
// their progress merged over both files.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/service_log_location.h"
#include "modelinstall/pinned_model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct NemotronSpeechModels {
  NemotronSpeechModels() = delete;

  // The installed model files.
  struct Installed {
    std::filesystem::path decoder;  // the decoder GGUF
    std::filesystem::path encoder;  // the audio-encoder GGUF
    bool operator==(const Installed&) const = default;
  };

  // The pinned values of the model files that name them in the transcriber's
  // decode configuration: the decoder's repository and revision and the
  // SHA-256 digests (lower-case hex) of both files.
  struct Pins {
    std::string decoderRepository;
    std::string revision;
    std::string decoderSHA256;
    std::string encoderSHA256;
    bool operator==(const Pins&) const = default;
  };

  // Installation progress; bytes are counted across the files in order.
  struct Progress {
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::optional<std::string> currentFile;
    std::optional<std::string> retrying;  // why a download is being retried
    bool operator==(const Progress&) const = default;
  };

  using PinnedModel = LLMModelBootstrap::PinnedModel;
  static const PinnedModel& decoder();
  static const PinnedModel& encoder();
  // The decoder, then the encoder.
  static std::vector<PinnedModel> all();
  // The sum of both pinned sizes: 15,242,618,880.
  static constexpr std::int64_t totalBytes = 15'242'618'880;
  // The application's model folder with "speech" appended; creates nothing.
  static std::filesystem::path installDirectory();
  // The bytes still to fetch: a file in place with its pinned size counts
  // nothing, any other its pinned size less its partial file, never below 0.
  static std::int64_t remainingBytes(const std::vector<PinnedModel>& models, const std::filesystem::path& folder);

  class Bootstrap;
};

// The installer of the pinned speech model files, asked before every
// transcription; the real one comes with the model downloads, tests pass
// their own pins and files.
class NemotronSpeechModelInstalling {
 public:
  using ProgressCallback = std::function<void(const NemotronSpeechModels::Progress&)>;
  virtual ~NemotronSpeechModelInstalling() = default;
  virtual NemotronSpeechModels::Pins pins() const = 0;
  // Installs what is missing and returns the files; throws the download's or the disk's error.
  virtual NemotronSpeechModels::Installed ensureAvailable(const ProgressCallback& progress, const TaskContext& task) = 0;
};

}  // namespace dedava

namespace dedava {

// Installs the two pinned speech models into a folder. When the folder is
// its own, a complete install also deletes every other visible entry in it
// (older model files), logging each.
class NemotronSpeechModels::Bootstrap final : public NemotronSpeechModelInstalling {
 public:
  // Exactly two models, the decoder first; any other count throws std::invalid_argument.
  Bootstrap(std::filesystem::path installDirectory, bool ownsFolder, const ResumableDownloader& downloader,
            std::vector<PinnedModel> models, const FreeDiskBytes& freeDiskBytes,
            const std::string& host = std::string(PinnedModel::huggingFace));

  // The process's installer over installDirectory(), which it owns.
  static const std::shared_ptr<Bootstrap>& shared();
  // An installer over a folder named in the launch settings: never deletes anything there.
  static std::shared_ptr<Bootstrap> overFolder(const std::filesystem::path& folder);

  const std::filesystem::path& installDirectory() const { return installDirectory_; }
  const std::vector<PinnedModel>& models() const { return models_; }
  std::int64_t totalBytes() const;
  std::int64_t remainingBytes() const;
  // The files still missing that this build carries no pin for, decoder
  // first, each to be put into installDirectory() by hand.
  std::vector<LLMModelBootstrap::UnpinnedFile> unpinnedMissingFiles() const;

  Pins pins() const override;
  // Installs the decoder, then the encoder; the first failure ends it.
  Installed ensureAvailable(const ProgressCallback& progress, const TaskContext& task) override;

 private:
  void removeUnpinnedFiles() const;

  std::filesystem::path installDirectory_;
  std::vector<PinnedModel> models_;
  bool ownsFolder_;
  std::vector<std::unique_ptr<LLMModelBootstrap>> files_;
};

}  // namespace dedava
