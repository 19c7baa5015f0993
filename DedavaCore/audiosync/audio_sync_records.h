// The audio-source matcher's answer for one video: the chosen recording and
// every recording it tested. In-memory values; what survives is copied into
// the video's SourceAsset.
#pragma once

#include "foundation/uuid.h"

#include <string>

namespace dedava {

struct AudioSync {
  AudioSync() = delete;

  // The recording that carries the video's sound. A recording time r belongs
  // to video time c when r = offset + (1 + driftRate) * c.
  struct Choice {
    Uuid sourceAssetID;
    std::string sourceMediaPath;
    double offset = 0;
    double driftRate = 0;
    double score = 0;
    std::string reason;  // one user-readable sentence
  };

  // One tested recording, in the matcher's ranking order.
  struct Candidate {
    Uuid sourceAssetID;
    std::string sourceMediaPath;
    double offset = 0;
    double score = 0;
    double analysisStart = 0;
  };
};

}  // namespace dedava
