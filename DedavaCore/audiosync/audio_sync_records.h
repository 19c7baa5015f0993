// The audio-source matcher's answer for one video: the chosen recording and
// every recording it tested. In-memory values; what survives is copied into
// the video's SourceAsset.
#pragma once

#include "foundation/uuid.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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
    double analysisStart = 0;  // where in the video the evidence was taken
  };

  // How far one recording was read into features.
  struct CandidateIndexCoverage {
    Uuid sourceAssetID;
    std::string sourceMediaPath;
    std::optional<double> expectedDuration;  // absent unless finite and positive
    double indexedThrough = 0;               // end of the last indexed audio; 0 when none
    bool reachedEnd = false;                 // read to its end (within 0.5 s of expectedDuration)
    // "cancelled", "decode error: …", "decoded no samples before expected
    // duration", "no audio frames decoded".
    std::optional<std::string> failureReason;
  };

  // The whole answer for one video.
  struct Report {
    std::optional<Choice> choice;
    std::vector<Candidate> candidates;  // ranking order
    std::optional<std::string> rejectionReason;
    std::vector<CandidateIndexCoverage> indexCoverage;  // candidate order, when the acoustic path ran

    // Some recording could not be read to its end, so a missing match may be
    // a missing read.
    bool evidenceIncomplete() const {
      return std::any_of(indexCoverage.begin(), indexCoverage.end(),
                         [](const CandidateIndexCoverage& entry) { return !entry.reachedEnd; });
    }
  };
};

}  // namespace dedava
