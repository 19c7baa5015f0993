/*
 * Turns a colour-space name and range flag into two matching texts, an ffmpeg filter and a caption
 * matrix, where smpte170m and bt470bg share .601 but keep their own names in the filter.
 */
#include "rendering/picture_color.h"

namespace dedava {

namespace {
bool isRec601(const std::string& space) { return space == "smpte170m" || space == "bt470bg"; }
}  // namespace

std::optional<std::string> PictureColor::tagFilter() const {
  if (colorSpace != "bt709" && !isRec601(colorSpace)) return std::nullopt;
  return "setparams=colorspace=" + colorSpace + ":range=" + (fullRange ? "pc" : "tv");
}

std::string PictureColor::assMatrix() const {
  std::string range = fullRange ? "PC" : "TV";
  if (colorSpace == "bt709") return range + ".709";
  if (isRec601(colorSpace)) return range + ".601";
  return "None";
}

}  // namespace dedava
