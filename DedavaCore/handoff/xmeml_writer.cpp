// Premiere XML (xmeml version 4): one sequence with one video track and one
// audio track per channel, each cut's clip items linked to each other, and
// each recording described once as a file.
#include "handoff/timeline_writers.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "handoff/frame_arithmetic.h"

#include <functional>
#include <map>
#include <set>

namespace dedava::TimelineHandoff {

namespace {

// Collects the document as indented lines. element writes the opening tag, runs body one level
// deeper and then closes the tag, so nested calls mirror the nesting of the XML. Text leaves go
// through xmlText, but names, attributes and whatever is handed to line go in unescaped, so
// callers pass only text that needs no escaping there.
class XMEMLWriter {
 public:
  void element(const std::string& name, const std::string& attributes, const std::function<void()>& body) {
    line("<" + name + (attributes.empty() ? "" : " " + attributes) + ">");
    ++depth_;
    body();
    --depth_;
    line("</" + name + ">");
  }
  void leaf(const std::string& name, std::string_view value) {
    line("<" + name + ">" + xmlText(value) + "</" + name + ">");
  }
  void leaf(const std::string& name, std::int64_t value) {
    line("<" + name + ">" + formatInteger(value) + "</" + name + ">");
  }
  void leaf(const std::string& name, const char* value) { leaf(name, std::string_view(value)); }
  // Callers make sure the rate has a timebase.
  void rate(const FrameRate& rate) {
    // value() throws when there is no timebase; xmeml checks the timeline's rate and clipRateOf
    // each cut's before any of this runs.
    const Timebase timebase = rate.timebase().value();
    element("rate", "", [&] {
      leaf("timebase", timebase.nominal);
      leaf("ntsc", timebase.ntsc ? "TRUE" : "FALSE");
    });
  }
  void line(const std::string& text) {
    lines_.push_back(std::string(static_cast<std::size_t>(depth_) * 4, ' ') + text);
  }

  std::string document() const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

