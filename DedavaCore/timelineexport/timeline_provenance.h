// The provenance sidecar written beside every timeline export: what was
// written and what was left out and why, how the timeline rate was chosen,
// and for each cut which clip of which recording it is, with its texts and
// its proposed and exported times.
#pragma once

#include "foundation/json_value.h"
#include "handoff/frame_rate.h"
#include "ordering/clip_candidate.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct DezuzaTimelineExportProvenance {
  struct Cut {
    std::string sourceFileName;
    std::optional<std::string> momentTitle;  // the candidate's stored title, not the shown one
    std::optional<std::string> category;     // the category's raw text
    std::string reason;
    std::string quote;
    double originalStart = 0;
    double originalEnd = 0;
    double exportedStart = 0;
    double exportedEnd = 0;
    bool userTrimmed = false;

    // A cut of the clip whose proposal is `candidate`, placed on the timeline
    // from exportedStart to exportedEnd. It counts as trimmed when an edge
    // moved by more than a millisecond.
    static Cut make(const ClipCandidate& candidate, std::string sourceFileName, double exportedStart,
                    double exportedEnd);

    bool operator==(const Cut&) const = default;
    Json toJson() const;
    static Cut fromJson(const Json& json, const JsonPath& path);
  };

  static constexpr std::string_view defaultGenerator = "Zareve Veduri flow";

  std::string generator{defaultGenerator};
  TimePoint exportedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string timelineName;
  std::string fcpxmlFileName;
  std::optional<std::string> xmlFileName;
  std::optional<std::string> xmlLeftOutReason;
  std::optional<std::string> edlFileName;
  std::optional<std::string> edlLeftOutReason;
  double timelineFPS = 0;
  std::string timelineRateSource;
  bool edlDropFrame = false;
  TimelineHandoff::TimebaseProvenance timelineTimebase;
  std::vector<Cut> cuts;

  // The file's bytes: sorted keys, two-space indent, " : ", "\/", the date
  // in whole UTC seconds. Throws JsonEncodeError for a number that is not
  // finite.
  std::string jsonData() const;

  bool operator==(const DezuzaTimelineExportProvenance&) const = default;
  Json toJson() const;
  static DezuzaTimelineExportProvenance fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava
