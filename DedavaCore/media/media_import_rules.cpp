/*
 * Tells media files from other files, by extension where that is enough and by opening bytes where
 * it is not. isImportCandidate asks the extension tables, then the MIME type, and reads the head
 * of the file when neither decides or when the extension is "ts". Pairing sound files with videos
 * and testing camera-card folders work on path names alone. Names are lowercased before they are
 * compared, so table entries must be lower case and carry no dot.
 */
#include "media/media_import_rules.h"
#include "foundation/format.h"

#include "media/file_head.h"
#include "media/mime_types.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace dedava {

namespace fs = std::filesystem;
using ExtensionSet = std::set<std::string, std::less<>>;

namespace {

constexpr std::size_t kSniffBytes = 4096;

// The offset is checked before it is subtracted, which keeps the unsigned arithmetic from
// wrapping. A pattern that would run past the end is no match, so short heads can be passed in.
bool hasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view pattern) {
  if (offset > bytes.size() || bytes.size() - offset < pattern.size()) return false;
  return std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0;
}

bool hasAnyAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::initializer_list<std::string_view> tags) {
  return std::any_of(tags.begin(), tags.end(), [&](std::string_view tag) { return hasAt(bytes, offset, tag); });
}

}  // namespace

const ExtensionSet& MediaFile::audioExtensions() {
  static const ExtensionSet extensions = {"m4a", "mp3", "wav", "aiff", "aif",  "aifc", "flac",
                                          "caf", "aac", "ogg", "oga",  "wma", "opus", "mka",
                                          "amr", "ac3", "eac3", "m4b", "w64", "rf64", "wv"};
  return extensions;
}

const ExtensionSet& MediaFile::videoExtensions() {
  static const ExtensionSet extensions = {"mp4", "m4v", "mov", "qt",  "mkv",  "webm", "avi", "ts",  "mts",  "m2ts",
                                          "m2t", "flv", "f4v", "ogv", "mpeg", "mpg",  "m2v", "vob", "mod",  "tod",
                                          "mxf", "wmv", "asf", "3gp", "3g2",  "dv",   "divx", "rm", "rmvb", "gxf"};
  return extensions;
}

const ExtensionSet& MediaFile::knownMediaExtensions() {
  // Built on first use from the other two tables, so an extension added to either one is known
  // here as well.
  static const ExtensionSet extensions = [] {
    ExtensionSet all = audioExtensions();
    all.insert(videoExtensions().begin(), videoExtensions().end());
    return all;
  }();
  return extensions;
}

MediaFile::Kind MediaFile::kindNamedBy(const fs::path& namedBy) {
  // An extension outside the audio table counts as video, even when it is in neither table.
  return audioExtensions().contains(media_sniffing::lowercasedExtension(namedBy)) ? Kind::audio : Kind::video;
}

bool MediaFile::isImportCandidate(const fs::path& url) {
  std::string extension = media_sniffing::lowercasedExtension(url);
  // "ts" is also source code: only a real transport stream counts.
  if (extension == "ts") return hasMPEGTransportStreamSignature(media_sniffing::readFileHead(url, kSniffBytes));
  if (knownMediaExtensions().contains(extension)) return true;
  if (!extension.empty()) {
    // A known type settles the answer both ways without reading the file. The substr(1) drops the
    // dot.
    if (auto type = mime_types::typeForExtension(url.extension().string().substr(1))) {
      return mime_types::isAudiovisual(*type) && !mime_types::isMidi(*type);
    }
  }
  return hasMediaSignature(media_sniffing::readFileHead(url, kSniffBytes));
}

