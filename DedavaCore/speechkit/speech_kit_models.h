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

  static void setHubOffline(bool offline);
  static bool isHubOffline();
};

}  // namespace dedava
