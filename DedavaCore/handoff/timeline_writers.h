// The three editor files of a timeline, each built whole in memory and
// returned as text: FCPXML 1.10 (always written), a CMX3600 EDL and a
// Premiere XML (xmeml version 4) document, the last two left out with a
// reason when their format cannot carry the timeline. Nothing here writes a
// file or touches the recordings, apart from the checks that they exist.
#pragma once

#include "handoff/frame_rate.h"
#include "handoff/timeline_values.h"

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::TimelineHandoff {

// The whole FCPXML document. Throws HandoffError.
std::string fcpxml(const Timeline& timeline);

struct EDLResult {
  std::string content;
  FrameRate timelineRate;  // the record side's rate
  std::string rateSource;
  TimebaseProvenance timebaseProvenance;
  bool operator==(const EDLResult&) const = default;
};

// The whole EDL. Throws HandoffError, the EDL limits included.
EDLResult edl(const Timeline& timeline);
// The EDL, or the limit that leaves it out; other refusals are thrown.
LimitedOutcome<EDLResult> edlUnlessLimited(const Timeline& timeline);
// An EDL names media by file name only: refuses different recordings whose
// names differ only in case or Unicode composition, naming the first such
// name in timeline order. One file reached through a link counts once.
void requireDistinctEDLClipNames(const std::vector<std::filesystem::path>& mediaURLs);

// The whole Premiere XML document. Throws HandoffError.
std::string xmeml(const Timeline& timeline);
// The document, or the limit that leaves it out; other refusals are thrown.
LimitedOutcome<std::string> xmemlUnlessLimited(const Timeline& timeline);
// "file://localhost" and the path's bytes, all but unreserved ones as %XX.
std::string pathURL(const std::filesystem::path& path);

}  // namespace dedava::TimelineHandoff
