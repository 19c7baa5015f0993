// Real media files that other programs and people made, which
// scripts/setup.sh --real-media takes from Debian packages into the folder
// named by ZAREVE_REAL_MEDIA_DIR, and damaged copies of two of them made
// at test time: the corpus every reader of outside media is run over.
#pragma once

#include "foundation/process.h"
#include "testsupport/damaged_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::testing {

struct RealMedia {
  std::string name;  // the file's name in the folder, or of the damaged copy
  bool hasVideo = false;
  bool hasAudio = false;
  bool hasSpeech = false;  // a voice speaks in it
  std::filesystem::path file;
};

// Every file of the corpus, the damaged copies last; an empty list (and a
// failure saying what to run) when the folder is missing or incomplete.
inline std::vector<RealMedia> realMediaCorpus() {
  std::vector<RealMedia> corpus = {
      {"front-center.wav", false, true, true, {}},    // PCM at 48 kHz, one voice
      {"alarm-clock.oga", false, true, false, {}},    // Ogg Vorbis, stereo
      {"xine-logo.mpg", true, false, false, {}},      // MPEG-2 program stream, one second, no sound
      {"tree.avi", true, false, false, {}},           // Cinepak, no sound
      {"trailer.avi", true, true, true, {}},          // MPEG-4 and AC3 without a duration, one AC3 frame damaged
      {"phone.mp4", true, true, false, {}},           // H.264 and AAC
      {"phone.mov", true, true, false, {}},           // the same in QuickTime
      {"surround.mkv", true, true, false, {}},        // MPEG-4 at 1280×720 and 5.1 AAC, timestamps out of order
      {"web.webm", true, true, false, {}},            // VP8 and Vorbis, streams without durations
      {"theora.ogv", true, true, false, {}},          // Theora and Vorbis beside a data stream
      {"flash.flv", true, true, false, {}},           // Sorenson H.263 and MP3
      {"handset.3gp", true, true, false, {}},         // H.263 at 352×288 and AMR at 8 kHz
      {"windows.asf", true, true, false, {}},         // WMV2 and WMA2
      {"real.rmvb", true, true, false, {}},           // RealVideo 1 and AC3
  };
  const char* folder = std::getenv("ZAREVE_REAL_MEDIA_DIR");
  if (folder == nullptr || *folder == '\0') {
    ADD_FAILURE() << "ZAREVE_REAL_MEDIA_DIR is not set; run scripts/setup.sh --real-media and configure again";
    return {};
  }
  for (RealMedia& media : corpus) {
    media.file = std::filesystem::path(folder) / media.name;
    if (!std::filesystem::is_regular_file(media.file)) {
      ADD_FAILURE() << media.file << " is missing; run scripts/setup.sh --real-media";
      return {};
    }
  }
  // The bytes inside one picture packet and one sound packet overwritten.
  const auto source = [&](const std::string& name) {
    return std::find_if(corpus.begin(), corpus.end(), [&](const RealMedia& m) { return m.name == name; })->file;
  };
  RealMedia picture{"trailer-picture-damaged.avi", true, true, true, {}};
  picture.file = damagedCopy(source("trailer.avi"), "v:0", PacketDamage::afterHeader, picture.name);
  RealMedia sound{"phone-sound-damaged.mp4", true, true, false, {}};
  sound.file = damagedCopy(source("phone.mp4"), "a:0", PacketDamage::wholePacket, sound.name);
  corpus.push_back(picture);
  corpus.push_back(sound);
  return corpus;
}

// What ffmpeg's command line does with the arguments: its standard output,
// or nothing when it fails.
inline std::optional<std::string> ffmpegOutput(const std::vector<std::string>& arguments) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-v", "error"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.standardOutput.mode = OutputMode::capture;
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) return std::nullopt;
  return std::move(result.standardOutput);
}

}  // namespace dedava::testing
