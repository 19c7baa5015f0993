// What a drop of files and folders offers to import: the recordings, the
// audio files and camera proxies set aside, and the picked files that are no
// recording at all; with the texts that tell the user about the last ones.
// Reads only the file system. Any thread.
#pragma once

#include "media/media_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaImportFilter {
  DezuzaImportFilter() = delete;

  struct Selection {
    // The recordings to import, in drop order (a folder's where it stood).
    std::vector<std::filesystem::path> media;
    // Audio files a same-named video beside them carries, and camera proxies.
    std::vector<MediaFile::RedundantAudioSidecar> audioSidecars;
    std::vector<std::filesystem::path> cardProxies;
    // Picked files (not files inside picked folders) that are no recording,
    // each once, in pick order. A pick that no longer exists is in no list.
    std::vector<std::filesystem::path> skippedPicks;
    bool operator==(const Selection&) const = default;
  };
  static Selection select(const std::vector<std::filesystem::path>& picks);
  // The files the application imports as audio or video, order kept.
  static std::vector<std::filesystem::path> mediaURLs(const std::vector<std::filesystem::path>& urls);

  // Why the picks are refused before any session is made for them: the
  // first that is neither a file nor a folder (a FIFO, a device, a socket,
  // or a link to one), in the words the command line refuses it with:
  // "\"/home/ana/fifo.mp4\" is a FIFO, neither a file nor a folder; choose a
  // recording, or a folder of them, to open." None when each pick is a
  // file, a folder or not there. Reads what stands at each path, nothing of
  // its content.
  static std::optional<std::string> refusal(const std::vector<std::filesystem::path>& picks);
  // Why nothing could be imported: "No audio or video files Zareve Veduri can
  // read were found in a, b." when a pick is a folder, else "a isn't an audio
  // or video file Zareve Veduri can read." (or "a and b aren't …", "a, b, c,
  // 2 more aren't …").
  static std::string nothingToImportMessage(const std::vector<std::filesystem::path>& picks);
  // "Not imported, as it isn't an audio or video file: a." (or "as they aren't …").
  static std::string skippedPicksNote(const std::vector<std::filesystem::path>& picks);
};

}  // namespace dedava::dezuza
