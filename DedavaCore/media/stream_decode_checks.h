// Quick checks that ffmpeg can really decode a stream of a file: the yes/no
// test inspection runs on each stream, the check that a file ffmpeg just
// wrote has a picture that decodes, and whether a file holds no sound at all.
#pragma once

#include "media/ffmpeg_tool.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace dedava::FFmpegTool {

// Decodes at most 0.5 s of the mapped stream ("0:a:0", "0:V:0"); true when
// ffmpeg exits 0. Throws FFmpegError notInstalled, or the runner's errors.
bool firstStreamDecodes(const std::filesystem::path& file, const std::string& map,
                        const std::stop_token& stopToken = {});

// Decodes the first 2 s of the first video stream. Unless ffmpeg exits 0,
// decodes at least one frame and says nothing, the file is deleted and
// FFmpegError undecodableRender is thrown.
void requireDecodableVideo(const std::filesystem::path& file, const std::stop_token& stopToken = {});

// True when the file is known to hold no audio stream: ffprobe reads it and
// lists none. A file that can't be probed is not known to be without sound
// (false; the reason is logged). Throws CancelledError.
bool holdsNoAudioStream(const std::filesystem::path& file, const std::stop_token& stopToken = {});

}  // namespace dedava::FFmpegTool
