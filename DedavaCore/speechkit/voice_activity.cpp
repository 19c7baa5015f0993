/*
 * Picks the speech detector for the process: an explicit request for the energy detector comes
 * first, then Silero weights, then an error that names the expected path. The optional install
 * step runs before the lookup, so weights it puts in place are found in the same call.
 */
#include "speechkit/voice_activity.h"

#include "foundation/core_log.h"
#include "speechkit/energy_voice_activity.h"
#include "speechkit/silero_voice_activity.h"

#include <cstdlib>
#include <string_view>

namespace dedava {

VoiceActivityModelMissingError::VoiceActivityModelMissingError(const std::filesystem::path& expected)
    : std::runtime_error("Speech detection needs the Silero voice-activity model, and it isn't installed on this "
                         "computer (expected at " + expected.string() +
                         "). Install it with `scripts/setup.sh --silero`, then try again."),
      expected_(expected) {}

std::unique_ptr<VoiceActivityDetector> makeDefaultVoiceActivityDetector(const SpeechKitModels::Install& install,
                                                                        const std::stop_token& stopToken) {
  // An unset variable gives null, which is tested before the string_view is built.
  if (const char* choice = std::getenv(voiceActivityDetectorVariable); choice && std::string_view(choice) == "energy") {
    CoreLog::info("speech detection: the energy detector, as " + std::string(voiceActivityDetectorVariable) +
                  " asks");
    return std::make_unique<EnergyVoiceActivityDetector>();
  }
  // Configured weights skip the install step. Otherwise it runs even if the user's weights are
  // already there, and what it throws reaches the caller.
  if (install && !SileroVoiceActivityDetector::configuredModel()) install(stopToken);
  if (auto model = SileroVoiceActivityDetector::installedModel()) {
    // A model that is there but does not load is an error, not a reason to switch detectors.
    return std::make_unique<SileroVoiceActivityDetector>(*model);
  }
  throw VoiceActivityModelMissingError(SileroVoiceActivityDetector::userModelPath());
}

}  // namespace dedava
