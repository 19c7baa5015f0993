// Where the speech kit's model files lie (the voice-activity weights, the
// diarizer's networks), each set in a folder of its own under one root, and
// the kit's model-hub switch: once the installer has put every pinned file in
// place it sets the kit offline, and the kit then loads only what is on disk.
#pragma once

#include <filesystem>

namespace dedava {

struct SpeechKitModels {
  SpeechKitModels() = delete;

  // Locations::applicationData()/"speechkit"/"Models"; creates nothing.
  static std::filesystem::path defaultModelRoot();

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
