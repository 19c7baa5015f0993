// Where the speech kit's model files lie (the voice-activity weights, the
// diarizer's networks), each set in a folder of its own under one root, and
// the kit's model-hub switch: once the installer has put every pinned file in
// place it sets the kit offline, and the kit then loads only what is on disk.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

namespace dedava {

struct SpeechKitModels {
  SpeechKitModels() = delete;

  // The application's data folder, Locations::applicationData(); creates
  // nothing. scripts/setup.sh installs the voice-activity weights in its
  // folder voiceActivityFolderName, where the speaker-model installer puts
  // them too and the speech detector loads them.
  static std::filesystem::path defaultModelRoot();

  // The folder under the root that holds the voice-activity weights.
  static constexpr const char* voiceActivityFolderName = "silero-vad";

  // Puts the kit's model files in place before a model is loaded from them
  // (the speaker-model installer's ensureAvailable): returns once they are
  // there, or throws why they are not.
  using Install = std::function<void(const std::stop_token&)>;

  // The folder under the root where the diarizer's networks are looked for,
  // and their files. Each network is optional: without its file the
  // diarizer runs the classical model that stands in for it.
  static constexpr const char* speakerNetworkFolderName = "speaker-networks";
  static constexpr const char* activityNetworkFileName = "speaker-activity.gguf";
  static constexpr const char* silenceEmbeddingFileName = "silence-embedding.bin";
  static constexpr const char* embeddingNetworkFileName = "speaker-embedding.gguf";

  static void setHubOffline(bool offline);
  static bool isHubOffline();
};

}  // namespace dedava
