// The probe of a recording made for the build's test media, read once per
// test process: those files never change once made, so every test that
// needs their facts shares one ffprobe run per file.
#pragma once

#include "media/media_probe.h"

#include <filesystem>
#include <map>

namespace dedava::testing {

inline const FFmpegTool::ProbeResult& probeOfMadeMedia(const std::filesystem::path& file) {
  static std::map<std::filesystem::path, FFmpegTool::ProbeResult> probed;
  auto found = probed.find(file);
  if (found == probed.end()) found = probed.emplace(file, FFmpegTool::probe(file)).first;
  return found->second;
}

}  // namespace dedava::testing