 private:
  std::vector<std::string> lines_;
  int depth_ = 0;
};

// One clip item on one track. Audio items use their channel number as the track, video items sit
// on track 1, and clipIndex counts from 1 within each track of a media type.
struct Item {
  std::string id{};
  std::string mediaType{};  // "video" or "audio"
  std::int64_t track = 0;
  std::int64_t clipIndex = 0;
  std::optional<std::int64_t> channel{};
};

// A cut with its numbers worked out. start and end count frames at the timeline's rate, but
// inPoint, out and durationFrames count at clipRate, so the two groups must not be mixed. cut
// points into the caller's Timeline, which has to outlive this. fileId stays empty until xmeml
// fills it in.
struct Placed {
  const Cut* cut = nullptr;
  std::string path{};
  FrameRate clipRate{};
  std::int64_t channels = 0;
  std::int64_t start = 0, end = 0, inPoint = 0, out = 0;
  std::vector<Item> items{};
  std::string fileId{};
  std::int64_t durationFrames = 0;  // the whole recording at the clip rate
};

// A cut without video has no frame rate of its own and is counted at the timeline's.
FrameRate clipRateOf(const Cut& cut, const FrameRate& timeline) {
  const FrameRate rate = cut.video ? gridRate(cut) : timeline;
  if (!rate.timebase()) throw HandoffError::xmemlUnsupportedSourceFrameRate(cut.displayName, rate.fps());
  return rate;
}

// Tracks are laid out per channel, so a cut with audio but no usable channel count cannot be
// placed and is refused rather than guessed at.
std::int64_t channelsOf(const Cut& cut) {
  if (!cut.hasAudio) return 0;
  if (!cut.audioChannels || *cut.audioChannels < 1) throw HandoffError::xmemlAudioChannelsUnknown(cut.displayName);
  return *cut.audioChannels;
}

// Cuts laid end to end from frame 0, with their clip items numbered.
std::vector<Placed> placedCuts(const Timeline& timeline, const FrameRate& rate) {
  std::vector<Placed> placed;
  std::int64_t position = 0, itemNumber = 1;
  std::map<std::int64_t, std::int64_t> itemsOnAudioTrack;
  std::int64_t itemsOnVideoTrack = 0;
  for (const auto& cut : timeline.cuts) {
    Placed entry{.cut = &cut, .path = standardizedPath(cut).native(), .clipRate = clipRateOf(cut, rate)};
    entry.channels = channelsOf(cut);
    // The same stretch is measured twice: 2 s to 5 s of a 50 fps recording on a 25 fps timeline
    // takes 75 frames of the timeline, but runs from 100 to 250 in the clip.
    const FrameSpan onTimeline = span(cut, rate);
    const FrameSpan inClip = span(cut, entry.clipRate);
    auto end = detail::checkedSum(position, onTimeline.length);
    // Seconds times the inverse of the frame duration: 10 s at 1001/30000 s a frame is about
    // 299.7, to be rounded to a whole count.
    auto duration =
        detail::roundedCount(cut.sourceDurationSeconds * static_cast<double>(entry.clipRate.frameDurationDenominator) /
                             static_cast<double>(entry.clipRate.frameDurationNumerator));
    if (!end || !duration) throw countTooLarge(cut);
    entry.start = position, entry.end = *end, position = *end;
    entry.inPoint = inClip.start, entry.out = inClip.start + inClip.length;
    entry.durationFrames = *duration;
    if (cut.video)
      entry.items.push_back({"clipitem-" + formatInteger(itemNumber++), "video", 1, ++itemsOnVideoTrack, {}});
    // Item numbers run through the whole document, clip indexes per track. A first cut with video
    // and two channels takes clipitem-1 to clipitem-3; a second with video and one channel takes
    // clipitem-4 and clipitem-5, each at clipIndex 2 on its track.
    for (std::int64_t channel = 1; channel <= entry.channels; ++channel) {
      entry.items.push_back(
          {"clipitem-" + formatInteger(itemNumber++), "audio", channel, ++itemsOnAudioTrack[channel], channel});
    }
    placed.push_back(std::move(entry));
  }
  return placed;
}

// Drop-frame counting skips numbers in 54 of the 60 minutes, two each at nominal 30 and four at
// 60. At 30 that makes 108000 - 108 = 107892 for 01:00:00;00.
std::int64_t oneHourFrame(const FrameRate& rate) {
  const std::int64_t nominal = rate.nominal().value();
  std::int64_t frames = nominal * 3600;
  if (rate.isDropFrame()) frames -= nominal == 30 ? 108 : 216;
  return frames;
}

// Writes the placed cuts out as the sequence. text() is meant for one call per object, since
// writer_ and describedFiles_ keep what they have gathered. The timeline is held by reference and
// must outlive the object.
class XmemlDocument {
 public:
  XmemlDocument(const Timeline& timeline, FrameRate rate, std::vector<Placed> placed,
                std::map<std::string, std::int64_t> startFrames)
      : timeline_(timeline), rate_(rate), placed_(std::move(placed)), startFrames_(std::move(startFrames)) {}

  std::string text() {
    writer_.element("xmeml", "version=\"4\"",
                    [&] { writer_.element("sequence", "id=\"sequence-1\"", [&] { sequence(); }); });
    return writer_.document();
  }

 private:
  void sequence() {
    const std::int64_t hour = oneHourFrame(rate_);
    writer_.leaf("name", timeline_.name);
    writer_.leaf("duration", placed_.empty() ? 0 : placed_.back().end);
    writer_.rate(rate_);
    writer_.element("timecode", "", [&] {
      writer_.rate(rate_);
      writer_.leaf("string", timecode(hour, rate_));
      writer_.leaf("frame", hour);
      writer_.leaf("displayformat", rate_.isDropFrame() ? "DF" : "NDF");
    });
    writer_.element("media", "", [&] {
      writer_.element("video", "", [&] { video(); });
      std::int64_t audioTracks = 0;
      // The cut with the most channels sets the number of tracks; cuts with fewer leave the higher
      // tracks empty for their stretch.
      for (const auto& cut : placed_) audioTracks = std::max(audioTracks, cut.channels);
      // Leaves only the lambda, so the media element is still closed.
      if (audioTracks < 1) return;
      writer_.element("audio", "", [&] {
        for (std::int64_t track = 1; track <= audioTracks; ++track) {
          writer_.element("track", "", [&] { clipItems("audio", track); });
        }
      });
    });
  }

