#include "speechkit/voice_activity.h"

#include "runtime/core_log.h"
#include "speechkit/energy_voice_activity.h"
#include "speechkit/silero_voice_activity.h"

namespace dedava {

std::unique_ptr<VoiceActivityDetector> makeDefaultVoiceActivityDetector() {
  if (auto model = SileroVoiceActivityDetector::installedModel()) {
    // A model that is there but does not load is an error, not a reason to switch detectors.
    return std::make_unique<SileroVoiceActivityDetector>(*model);
  }
  CoreLog::info("speech detection: no Silero VAD model installed; using the energy detector");
  return std::make_unique<EnergyVoiceActivityDetector>();
}

}  // namespace dedava
