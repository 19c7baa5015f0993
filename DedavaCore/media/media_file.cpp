/*
 * Builds MediaFile values and converts picture properties to and from JSON. VideoProperties::make
 * corrects sizes and rates that are out of range, whereas fromJson returns the stored numbers
 * unchanged.
 */
#include "media/media_file.h"

#include "foundation/json_codec.h"

#include <cmath>

namespace dedava {

MediaFile::VideoProperties MediaFile::VideoProperties::make(std::int64_t width, std::int64_t height,
                                                            double frameRate) {
  return VideoProperties{width < 1 ? 1 : width, height < 1 ? 1 : height,
                         std::isfinite(frameRate) && frameRate > 0 ? frameRate : 30.0};
}

Json MediaFile::VideoProperties::toJson() const {
  Json object = Json::object();
  object["width"] = width;
  object["height"] = height;
  object["frameRate"] = JsonCodec<double>::encode(frameRate);
  return object;
}

MediaFile::VideoProperties MediaFile::VideoProperties::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return VideoProperties{reader.required<std::int64_t>("width"), reader.required<std::int64_t>("height"),
                         reader.required<double>("frameRate")};
}

MediaFile MediaFile::make(std::filesystem::path url, Kind kind, double duration,
                          std::optional<VideoProperties> videoProperties, std::optional<bool> hasAudio) {
  MediaFile file;
  // Read before the next line moves the path away, after which the parameter's content is
  // unspecified.
  file.displayName = url.filename().string();
  file.url = std::move(url);
  file.kind = kind;
  file.duration = duration;
  if (kind == Kind::video) {
    file.videoProperties = videoProperties;
    file.hasAudio = hasAudio;
  } else {
    // For audio both optional arguments are ignored: videoProperties stays empty, and hasAudio is
    // true even when false was passed.
    file.hasAudio = true;
  }
  return file;
}

}  // namespace dedava
