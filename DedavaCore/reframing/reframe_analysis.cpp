/*
 * Converts the analysis of a clip to JSON and back, and derives flattened, resized and
 * time-shifted copies of it. Each nested type writes and reads its own object, and the top level
 * combines them, so the key names in a toJson and its fromJson have to stay the same. Decoding
 * passes the JSON path along so that an error can say where it arose. The derived copies leave the
 * original untouched.
 */
#include "reframing/reframe_analysis.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <algorithm>

namespace dedava {

Json Facecam::toJson() const { return JsonObjectWriter().set("bounds", bounds).set("face", face).take(); }

Facecam Facecam::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Facecam{reader.required<FrameRect>("bounds"), reader.required<FrameRect>("face")};
}

Json ReframeAnalysis::TextLine::toJson() const {
  return JsonObjectWriter().set("bounds", bounds).set("text", text).set("confidence", confidence).take();
}

ReframeAnalysis::TextLine ReframeAnalysis::TextLine::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // Text stored without a confidence counts as fully certain, matching the member's default.
  return TextLine{reader.required<FrameRect>("bounds"), reader.required<std::string>("text"),
                  reader.valueOr<double>("confidence", 1.0)};
}

Json ReframeAnalysis::Sample::toJson() const {
  return JsonObjectWriter()
      .set("time", time)
      .set("faces", faces)
      .set("people", people)
      .set("text", text)
      .set("readText", readText)
      .set("screenLike", screenLike)
      .take();
}

ReframeAnalysis::Sample ReframeAnalysis::Sample::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // The values fill the members in the order they are declared. Faces and people have the same
  // type, so swapping them here or in the struct would still compile and silently mix them up.
  return Sample{reader.required<double>("time"),
                reader.required<std::vector<FrameRect>>("faces"),
                reader.required<std::vector<FrameRect>>("people"),
                reader.required<std::vector<TextLine>>("text"),
                reader.required<bool>("readText"),
                reader.required<double>("screenLike")};
}

Json ReframeAnalysis::Shot::toJson() const {
  return JsonObjectWriter().set("start", start).set("end", end).set("samples", samples).take();
}

ReframeAnalysis::Shot ReframeAnalysis::Shot::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Shot{reader.required<double>("start"), reader.required<double>("end"),
              reader.required<std::vector<Sample>>("samples")};
}

Json ReframeAnalysis::Divider::toJson() const {
  return JsonObjectWriter().set("start", start).set("end", end).set("minX", minX).set("maxX", maxX).take();
}

ReframeAnalysis::Divider ReframeAnalysis::Divider::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // Four values of one type in declaration order; the compiler would not notice two of them
  // changing places.
  return Divider{reader.required<double>("start"), reader.required<double>("end"), reader.required<double>("minX"),
                 reader.required<double>("maxX")};
}

Json ReframeAnalysis::Picture::toJson() const {
  return JsonObjectWriter().set("start", start).set("end", end).set("bounds", bounds).take();
}

ReframeAnalysis::Picture ReframeAnalysis::Picture::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Picture{reader.required<double>("start"), reader.required<double>("end"),
                 reader.required<FrameRect>("bounds")};
}

Json ReframeAnalysis::SpeakingTrack::toJson() const {
  return JsonObjectWriter().set("start", start).set("boxes", boxes).set("scores", scores).take();
}

ReframeAnalysis::SpeakingTrack ReframeAnalysis::SpeakingTrack::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // The tick length is a constant of the type and is not stored, so the track's end follows from
  // its start and the number of boxes.
  SpeakingTrack track{reader.required<double>("start"), reader.required<std::vector<FrameRect>>("boxes"),
                      reader.required<std::vector<double>>("scores")};
  // One box and one score per tick: a track that breaks this would make
  // readers of one list step past the end of the other.
  if (track.boxes.size() != track.scores.size()) {
    // The error points at the scores key and gives both counts, so the damaged track can be found
    // in the data.
    throw JsonDecodeError(path.key("scores").text(),
                          "holds " + formatInteger(static_cast<std::int64_t>(track.scores.size())) +
                              " scores for " + formatInteger(static_cast<std::int64_t>(track.boxes.size())) +
                              " boxes; a speaking track needs one score per box");
  }
  return track;
}

