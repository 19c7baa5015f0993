// Text that stays at one place through much of a recording (a title bar, a
// name plate, a watermark): read from 16 evenly spread frames and kept when
// it comes back, at the same place and with nearly the same wording, in at
// least 30 % of the frames that could be read.
#pragma once

#include "media/video_frames.h"
#include "reframing/reframe_analysis.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace dedava::ReframeAnalyzer {

using TextReader = std::function<std::vector<ReframeAnalysis::TextLine>(const VideoFrame& frame, std::stop_token)>;

// With a 180-second stall limit and readLines as the reader.
std::vector<ReframeAnalysis::TextLine> recurringText(const std::filesystem::path& recording, double duration,
                                                     const std::stop_token& stopToken = {});

// Throws AnalyzeError stalled when a reading does not finish within the
// limit, CancelledError when stopped, and the file system's error when its
// working folder cannot be made; any other failure only drops that frame.
// The working folder is gone when it returns or throws.
std::vector<ReframeAnalysis::TextLine> recurringText(const std::filesystem::path& recording, double duration,
                                                     double stallLimit, const TextReader& read,
                                                     const std::stop_token& stopToken = {});

// 1 − the edit distance between the lower-cased user-perceived characters
// over the longer length; 1 for two empty texts.
double similarity(std::string_view first, std::string_view second);

// Same place (intersection over union ≥ 0.4) and nearly the same wording
// (similarity ≥ 0.6).
bool sameLine(const ReframeAnalysis::TextLine& first, const ReframeAnalysis::TextLine& second);

}  // namespace dedava::ReframeAnalyzer