  // The first cut with video sets the frame size of the whole sequence. A timeline of audio alone
  // still gets a format, at 1920 by 1080, but no video track.
  void video() {
    const Cut::VideoStream* first = nullptr;
    for (const auto& cut : placed_) {
      if (cut.cut->video) {
        first = &*cut.cut->video;
        break;
      }
    }
    writer_.element("format", "", [&] {
      writer_.element("samplecharacteristics", "", [&] {
        writer_.rate(rate_);
        writer_.leaf("width", first ? first->width : 1920);
        writer_.leaf("height", first ? first->height : 1080);
      });
    });
    if (first) writer_.element("track", "", [&] { clipItems("video", 1); });
  }

  // Goes through the cuts in timeline order, the order in which placedCuts numbered them, so an
  // item's place on its track agrees with the clipIndex its links quote.
  void clipItems(const std::string& mediaType, std::int64_t track) {
    for (const auto& cut : placed_) {
      for (const auto& item : cut.items) {
        if (item.mediaType == mediaType && item.track == track) clipItem(cut, item);
      }
    }
  }

  void clipItem(const Placed& cut, const Item& item) {
    writer_.element("clipitem", "id=\"" + item.id + "\"", [&] {
      writer_.leaf("name", cut.cut->displayName);
      writer_.leaf("enabled", "TRUE");
      writer_.leaf("duration", cut.durationFrames);
      writer_.rate(cut.clipRate);
      writer_.leaf("start", cut.start);
      writer_.leaf("end", cut.end);
      writer_.leaf("in", cut.inPoint);
      writer_.leaf("out", cut.out);
      // The first item written for a recording carries the full description and later ones only
      // refer to its id. Video tracks are written before audio, so that is usually a video item.
      if (describedFiles_.insert(cut.fileId).second) {
        file(cut);
      } else {
        writer_.line("<file id=\"" + cut.fileId + "\"/>");
      }
      writer_.element("sourcetrack", "", [&] {
        writer_.leaf("mediatype", item.mediaType);
        if (item.channel) writer_.leaf("trackindex", *item.channel);
      });
      // A lone item has nothing to link to. Otherwise the list names each item of the cut, this
      // one included.
      if (cut.items.size() < 2) return;
      for (const auto& linked : cut.items) {
        writer_.element("link", "", [&] {
          writer_.leaf("linkclipref", linked.id);
          writer_.leaf("mediatype", linked.mediaType);
          writer_.leaf("trackindex", linked.track);
          writer_.leaf("clipindex", linked.clipIndex);
        });
      }
    });
  }

  // The clip rate must allow drop-frame; after that the recording's own start timecode decides,
  // and without one the rate does.
  bool isDropFrameFile(const Placed& cut) const {
    if (!cut.clipRate.isDropFrame()) return false;
    const auto& video = cut.cut->video;
    return !video || !video->startTimecode || video->startTimecode->dropFrame;
  }

