#include "appmodel/app_services.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/locations.h"
#include "foundation/service_log_location.h"
#include "media/source_audio.h"
#include "transcription/nemotron_speech_server.h"

#include <optional>

namespace dedava {

AppServices::ReferenceTranscript AppServices::loadReferenceTranscript(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  const std::optional<std::string> bytes = DurableFile::readIfReadable(*file);
  if (!bytes) {
    std::error_code error;
    const bool exists = std::filesystem::exists(*file, error);
    const std::string reason = exists ? "The file could not be read." : "The file does not exist.";
    return {std::nullopt, "Reference transcript could not be loaded from " + file->string() + ": " + reason};
  }
  auto lines = SpeakerTranscriptAligner::parseColonDelimitedLines(*bytes);
  if (lines.empty()) {
    return {std::nullopt, "Reference transcript at " + file->string() +
                              " contains no `Name: text` lines; the speaker pass runs without it."};
  }
  return {std::move(lines), std::nullopt};
}

void AppServices::removeOrphansOfDeadRuns() {
  try {
    NemotronSpeechServer::reapOrphans(ServiceLogLocation::directory());
    SourceAudio::removeOrphanedArtifacts(Locations::privateTemporary());
  } catch (const std::exception& error) {
    CoreLog::info(std::string("AppServices.removeOrphansOfDeadRuns: ") + error.what());
  }
}

}  // namespace dedava
