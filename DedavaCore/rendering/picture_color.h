// The colour space and range of an export's picture.
#pragma once

#include <optional>
#include <string>

namespace dedava {

struct PictureColor {
  std::string colorSpace;  // ffmpeg's colour-space name, e.g. "bt709"
  bool fullRange = false;  // "pc" range; limited ("tv") otherwise

  // "setparams=colorspace=<space>:range=pc|tv" for bt709, smpte170m and
  // bt470bg (compared exactly); nothing for any other space.
  std::optional<std::string> tagFilter() const;
  // The "YCbCr Matrix:" value of a caption script: TV.709, PC.709, TV.601,
  // PC.601, or "None" for any other space.
  std::string assMatrix() const;

  bool operator==(const PictureColor&) const = default;
};

}  // namespace dedava
