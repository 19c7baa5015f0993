#include "reframing/analyzer_time_limit.h"

#include <cmath>

namespace dedava::ReframeAnalyzer {

std::string timeInWords(double seconds) {
  if (seconds >= 60) return std::to_string(std::llround(seconds / 60)) + " minutes";
  return std::to_string(std::llround(seconds)) + " seconds";
}

AnalyzeError AnalyzeError::allFramesFailed(const std::string& lastFailure) {
  return AnalyzeError(Kind::allFramesFailed, "No frame of the clip could be analysed: " + lastFailure, 0);
}

AnalyzeError AnalyzeError::stalled(double limitSeconds) {
  return AnalyzeError(Kind::stalled,
                      "This computer did not finish looking at a frame of the clip in " + timeInWords(limitSeconds) +
                          ", so it could not be framed. Try again; if it happens again, restart this computer.",
                      limitSeconds);
}

AnalyzeError AnalyzeError::noVideoTrack() { return AnalyzeError(Kind::noVideoTrack, "The clip has no picture to frame.", 0); }

}  // namespace dedava::ReframeAnalyzer
