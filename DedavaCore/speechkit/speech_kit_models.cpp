/*
 * Supplies the default model folder and one process-wide offline flag, atomic so that threads can
 * set and read it without a lock.
 */
#include "speechkit/speech_kit_models.h"

#include "foundation/locations.h"

#include <atomic>

namespace dedava {

namespace {
std::atomic<bool> hubOffline{false};
}  // namespace

std::filesystem::path SpeechKitModels::defaultModelRoot() { return Locations::applicationData(); }

void SpeechKitModels::setHubOffline(bool offline) { hubOffline.store(offline); }

bool SpeechKitModels::isHubOffline() { return hubOffline.load(); }

}  // namespace dedava
