#include "developer_commands.h"

#include "foundation/format.h"
#include "inspection_commands.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/media_file.h"
#include "reference_naming_command.h"
#include "runtime/build_identity.h"
#include "speakers/speaker_model_bootstrap.h"
#include "transcript/speech_detection.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

void print(const std::string& text, std::FILE* stream = stdout) { std::fwrite(text.data(), 1, text.size(), stream); }

// The detector, its settings and the speech ranges of one recording.
std::string detectSpeechReport(const char* recording) {
  auto media = dedava::MediaFile::inspect(recording);
  auto detected = dedava::SileroSpeechDetector::detect(media, &dedava::SpeakerModelBootstrap::ensureSharedAvailable);
  std::string text = "detector: " + detected.detector + "\n";
  text += "segmentation: " + detected.segmentation + "\n";
  text += "audio: " + dedava::formatFixed(detected.audioDuration, 3) + " s\n";
  for (const auto& range : detected.ranges) {
    text += "speech: " + dedava::formatFixed(range.start, 3) + " - " + dedava::formatFixed(range.end, 3) + " s\n";
  }
  return text;
}

// Runs a developer command that builds a report; failures go to standard error.
template <typename Report>
int printReport(Report&& report) {
  try {
    print(report());
    return 0;
  } catch (const std::exception& error) {
    print(std::string("zareve-veduri: ") + error.what() + "\n", stderr);
    return 1;
  }
}

}  // namespace

namespace dedava {

const std::string_view developerCommandUsage =
    "       zareve-veduri --version\n"
    "       zareve-veduri detect-speech <recording>\n"
    "       zareve-veduri governor-probe\n"
    "       zareve-veduri package-inspect <package>\n"
    "       zareve-veduri reference-naming <transcript.json> <reference.txt>\n";

std::optional<int> runDeveloperCommand(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print(dedava::BuildIdentity::current().summary() + "\n");
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "detect-speech") {
    // Start-up: what writers killed mid-write left in the caches goes first.
    dedava::EphemeralStoreHygiene::reapAbandonedWrites();
    return printReport([&] { return detectSpeechReport(argv[2]); });
  }
  if (argc == 2 && std::string_view(argv[1]) == "governor-probe") return printReport(dedava::governorProbeReport);
  if (argc == 3 && std::string_view(argv[1]) == "package-inspect") {
    return printReport([&] { return dedava::packageInspectReport(argv[2]); });
  }
  if (argc == 4 && std::string_view(argv[1]) == "reference-naming") {
    return printReport([&] { return dedava::referenceNamingReport(argv[2], argv[3]); });
  }
  return std::nullopt;
}

}  // namespace dedava