// Returns copies, so changing them does not alter the shots.
std::vector<ReframeAnalysis::Sample> ReframeAnalysis::samples() const {
  std::vector<Sample> all;
  for (const auto& shot : shots) all.insert(all.end(), shot.samples.begin(), shot.samples.end());
  return all;
}

ReframeAnalysis ReframeAnalysis::resized(FrameSize size) const {
  ReframeAnalysis copy = *this;
  copy.sourceSize = size;
  return copy;
}

ReframeAnalysis ReframeAnalysis::onCutClock() const {
  // Zero, negative and NaN leads leave everything as it is. The check for shots also has to come
  // before front and back, which need at least one.
  if (!(firstFrame > 0) || shots.empty()) return *this;
  const double lead = firstFrame;
  const double low = shots.front().start;
  const double high = shots.back().end;
  // For the edges of spans. The last shot's end stays put instead of leaving a gap of one lead at
  // the end, and times at or before the first start are unchanged. A boundary shared by two shots
  // goes through the same sum twice, so they still meet.
  auto clamped = [&](double t) {
    if (t <= low) return t;
    if (t >= high) return high;
    return std::max(low, t - lead);
  };
  // For moments rather than span edges: there is no hold at the end, so a sample at exactly 10
  // moves to 9.5, and one at 0.2 stops at the first shot's start.
  auto earlier = [&](double t) { return std::max(low, t - lead); };

  ReframeAnalysis moved = *this;
  for (auto& shot : moved.shots) {
    shot.start = clamped(shot.start);
    shot.end = clamped(shot.end);
    for (auto& sample : shot.samples) sample.time = earlier(sample.time);
  }
  for (auto& divider : moved.dividers) {
    divider.start = clamped(divider.start);
    divider.end = clamped(divider.end);
  }
  for (auto& picture : moved.pictures) {
    picture.start = clamped(picture.start);
    picture.end = clamped(picture.end);
  }
  // Moving the start is enough, since a track's end and the time of each box are counted from it.
  for (auto& track : moved.speakers) track.start = earlier(track.start);
  // Marks the shift as done; a second call then returns at the first check.
  moved.firstFrame = 0;
  return moved;
}

Json ReframeAnalysis::toJson() const {
  return JsonObjectWriter()
      .set("sourceSize", sourceSize)
      .set("shots", shots)
      .set("failedFrames", failedFrames)
      .set("recurringText", recurringText)
      .set("facecams", facecams)
      .set("content", content)
      .set("dividers", dividers)
      .set("firstFrame", firstFrame)
      .set("pictures", pictures)
      .set("speakers", speakers)
      .take();
}

// Size, shots, failed frames and speakers have to be present. The other keys may be absent and
// then take the values a fresh analysis has, so data without them still decodes.
ReframeAnalysis ReframeAnalysis::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  ReframeAnalysis analysis;
  analysis.sourceSize = reader.required<FrameSize>("sourceSize");
  analysis.shots = reader.required<std::vector<Shot>>("shots");
  analysis.failedFrames = reader.required<int>("failedFrames");
  analysis.recurringText = reader.valueOr<std::vector<TextLine>>("recurringText", {});
  analysis.facecams = reader.valueOr<std::vector<Facecam>>("facecams", {});
  // Without a stored value the whole frame counts as content, as if there were no bars.
  analysis.content = reader.valueOr<FrameRect>("content", FrameRect::unit());
  analysis.dividers = reader.valueOr<std::vector<Divider>>("dividers", {});
  analysis.firstFrame = reader.valueOr<double>("firstFrame", 0.0);
  analysis.pictures = reader.valueOr<std::vector<Picture>>("pictures", {});
  // Read as required, unlike the other lists beside it: an analysis with no speakers has to say so
  // with an empty list.
  analysis.speakers = reader.required<std::vector<SpeakingTrack>>("speakers");
  return analysis;
}

}  // namespace dedava
