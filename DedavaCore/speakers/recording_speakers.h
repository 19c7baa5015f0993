// The speakers of one diarized recording. A diarization's labels ("S1", "S2")
// are local to its run; before they enter a project they are namespaced with
// the recording's id: "<UPPER-CASE UUID>/S2". DedavaMiningPipeline derives
// from this type, so these read as DedavaMiningPipeline::makeSpeakers and so
// on. Pure functions; nothing is thrown.
#pragma once

#include "foundation/uuid.h"
#include "speakers/speaker_records.h"
#include "transcript/transcript.h"
#include "speakers/local_diarizer.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct MiningPipelineSpeakers {
  using Centroids = std::map<std::string, std::vector<float>>;  // by local label

  // One unit-length voice centroid per local label: the duration-weighted
  // mean of its turns' embeddings. Empty embeddings, embeddings holding a
  // number that is not finite, and embeddings of another width than the
  // label's first are left out; mismatched turn and embedding counts give none.
  static Centroids perSourceCentroids(const LocalDiarizer::Result& result);
  static std::string namespacedSpeakerID(const Uuid& sourceAssetID, std::string_view localID);
  // Every segment's speakerId namespaced, segments in chronological order,
  // everything else (coverage included) unchanged.
  static Transcript namespacedTranscript(const Transcript& transcript, const Uuid& sourceAssetID);
  // The recording's speakers, most talkative first ("Speaker 1"); equal talk
  // times in order of first appearance.
  static std::vector<Speaker> makeSpeakers(const std::vector<SpeakerTurn>& turns, const Uuid& sourceAssetID,
                                           const Centroids& centroids);

  // The weight of a turn that is shorter than a millisecond (or reversed).
  static constexpr double minimumTurnWeightSeconds = 0.001;
};

}  // namespace dedava
