// FCPXML 1.10: one library, one event, one project whose sequence holds every
// cut end to end as asset clips pointing at the recordings themselves.
#include "handoff/timeline_writers.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "handoff/frame_arithmetic.h"

#include <map>
#include <optional>
#include <utility>

namespace dedava::TimelineHandoff {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Values go between the quotes exactly as given, so names and URLs have to pass through xmlText
// before they get here. With isEmpty false the element stays open and the caller must push its
// closing line.
std::string tag(int indent, const std::string& name, const Attributes& attributes, bool isEmpty) {
  std::string line(static_cast<std::size_t>(indent), ' ');
  line += "<" + name;
  for (const auto& [key, value] : attributes) line += " " + key + "=\"" + value + "\"";
  line += isEmpty ? "/>" : ">";
  return line;
}

// k frames at the rate as "k×N/Ds", unreduced.
std::string rationalTime(std::int64_t frames, const FrameRate& rate, const Cut& cut) {
  // The count is multiplied into the numerator and the denominator stays put: 90 frames at
  // 1001/30000 become 90090/30000s. The cut serves only to name the culprit when the product
  // overflows.
  auto numerator = detail::checkedProduct(frames, rate.frameDurationNumerator);
  if (!numerator) throw countTooLarge(cut);
  return formatInteger(*numerator) + "/" + formatInteger(rate.frameDurationDenominator) + "s";
}

std::string formatAttributeText(const FrameRate& rate, std::int64_t width, std::int64_t height) {
  return "frameDuration=\"" + rate.frameDurationAttribute() + "\" width=\"" + formatInteger(width) + "\" height=\"" +
         formatInteger(height) + "\"";
}

class FcpxmlBuilder {
 public:
  FcpxmlBuilder(const Timeline& timeline, FrameRate rate) : timeline_(timeline), rate_(rate) {}

  std::string build() {
    // The sequence format goes first so that it takes the identifier r1, which document() writes
    // out literally. Assets must all exist before the clips, because addClip looks up each cut's
    // asset.
    addSequenceFormat();
    for (const auto& cut : timeline_.cuts) addAsset(cut);
    std::int64_t offset = 0;
    for (const auto& cut : timeline_.cuts) offset = addClip(cut, offset);
    // An empty list has no last cut to name in an error, so it gets a literal zero instead of a
    // call to back().
    const std::string duration = timeline_.cuts.empty() ? "0s" : rationalTime(offset, rate_, timeline_.cuts.back());
    const std::string name = xmlText(timeline_.name);
    return document(name, duration);
  }

 private:
  struct AssetEntry {
    std::string id;
    std::int64_t startFrames = 0;
  };

  // Formats and assets draw from the same counter, so an identifier is never given out twice.
  std::string nextIdentifier() { return "r" + formatInteger(nextNumber_++); }

  // The attribute text itself is the key: sources with the same size and the same spelled frame
  // duration share a format, while 100/3000 and 1/30 would get one each.
  std::string formatIdentifier(const std::string& attributeText) {
    auto known = formats_.find(attributeText);
    if (known != formats_.end()) return known->second;
    std::string id = nextIdentifier();
    formats_.emplace(attributeText, id);
    formatLines_.push_back("        <format id=\"" + id + "\" " + attributeText + "/>");
    return id;
  }

  void addSequenceFormat() {
    // This size stands when no cut has video. Otherwise the first video cut sets it, the same cut
    // that sets the timeline's rate.
    std::int64_t width = 1920, height = 1080;
    for (const auto& cut : timeline_.cuts) {
      if (!cut.video) continue;
      width = cut.video->width, height = cut.video->height;
      break;
    }
    formatIdentifier(formatAttributeText(rate_, width, height));
  }

