// A rendered file probed as the program probes it, with the pictures of its
// first picture track counted by the same ffprobe run: a test that checks
// both asks the tool once.
#pragma once

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "media/ffmpeg_tool.h"
#include "media/media_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dedava::testing {

struct CountedProbe {
  FFmpegTool::ProbeResult probed;
  std::optional<std::int64_t> pictures;  // absent without a picture track
};

inline CountedProbe probeCountingPictures(const std::filesystem::path& file) {
  const auto result = FFmpegTool::run(
      "ffprobe", {"-v", "error", "-count_frames", "-print_format", "json", "-show_format", "-show_streams", file.string()},
      true);
  EXPECT_EQ(result.status, 0) << result.stderrTail;
  CountedProbe counted;
  counted.probed = FFmpegTool::probeResult(result.standardOutput, file.filename().string());
  const Json document = parseJson(result.standardOutput);
  for (const Json& stream : document.at("streams")) {
    if (stream.value("codec_type", "") != "video") continue;
    counted.pictures = parseInteger(stream.value("nb_read_frames", ""));
    break;
  }
  return counted;
}

}  // namespace dedava::testing
