#include "rendering/caption_overlay_movie.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "rendering/caption_plate.h"
#include "rendering/caption_script_text.h"
#include "runtime/system_conditions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace dedava::CaptionBurner {

namespace {

// A time snapped up to the next frame boundary; a time within 0.51 ms past a
// boundary stays on it.
double snapped(double seconds, double fps) { return std::ceil(fps * (seconds - 0.00051)) / fps; }

// The times at which a segment needs a plate: its start and, while the word
// pops, every frame until the pop has settled.
std::vector<double> plateTimes(const CaptionPhrase::HighlightSegment& segment, const CaptionStyle& style, double s,
                               double e, double fps) {
  std::vector<double> times{s};
  if (style.motion.kind != CaptionStyle::HighlightMotion::Kind::pop) return times;
  double transition = std::round((segment.spokenEnd - segment.start) * 500);
  transition = std::isnan(transition) ? 30 : std::clamp(transition, 30.0, 90.0);
  const double limit = std::min(segment.start + transition / 1000 + 1 / fps, e);
  for (auto k = std::llround(fps * s) + 1; double(k) / fps < limit; ++k) times.push_back(double(k) / fps);
  return times;
}

bool hasVisibleText(const CaptionPhrase& phrase, const CaptionStyle& style) {
  std::string text;
  for (const auto& word : phrase.words) text += style.uppercase ? unicode_text::uppercased(word.text) : word.text;
  return !unicode_text::trimmedWhitespace(text).empty();
}

// One picture the movie shows: a phrase with one word highlighted at one
// scale. Plates of equal states are equal, so each is drawn once.
struct PlateState {
  std::vector<std::string> texts;
  CaptionStyle style;
  std::optional<std::size_t> wordIndex;
  double scale = 1;
  bool operator==(const PlateState&) const = default;
};

struct DistinctPlate {
  PlateState state;
  const CaptionPhrase* phrase = nullptr;
  std::filesystem::path file;
};

std::vector<std::string> textsOf(const CaptionPhrase& phrase) {
  std::vector<std::string> texts;
  for (const auto& word : phrase.words) texts.push_back(word.text);
  return texts;
}

// Draws the plates on as many threads as this process has processors (at
// most eight). The first failure stops the others and is thrown; so is a
// stop.
void drawPlates(const std::vector<DistinctPlate>& plates, const FFmpegTool::PictureSize& renderSize,
                const PlateRows& band, const std::stop_token& stopToken) {
  const std::size_t threads = std::min<std::size_t>(
      {plates.size(), static_cast<std::size_t>(activeProcessorCount()), std::size_t(8)});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next++; i < plates.size() && !failed; i = next++) {
      try {
        if (stopToken.stop_requested()) throw CancelledError();
        const DistinctPlate& plate = plates[i];
        writeCaptionPlate(*plate.phrase, plate.state.wordIndex, plate.state.style, renderSize, plate.state.scale,
                          plate.file, band);
      } catch (...) {
        std::lock_guard guard(lock);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

CaptionOverlay captionOverlayMovie(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                   const FFmpegTool::PictureSize& renderSize,
                                   const std::optional<std::vector<double>>& anchors,
                                   const std::vector<double>& breaks, double outputDuration, double frameRate,
                                   const std::filesystem::path& scratch, const std::stop_token& stopToken) {
  const double fps = std::isfinite(frameRate) && frameRate > 0 ? std::min(frameRate, 240.0) : 30.0;
  const auto phrases = checkedPhrases(words, style, breaks);
  const auto styles = phraseStyles(phrases, style, anchors);
  // First the timeline and the band every plate fits in, without drawing.
  std::vector<DistinctPlate> plates;
  std::vector<OverlaySegment> segments;
  PlateRows band{std::numeric_limits<int>::max(), 0};
  int n = 0;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    for (const auto& segment : phrases[i].highlightSegments()) {
      const double s = snapped(std::max(0.0, std::min(segment.start, outputDuration)), fps);
      const double e = snapped(std::min(segment.end, outputDuration), fps);
      if (s >= e) continue;
      const int number = n++;
      if (!hasVisibleText(phrases[i], styles[i])) continue;
      const auto times = plateTimes(segment, styles[i], s, e, fps);
      for (std::size_t k = 0; k < times.size(); ++k) {
        if (stopToken.stop_requested()) throw CancelledError();
        const double scale = styles[i].motion.scale(times[k] - segment.start, segment.spokenEnd - segment.start);
        PlateState state{textsOf(phrases[i]), styles[i], segment.wordIndex, scale};
        auto known = std::find_if(plates.begin(), plates.end(),
                                  [&](const DistinctPlate& plate) { return plate.state == state; });
        if (known == plates.end()) {
          const PlateRows rows = captionPlateRows(phrases[i], segment.wordIndex, styles[i], renderSize, scale);
          if (rows.bottom > rows.top) band = {std::min(band.top, rows.top), std::max(band.bottom, rows.bottom)};
          const auto file = scratch / (k == 0 ? "caption-" + formatInteger(number) + ".png"
                                              : "caption-" + formatInteger(number) + "-motion-" +
                                                    formatInteger(std::int64_t(k)) + ".png");
          known = plates.insert(plates.end(), {std::move(state), &phrases[i], file});
        }
        segments.push_back({known->file, times[k], k + 1 < times.size() ? times[k + 1] : e});
      }
    }
  }
  // An even top keeps the band's chroma rows where they were in the whole picture.
  const int height = static_cast<int>(std::max(1.0, std::round(renderSize.height)));
  if (band.bottom <= band.top) band = {0, std::min(height, 2)};
  band.top -= band.top % 2;
  // Then each distinct plate, drawn once at the band's size, side by side.
  const auto blank = scratch / "caption-blank.png";
  writeBlankCaptionPlate({renderSize.width, double(band.bottom - band.top)}, blank);
  drawPlates(plates, renderSize, band, stopToken);
  const auto concat = scratch / "captions.ffconcat";
  writeCaptionConcat(segments, blank, outputDuration, concat);
  return {concat, band.top, {std::move(segments), blank, outputDuration}};
}

}  // namespace dedava::CaptionBurner
