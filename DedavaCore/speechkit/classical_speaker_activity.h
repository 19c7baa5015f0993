// The built-in speaker-activity model, which needs no model file.
#pragma once

#include "speechkit/speaker_activity_model.h"
#include "speechkit/voice_activity.h"

#include <memory>

namespace dedava {

// "span-cluster-activity-v3": spans of the detector's speech measured by
// their cepstral statistics, weighed by a scale fitted to the window itself;
// a whole recording (or a long part) with a minute of sound or more decides
// its speaker count by how much better separate voice mixtures explain its
// held-out sound (VoiceMixture). Its parameters are SpanSpeakerSettings' defaults.
std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector);
// The same recipe with other parameters (the constants of a sweep).
std::shared_ptr<const SpeakerActivityModel> makeClassicalSpeakerActivity(
    std::shared_ptr<const VoiceActivityDetector> detector, SpanSpeakerSettings settings);

}  // namespace dedava
