/*
 * Plays a stored transcript back as if a recording had been recognized. transcribe sends the
 * notices and progress steps, then either throws the stored error or fits the transcript to the
 * file's duration: tile repeats it for a clearly longer recording, trim cuts it for a shorter one.
 * Both build a new segment list, leave the stored transcript untouched, and use wordsUntil to keep
 * word times inside their segment. synthesizeWords gives the default transcript its word timing.
 */
#include "transcription/mock_transcriber.h"

#include "foundation/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace dedava {

namespace {

TranscriptSegment cannedSegment(std::int64_t id, double start, double end, std::string text) {
  // Must run before the next line moves the text away; the words hold their own copies of it.
  auto words = MockTranscriber::synthesizeWords(text, start, end);
  return TranscriptSegment{id, start, end, std::move(text), std::nullopt, std::nullopt, std::move(words)};
}

// The words of a segment moved by `offset` and cut at `end`.
std::optional<std::vector<TranscriptWord>> wordsUntil(const std::optional<std::vector<TranscriptWord>>& words,
                                                      double offset, double end) {
  // A segment without word timing stays without it, which differs from having an empty word list.
  if (!words) return std::nullopt;
  std::vector<TranscriptWord> kept;
  for (const auto& word : *words) {
    const double start = word.start + offset;
    // A word starting exactly at the cut is dropped, and the negated test drops a NaN start too.
    // Cut at 4, a word at 3.5-4.5 becomes 3.5-4.
    if (!(start < end)) continue;
    kept.push_back({start, std::min(end, word.end + offset), word.text, word.probability});
  }
  return kept;
}

}  // namespace

const Transcript& MockTranscriber::defaultTranscript() {
  static const Transcript transcript(
      {
          cannedSegment(0, 0, 4, "Um, yeah, so anyway, you know."),
          cannedSegment(1, 4, 14,
                        "The thing nobody tells you about freelancing is that the hardest part is not the work "
                        "\xE2\x80\x94 it's choosing what work to refuse."),
          cannedSegment(2, 14, 19, "Anyway, that's, uh, that's what I've been up to."),
          cannedSegment(3, 19, 30,
                        "My grandfather used to say that a man who can't say no will spend his whole life finishing "
                        "other people's projects, and I think about that every day."),
          cannedSegment(4, 30, 34, "Right, so, yeah."),
      },
      "en", "mock");
  return transcript;
}

MockTranscriber::MockTranscriber(Transcript transcript, std::exception_ptr failureError)
    : MediaTranscribing(typeName), transcript_(std::move(transcript)), failureError_(std::move(failureError)) {}

Transcript MockTranscriber::transcribe(const MediaFile& file, const LifecycleCallback& lifecycle,
                                       const ProgressCallback& progress, const TaskContext&) {
  if (lifecycle) {
    lifecycle(TranscriberLifecycle::loadingModel());
    lifecycle(TranscriberLifecycle::transcribing(0));
  }
  for (double step : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    if (progress) progress(step);
    std::this_thread::yield();
  }
  // Thrown after progress has reached 1, so a failing run first delivers the same notices as a
  // successful one.
  if (failureError_) std::rethrow_exception(failureError_);

  if (transcript_.segments().empty()) return transcript_;
  const double duration = file.duration;
  const double lastEnd = transcript_.segments().back().end;
  // With the default transcript ending at 34 s, 40 s is tiled, 39 s and 33.97 s return it
  // unchanged, and 33 s is trimmed.
  if (lastEnd + 5 < duration) return tile(transcript_, duration);
  if (duration + 0.05 < lastEnd) return trim(transcript_, duration);
  return transcript_;
}

Transcript MockTranscriber::tile(const Transcript& transcript, double duration) {
  const auto& segments = transcript.segments();
  if (segments.empty()) return transcript;
  // Silence before the first segment is repeated with each round; a pause after the last one is
  // not known here, so rounds follow directly.
  const double period = segments.back().end;
  // An endless duration would never be filled.
  if (!(period > 0) || !std::isfinite(duration)) return transcript;
  if (!(duration > 0)) return transcript.replacingSegments({});

  std::vector<TranscriptSegment> tiled;
  std::int64_t nextId = 0;
  // A 34 s transcript over 80 s runs at offsets 0, 34 and 68. The third round keeps 68-72 and cuts
  // 72-82 to 72-80, giving 12 segments.
  for (double offset = 0; offset < duration; offset += period) {
    for (const auto& segment : segments) {
      const double start = offset + segment.start;
      // Leaving the loop here relies on the segments being ordered by start.
      if (!(start < duration)) break;
      const double end = std::min(duration, offset + segment.end);
      tiled.push_back({nextId++, start, end, segment.text, segment.speakerId, segment.speakerConfidence,
                       wordsUntil(segment.words, offset, end)});
    }
  }
  return transcript.replacingSegments(std::move(tiled));
}

Transcript MockTranscriber::trim(const Transcript& transcript, double duration) {
  if (!(std::isfinite(duration) && duration > 0)) return transcript.replacingSegments({});
  std::vector<TranscriptSegment> kept;
  for (const auto& segment : transcript.segments()) {
    const double end = std::min(duration, segment.end);
    // The second test also drops segments without positive length. Kept segments retain their ids,
    // unlike in tile.
    if (!(segment.start < duration && segment.start < end)) continue;
    auto copy = segment;
    copy.end = end;
    copy.words = wordsUntil(segment.words, 0, end);
    kept.push_back(std::move(copy));
  }
  return transcript.replacingSegments(std::move(kept));
}

std::vector<TranscriptWord> MockTranscriber::synthesizeWords(std::string_view text, double start, double end) {
  const auto pieces = unicode_text::splitAtWhitespace(text);
  // Also keeps the division below from having a zero count.
  if (pieces.empty() || !(start < end)) return {};
  const double step = (end - start) / static_cast<double>(pieces.size());
  std::vector<TranscriptWord> words;
  words.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const double wordStart = start + step * static_cast<double>(i);
    // The last word takes the exact end, so rounding in the steps cannot leave it short of or past
    // the segment.
    const double wordEnd = i + 1 == pieces.size() ? end : wordStart + step;
    words.push_back({wordStart, wordEnd, std::string(pieces[i]), 0.95});
  }
  return words;
}

}  // namespace dedava