  void addAsset(const Cut& cut) {
    const std::filesystem::path path = standardizedPath(cut);
    // One asset serves every cut of a recording. The first cut seen supplies its name, duration,
    // streams and format.
    if (assets_.contains(path.native())) return;
    std::optional<FrameRate> sourceRate;
    std::optional<std::string> format;
    // An audio-only cut leaves both optionals empty: its duration is then counted in the
    // timeline's rate and the format attribute is left out.
    if (cut.video) {
      sourceRate = exactSourceRate(cut);
      format = formatIdentifier(formatAttributeText(*sourceRate, cut.video->width, cut.video->height));
    }
    // This count is in timeline frames. sourceStartFrames throws for a nonzero timecode at another
    // rate, so addClip can add the stored value to a clip's start without converting it.
    const std::int64_t startFrames = sourceStartFrames(cut, rate_);
    const std::string id = nextIdentifier();
    assets_.emplace(path.native(), AssetEntry{id, startFrames});
    // For example, 10 s at 1001/30000 is 299.7 frames, which rounds up to 300 and is written as
    // 300300/30000s.
    const FrameRate assetRate = sourceRate.value_or(rate_);
    // Rounded up: a clip takes whole frames of the timeline up to the
    // recording's end, and on another grid than the asset's, rounding the
    // asset down could end it before its clip (which editors refuse).
    auto frames =
        detail::ceiledCount(cut.sourceDurationSeconds * static_cast<double>(assetRate.frameDurationDenominator) /
                            static_cast<double>(assetRate.frameDurationNumerator));
    if (!frames) throw countTooLarge(cut);
    Attributes attributes{{"id", id},
                          {"name", xmlText(lastPathComponent(cut.mediaURL))},
                          {"start", startFrames == 0 ? "0s" : rationalTime(startFrames, rate_, cut)},
                          {"duration", rationalTime(*frames, assetRate, cut)}};
    if (cut.video) attributes.emplace_back("hasVideo", "1");
    if (cut.hasAudio) attributes.emplace_back("hasAudio", "1");
    if (format) attributes.emplace_back("format", *format);
    const std::string source = xmlText(fileURLText(path));
    assetLines_.push_back(tag(8, "asset", attributes, false));
    assetLines_.push_back(tag(12, "media-rep", {{"kind", "original-media"}, {"src", source}}, true));
    assetLines_.push_back("        </asset>");
  }

  std::int64_t addClip(const Cut& cut, std::int64_t offset) {
    const FrameSpan clip = span(cut, rate_);
    const AssetEntry& asset = assets_.at(standardizedPath(cut).native());
    // A clip's start is counted from the recording's own timecode, not from zero: an in point of
    // 30 frames in an asset starting at 108000 gives 108030.
    auto start = detail::checkedSum(clip.start, asset.startFrames);
    auto end = detail::checkedSum(offset, clip.length);
    if (!start || !end) throw countTooLarge(cut);
    clipLines_.push_back(tag(24, "asset-clip",
                             {{"ref", asset.id},
                              {"offset", rationalTime(offset, rate_, cut)},
                              {"name", xmlText(cut.displayName)},
                              {"start", rationalTime(*start, rate_, cut)},
                              {"duration", rationalTime(clip.length, rate_, cut)}},
                             true));
    // The end becomes the next clip's offset, so the spine has neither gaps nor overlaps and the
    // last value is the sequence's length.
    return *end;
  }

  std::string document(const std::string& name, const std::string& duration) const {
    std::vector<std::string> lines{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!DOCTYPE fcpxml>",
                                   "<fcpxml version=\"1.10\">", "    <resources>"};
    lines.insert(lines.end(), formatLines_.begin(), formatLines_.end());
    lines.insert(lines.end(), assetLines_.begin(), assetLines_.end());
    lines.push_back("    </resources>");
    lines.push_back("    <library>");
    // Event and project carry the same name, already escaped by build().
    lines.push_back(tag(8, "event", {{"name", name}}, false));
    lines.push_back(tag(12, "project", {{"name", name}}, false));
    lines.push_back(
        tag(16, "sequence", {{"format", "r1"}, {"duration", duration}, {"tcStart", "0s"}, {"tcFormat", "NDF"}}, false));
    lines.push_back("                    <spine>");
    lines.insert(lines.end(), clipLines_.begin(), clipLines_.end());
    for (const char* closing : {"                    </spine>", "                </sequence>", "            </project>",
                                "        </event>", "    </library>", "</fcpxml>"}) {
      lines.emplace_back(closing);
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  // Held by reference, so the timeline must outlive the builder. In fcpxml() the builder is a
  // temporary used up within one expression.
  const Timeline& timeline_;
  const FrameRate rate_;
  std::int64_t nextNumber_ = 1;
  std::map<std::string, std::string> formats_;
  // Keyed by the standardized path. The maps sort by key, so the line vectors below keep the order
  // of first use for the output.
  std::map<std::string, AssetEntry> assets_;
  std::vector<std::string> formatLines_;
  std::vector<std::string> assetLines_;
  std::vector<std::string> clipLines_;
};

}  // namespace

std::string fcpxml(const Timeline& timeline) {
  // Validation comes first because timelineRate does not check the cuts itself.
  validate(timeline);
  const FrameRate rate = timelineRate(timeline).rate;
  return FcpxmlBuilder(timeline, rate).build();
}

}  // namespace dedava::TimelineHandoff
