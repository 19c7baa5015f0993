// Which files of a drop or a scanned folder are media worth importing. The
// MediaFile side (extension tables, sniffing, sidecar pairing) is declared in
// media_file.h; the camera-card folder rules are here.
#pragma once

#include "media/media_file.h"

#include <filesystem>
#include <set>
#include <string>

namespace dedava {

struct CameraCardLayout {
  CameraCardLayout() = delete;

  // "lrv", "lrf", "thm": low-resolution copies and thumbnails a camera writes
  // beside each clip.
  static const std::set<std::string, std::less<>>& sidecarExtensions();

  // A proxy folder anywhere ("proxy", "proxies", "proxy media"), or the
  // sub-clip, thumbnail, icon and voice-memo folders of a card root
  // ("m4root"/"xdroot": "sub", "thmbnl"; "contents": "icon", "voice").
  static bool isProxyOrThumbnailFolder(const std::filesystem::path& folder);
  static bool isSidecar(const std::filesystem::path& file);
};

}  // namespace dedava
