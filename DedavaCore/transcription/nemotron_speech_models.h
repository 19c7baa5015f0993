// The speech models the helper program loads, the progress of installing
// them, and the folder where child services keep their logs and pid files.
// Only the values and the installer interface the speech client needs;
// installing the models is done by the model downloads.
#pragma once

#include "foundation/cancellation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

struct ServiceLogLocation {
  ServiceLogLocation() = delete;
  // The user's log folder of this application; created private (0700) by
  // whoever writes into it first.
  static std::filesystem::path directory();
};

}  // namespace dedava
