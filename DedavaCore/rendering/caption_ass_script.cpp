/*
 * Builds the subtitle script in picture pixels. The style is scaled once into shared values, which
 * give the header its styles; then each phrase is laid out and written as timed events, and all
 * lines are joined. A phrase with highlight segments is repeated in full for each segment with one
 * word lit. When the shadow is visible, each event comes as a pair, with the blurred copy on the
 * layer below the text.
 */
#include "rendering/caption_ass_script.h"

#include "foundation/format.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_layout.h"
#include "rendering/caption_script_text.h"
#include "rendering/caption_text_engine.h"

#include <algorithm>
#include <cmath>

namespace dedava::CaptionBurner {

namespace {

// The values every line of the script shares.
struct ScriptValues {
  std::string fontName;
  long long fontSize = 8;  // F
  std::string bold;
  std::string spacing;
  bool box = false;
  long long outline = 0;
  // The stroke alone, without the box's padding; the shadow style uses it even when there is a
  // box.
  long long plainOutline = 0;
  long long marginLR = 12;
  long long marginV = 12;
  CaptionStyle::RGBA shadow;
  bool shadowVisible = false;
  std::string blur;
  long long drop = 0;
};

ScriptValues valuesOf(const CaptionStyle& style, const FFmpegTool::PictureSize& size) {
  const double p = captionScale(size);
  ScriptValues v;
  const auto face = CaptionText::resolve(style.fontFamily);
  v.fontName = face.fullName;
  // Never below 8: a size of 10 at scale 0.5 rounds to 5 and becomes 8.
  v.fontSize = std::max<long long>(8, std::llround(p * style.fontSize));
  v.bold = face.bold ? "-1" : "0";
  v.spacing = formatFixed(p * style.tracking, 1);
  v.box = style.backgroundColor.has_value();
  v.plainOutline = std::max<long long>(0, std::llround(p * style.strokeWidth));
  // With a box, the outline width is the padding around the text, so it is at least 12 before
  // scaling. A stroke of 4 at scale 0.5 gives a padding of 6, but a plain outline of 2.
  v.outline = v.box ? std::max<long long>(1, std::llround(p * std::max(style.strokeWidth, 12.0))) : v.plainOutline;
  v.marginLR = std::max<long long>(12, std::llround(p * style.horizontalMargin));
  // The anchor is a fraction from the top, the margin a distance from the bottom: 0.9 in a height
  // of 1080 gives 108.
  v.marginV = std::max<long long>(12, std::llround(size.height * (1 - style.verticalAnchor)));
  v.shadow = style.shadowColor;
  // The two opacities multiply, 0.5 and 0.5 making 0.25. At zero, both the Shadow style and its
  // events are left out.
  v.shadow.a = style.shadowColor.a * style.shadowOpacity;
  v.shadowVisible = v.shadow.a > 0;
  v.blur = formatFixed(std::max(0.0, p * style.shadowRadius), 2);
  v.drop = std::llround(p * style.shadowOffsetY);
  return v;
}

std::vector<std::string> headerLines(const CaptionStyle& style, const FFmpegTool::PictureSize& size,
                                     const ScriptValues& v, const std::string& colorMatrix) {
  // Wrap style 2 breaks lines only where the text says so, which keeps the layout's own lines. The
  // Format line fixes the order in which the style lines below must list their values.
  std::vector<std::string> lines{
      "[Script Info]", "ScriptType: v4.00+", "PlayResX: " + formatInteger(std::max<long long>(1, std::llround(size.width))),
      "PlayResY: " + formatInteger(std::max<long long>(1, std::llround(size.height))), "WrapStyle: 2",
      "ScaledBorderAndShadow: yes", "YCbCr Matrix: " + colorMatrix, "", "[V4+ Styles]",
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding"};
  // Covers the columns from Italic to Angle, the same in both styles.
  const std::string common = ",0,0,0,100,100," + v.spacing + ",0,";
  const std::string margins = formatInteger(v.marginLR) + "," + formatInteger(v.marginLR) + ",";
  const std::string outlineColour = assColor(v.box ? *style.backgroundColor : style.strokeColor);
  const std::string backColour = assColor(v.box ? *style.backgroundColor : CaptionStyle::RGBA{0, 0, 0, 0});
  lines.push_back("Style: Default," + v.fontName + "," + formatInteger(v.fontSize) + "," + assColor(style.baseColor) +
                  "," + assColor(style.highlightColor) + "," + outlineColour + "," + backColour + "," + v.bold +
                  common + (v.box ? "3" : "1") + "," + formatInteger(v.outline) + ",0,2," + margins +
                  formatInteger(v.marginV) + ",1");
  if (v.shadowVisible) {
    const std::string s = assColor(v.shadow);
    // Border style 1 even with a box, so the shadow follows the letters and not the box. The
    // margin counts from the bottom, so a drop of 10 turns 108 into 98 and puts the copy lower.
    lines.push_back("Style: Shadow," + v.fontName + "," + formatInteger(v.fontSize) + "," + s + "," + s + "," + s +
                    ",&HFF000000," + v.bold + common + "1," + formatInteger(v.plainOutline) + ",0,2," + margins +
                    formatInteger(std::max<long long>(0, v.marginV - v.drop)) + ",1");
  }
  lines.insert(lines.end(), {"", "[Events]", "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                                             "Effect, Text"});
  return lines;
}

// The joined lines of a layout; `decorate` writes a run's escaped text.
template <typename Decorate>
std::string layoutText(const CaptionTextLayout& layout, Decorate decorate) {
  std::vector<std::string> lines;
  for (const CaptionLine& line : layout.lines) {
    std::string text;
    for (const CaptionTextRun& run : line) {
      const std::string escaped = assEscapedText(run.text);
      // Skipped before the separator is added, so an empty run leaves no stray gap.
      if (escaped.empty()) continue;
      if (!text.empty()) text += run.separator;
      text += decorate(run, escaped);
    }
    if (!text.empty()) lines.push_back(std::move(text));
  }
  return joined(lines, "\\N");
}

void phraseEvents(const CaptionPhrase& phrase, const CaptionStyle& phraseStyle, const CaptionStyle& style,
                  const FFmpegTool::PictureSize& size, const ScriptValues& v, bool anchored,
                  std::vector<std::string>& out) {
  const auto layout = captionLayout(phrase, phraseStyle, size);
  // One phrase that doesn't fit stops the whole script.
  if (!layout.fits) throw BurnError(BurnError::Kind::captionTextDoesNotFit);
  // The layout may settle on another size than the style's. With 40 in the style and 34 in the
  // layout, the events carry \fs34; with equal sizes, nothing.
  const std::string sizeOverride = layout.fontSize == v.fontSize ? "" : "\\fs" + formatInteger(layout.fontSize);
  const std::string mainOpen = sizeOverride.empty() ? "" : "{" + sizeOverride + "}";
  // Blur has no column in the styles, so each shadow event has to set it.
  const std::string shadowOpen = "{" + sizeOverride + "\\blur" + v.blur + "}";
  const auto plain = [](const CaptionTextRun&, const std::string& escaped) { return escaped; };
  if (layoutText(layout, plain).empty()) return;
  // In an event, a margin of 0 means the style's own margin, which is what phrases without anchors
  // use.
  long long mainMargin = 0, shadowMargin = 0;
  if (anchored) {
    mainMargin = std::max<long long>(12, std::llround(size.height * (1 - phraseStyle.verticalAnchor)));
    // Held at 1 because 0 would bring back the style's margin: 12 with a drop of 20 gives 1.
    shadowMargin = std::max<long long>(1, mainMargin - v.drop);
  }
  auto pair = [&](double start, double end, const std::string& shadowText, const std::string& mainText) {
    const std::string times = assTime(start) + "," + assTime(end);
    if (v.shadowVisible) {
      out.push_back("Dialogue: 0," + times + ",Shadow,,0,0," + formatInteger(shadowMargin) + ",," + shadowText);
    }
    out.push_back("Dialogue: 1," + times + ",Default,,0,0," + formatInteger(mainMargin) + ",," + mainText);
  };
  const auto segments = phrase.highlightSegments();
  // Without segments the phrase is one unlit event for its whole display time.
  if (segments.empty()) {
    pair(phrase.displayStart, phrase.displayEnd, shadowOpen + layoutText(layout, plain),
         mainOpen + layoutText(layout, plain));
    return;
  }
  for (const auto& segment : segments) {
    // The motion is timed to the spoken part of the word, while the event itself lasts until the
    // segment's end.
    const std::string motion = assMotionOverride(style.motion, segment.spokenEnd - segment.start);
    const auto main = [&](const CaptionTextRun& run, const std::string& escaped) {
      if (run.wordIndex != segment.wordIndex) return escaped;
      // The \r after the word drops all overrides, including the size set at the start of the
      // event, so the size is set again for the words that follow.
      return "{" + assColorOverride(style.highlightColor) + motion + "}" + escaped + "{\\r" + sizeOverride + "}";
    };
    const auto shadow = [&](const CaptionTextRun& run, const std::string& escaped) {
      if (run.wordIndex != segment.wordIndex) return escaped;
      // Same motion as the main text, so the two copies move together. Here the reset drops the
      // blur as well, and both are restored.
      return "{" + assColorOverride(v.shadow) + motion + "}" + escaped + "{\\r" + sizeOverride + "\\blur" + v.blur +
             "}";
    };
    pair(segment.start, segment.end, shadowOpen + layoutText(layout, shadow), mainOpen + layoutText(layout, main));
  }
}

}  // namespace

std::string assSubtitle(const std::vector<CaptionPhrase>& phrases, const CaptionStyle& style,
                        const FFmpegTool::PictureSize& renderSize, const std::optional<std::vector<double>>& anchors,
                        const std::string& colorMatrix) {
  const ScriptValues v = valuesOf(style, renderSize);
  std::vector<std::string> lines = headerLines(style, renderSize, v, colorMatrix);
  const auto styles = phraseStyles(phrases, style, anchors);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    // The phrase's own style decides layout and anchor; colours, motion and the shared values come
    // from the base style.
    phraseEvents(phrases[i], styles[i], style, renderSize, v, anchors.has_value(), lines);
  }
  return joined(lines, "\n") + "\n";
}

}  // namespace dedava::CaptionBurner