bool MediaFile::hasMediaSignature(std::span<const std::uint8_t> bytes) {
  auto head = bytes.first(std::min<std::size_t>(bytes.size(), 16));
  if (head.size() < 12) return false;
  if (hasAnyAt(head, 4, {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})) return true;
  // The lengths are spelled out because a pattern that starts with a zero byte would be empty as a
  // C string, and hasAt finds an empty pattern everywhere.
  if (hasAnyAt(head, 0,
               {std::string_view("\x06\x0E\x2B\x34", 4), std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8),
                std::string_view("\x1A\x45\xDF\xA3", 4), std::string_view("\x00\x00\x01\xBA", 4)})) {
    return true;
  }
  // The outer tag alone does not prove sound or video, so the form type at offset 8 must agree.
  if (hasAnyAt(head, 0, {"RIFF", "RF64", "BW64"}) && hasAnyAt(head, 8, {"WAVE", "AVI "})) return true;
  if (hasAt(head, 0, "FORM") && hasAnyAt(head, 8, {"AIFF", "AIFC"})) return true;
  if (hasAnyAt(head, 0, {"OggS", "fLaC", "caff"})) return true;
  if (hasAnyAt(head, 0, {"ID3", "FLV"})) return true;
  if (hasAt(head, 0, "#!AMR")) return true;
  return hasMPEGTransportStreamSignature(bytes);
}

bool MediaFile::hasMPEGTransportStreamSignature(std::span<const std::uint8_t> bytes) {
  // Looks for three sync bytes spaced one packet length apart. Each start within the first packet
  // is tried, because the bytes may begin in the middle of a packet or with a prefix: with
  // 192-byte packets and a four-byte prefix, offsets 4, 196 and 388 match. Demanding three full
  // packets keeps the highest index inside the span.
  for (std::size_t packet : {188u, 192u, 204u}) {
    if (bytes.size() < 3 * packet) continue;
    for (std::size_t offset = 0; offset < packet; ++offset) {
      if (bytes[offset] == 0x47 && bytes[offset + packet] == 0x47 && bytes[offset + 2 * packet] == 0x47) return true;
    }
  }
  return false;
}

MediaFile::SidecarPartition MediaFile::partitioningRedundantAudioSidecars(const std::vector<fs::path>& urls) {
  // The folder keeps its case and the stem does not: "A/Clip.MP4" and "A/clip.wav" share the key
  // "A/clip".
  auto pairingKey = [](const fs::path& url) {
    return url.parent_path().string() + "/" + asciiLowercased(url.stem().string());
  };
  std::map<std::string, fs::path> videos;
  for (const auto& url : urls) {
    // All videos are collected before any sound file is judged, so the order of the input does not
    // matter. With two videos under one key, the first is the partner.
    if (videoExtensions().contains(media_sniffing::lowercasedExtension(url))) videos.try_emplace(pairingKey(url), url);
  }
  SidecarPartition partition;
  for (const auto& url : urls) {
    if (audioExtensions().contains(media_sniffing::lowercasedExtension(url))) {
      if (auto video = videos.find(pairingKey(url)); video != videos.end()) {
        partition.sidecars.push_back(RedundantAudioSidecar{url, video->second});
        continue;
      }
    }
    partition.kept.push_back(url);
  }
  return partition;
}

const ExtensionSet& CameraCardLayout::sidecarExtensions() {
  static const ExtensionSet extensions = {"lrv", "lrf", "thm"};
  return extensions;
}

bool CameraCardLayout::isProxyOrThumbnailFolder(const fs::path& folder) {
  // A path with a trailing slash has no file name; its parent path is the same folder without the
  // slash.
  fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
  std::string name = asciiLowercased(trimmed.filename().string());
  if (name == "proxy" || name == "proxies" || name == "proxy media") return true;
  std::string parent = asciiLowercased(trimmed.parent_path().filename().string());
  if (parent == "m4root" || parent == "xdroot") return name == "sub" || name == "thmbnl";
  if (parent == "contents") return name == "icon" || name == "voice";
  return false;
}

bool CameraCardLayout::isSidecar(const fs::path& file) { return sidecarExtensions().contains(media_sniffing::lowercasedExtension(file)); }

}  // namespace dedava
