// zareve-veduri: until the window exists the program answers --version with
// its build stamp and runs developer commands on the core:
//
//   zareve-veduri detect-speech <recording>   speech ranges, as analysis finds them
#include "foundation/format.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/media_file.h"
#include "runtime/build_identity.h"
#include "transcript/speech_detection.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

void print(const std::string& text, std::FILE* stream = stdout) { std::fwrite(text.data(), 1, text.size(), stream); }

// Prints the detector, its settings and the speech ranges of one recording.
int detectSpeech(const char* recording) {
  try {
    auto media = dedava::MediaFile::inspect(recording);
    auto detected = dedava::SileroSpeechDetector::detect(media);
    std::string text = "detector: " + detected.detector + "\n";
    text += "segmentation: " + detected.segmentation + "\n";
    text += "audio: " + dedava::formatFixed(detected.audioDuration, 3) + " s\n";
    for (const auto& range : detected.ranges) {
      text += "speech: " + dedava::formatFixed(range.start, 3) + " - " + dedava::formatFixed(range.end, 3) + " s\n";
    }
    print(text);
    return 0;
  } catch (const std::exception& error) {
    print(std::string("zareve-veduri: ") + error.what() + "\n", stderr);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print(dedava::BuildIdentity::current().summary() + "\n");
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "detect-speech") {
    // Start-up: what writers killed mid-write left in the caches goes first.
    dedava::EphemeralStoreHygiene::reapAbandonedWrites();
    return detectSpeech(argv[2]);
  }
  print("Zareve Veduri: the window is not built yet.\n"
        "Usage: zareve-veduri --version\n"
        "       zareve-veduri detect-speech <recording>\n",
        stderr);
  return 2;
}