  void file(const Placed& cut) {
    const bool dropFrame = isDropFrameFile(cut);
    auto known = startFrames_.find(cut.path);
    // startFrames_ is keyed by the same standardized path as Placed, so the lookup matches however
    // the path was spelled in the cut.
    const std::int64_t start = known == startFrames_.end() ? 0 : known->second;
    writer_.element("file", "id=\"" + cut.fileId + "\"", [&] {
      writer_.leaf("name", lastPathComponent(cut.cut->mediaURL));
      writer_.leaf("pathurl", pathURL(cut.path));
      writer_.rate(cut.clipRate);
      writer_.leaf("duration", cut.durationFrames);
      writer_.element("timecode", "", [&] {
        writer_.rate(cut.clipRate);
        // Zero is spelled out here so that its separator follows dropFrame, which may differ from
        // what the clip rate alone suggests.
        writer_.leaf("string", start == 0 ? std::string("00:00:00") + (dropFrame ? ";" : ":") + "00"
                                          : timecode(start, cut.clipRate));
        writer_.leaf("frame", start);
        writer_.leaf("displayformat", dropFrame ? "DF" : "NDF");
      });
      writer_.element("media", "", [&] {
        if (cut.cut->video) {
          writer_.element("video", "", [&] {
            writer_.element("samplecharacteristics", "", [&] {
              writer_.leaf("width", cut.cut->video->width);
              writer_.leaf("height", cut.cut->video->height);
            });
          });
        }
        if (cut.channels >= 1) writer_.element("audio", "", [&] { writer_.leaf("channelcount", cut.channels); });
      });
    });
  }

  const Timeline& timeline_;
  const FrameRate rate_;
  std::vector<Placed> placed_;
  std::map<std::string, std::int64_t> startFrames_;
  std::set<std::string> describedFiles_;
  XMEMLWriter writer_;
};

// The refusals that mean the format cannot carry the timeline. A kind not listed here is thrown on
// to the caller instead of leaving the file out.
bool isXmemlLimit(HandoffError::Kind kind) {
  using enum HandoffError::Kind;
  return kind == xmemlUnsupportedFrameRate || kind == xmemlUnsupportedSourceFrameRate ||
         kind == xmemlAudioChannelsUnknown;
}

}  // namespace

// Works byte by byte, so a character outside ASCII becomes several escapes, while slashes stay and
// keep the path's segments apart: "a b.mov" becomes "a%20b.mov".
std::string pathURL(const std::filesystem::path& path) {
  return "file://localhost" + percentEncoded(path.native(), [](unsigned char byte) {
           static constexpr std::string_view kept =
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
           return byte != 0 && kept.find(static_cast<char>(byte)) != std::string_view::npos;
         });
}

std::string xmeml(const Timeline& timeline) {
  validate(timeline);
  const FrameRate rate = timelineRate(timeline).rate;
  std::map<std::string, std::int64_t> startFrames;
  for (const auto& cut : timeline.cuts) {
    // When several cuts share a recording, the value from the last one stands.
    startFrames.insert_or_assign(standardizedPath(cut).native(), sourceStartFrames(cut, rate));
  }
  // Must come before placedCuts: a cut without video borrows this rate, and clipRateOf would then
  // blame the cut's source for it.
  if (!rate.timebase()) throw HandoffError::xmemlUnsupportedFrameRate(rate.fps());
  std::vector<Placed> placed = placedCuts(timeline, rate);
  std::map<std::string, std::string> fileIds;
  for (auto& cut : placed) {
    // The id is built before the insertion, so size() + 1 starts at 1. A path already present
    // keeps its id: recordings A, B, A get file-1, file-2, file-1.
    auto [entry, isNew] =
        fileIds.try_emplace(cut.path, "file-" + formatInteger(static_cast<std::int64_t>(fileIds.size()) + 1));
    cut.fileId = entry->second;
  }
  return XmemlDocument(timeline, rate, std::move(placed), std::move(startFrames)).text();
}

LimitedOutcome<std::string> xmemlUnlessLimited(const Timeline& timeline) {
  try {
    return LimitedOutcome<std::string>::written(xmeml(timeline));
  } catch (const HandoffError& error) {
    // The bare throw passes the same exception on, so a missing file or a bad range reaches the
    // caller just as it would from xmeml.
    if (!isXmemlLimit(error.kind())) throw;
    return LimitedOutcome<std::string>::leftOut(error);
  }
}

}  // namespace dedava::TimelineHandoff
