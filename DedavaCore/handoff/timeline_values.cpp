/*
 * Reads a recording's start timecode, checks a timeline before it is written out, and escapes text
 * for XML. Text that is not a timecode gives an empty result, while validate and xmlText throw a
 * HandoffError at the first problem they meet. No state is kept between calls. xmeml runs validate
 * before its other steps, so those can count on at least one cut and on finite, ordered ranges.
 */
#include "handoff/timeline_values.h"

#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace dedava::TimelineHandoff {

namespace {

std::optional<std::int64_t> digitsValue(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  // from_chars alone would accept a leading minus, so "-5" has to be turned away here. A number
  // too large for 64 bits passes this loop and is refused by the error check below.
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Pieces before the last separator split at every ":", plus the frames.
std::vector<std::string_view> timecodePieces(std::string_view text, std::size_t separator) {
  std::vector<std::string_view> pieces;
  std::string_view head = text.substr(0, separator);
  while (true) {
    auto colon = head.find(':');
    pieces.push_back(head.substr(0, colon));
    if (colon == std::string_view::npos) break;
    head.remove_prefix(colon + 1);
  }
  pieces.push_back(text.substr(separator + 1));
  return pieces;
}

}  // namespace

std::optional<SourceTimecode> SourceTimecode::parse(std::string_view text) {
  std::string_view trimmed = unicode_text::trimmedBlanks(text);
  if (trimmed.empty()) return std::nullopt;
  auto separator = trimmed.find_last_of(":;.,");
  if (separator == std::string_view::npos) return std::nullopt;
  auto pieces = timecodePieces(trimmed, separator);
  if (pieces.size() != 4) return std::nullopt;
  std::int64_t values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = digitsValue(pieces[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  // Only upper bounds are needed, as digitsValue never gives a negative number.
  if (values[0] > 23 || values[1] > 59 || values[2] > 59) return std::nullopt;
  return SourceTimecode{.rawValue = std::string(text),
                        .hours = values[0],
                        .minutes = values[1],
                        .seconds = values[2],
                        .frames = values[3],
                        .dropFrame = trimmed[separator] != ':'};
}

std::filesystem::path standardizedPath(const Cut& cut) { return cut.mediaURL.lexically_normal(); }

namespace {

void validateCut(const Cut& cut) {
  const std::string& path = cut.mediaURL.native();
  if (path.empty() || path.front() != '/') throw HandoffError::notAFileURL(path);
  // With an error code exists does not throw, so a path that cannot be examined counts as missing
  // too.
  std::error_code error;
  if (!std::filesystem::exists(cut.mediaURL, error)) throw HandoffError::sourceFileMissing(path);
  if (!cut.video && !cut.hasAudio) throw HandoffError::cutHasNoStreams(cut.displayName);
  // Written as a negated "less than" so that a NaN end fails as well; an empty range, with start
  // equal to end, is also refused.
  if (!std::isfinite(cut.startSeconds) || cut.startSeconds < 0 || !(cut.startSeconds < cut.endSeconds) ||
      !std::isfinite(cut.endSeconds)) {
    throw HandoffError::invalidCutRange(cut.displayName, cut.startSeconds, cut.endSeconds);
  }
  // A recording of unbounded length has no last frame to count to.
  if (!std::isfinite(cut.sourceDurationSeconds) || cut.endSeconds > cut.sourceDurationSeconds + 0.01) {
    throw HandoffError::cutBeyondSource(cut.displayName, cut.endSeconds, cut.sourceDurationSeconds);
  }
}

}  // namespace

void validate(const Timeline& timeline) {
  if (timeline.cuts.empty()) throw HandoffError::emptyTimeline();
  for (const auto& cut : timeline.cuts) validateCut(cut);
}

std::string xmlText(std::string_view text) {
  if (!isValidUtf8(text)) throw HandoffError::textNotRepresentableInXML(std::string(text));
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Runs after the UTF-8 check, so 0xEF can only be the first byte of a three-byte character.
    // The mask 0xFE folds BF onto BE, catching both endings in one test, while EF BF BD (U+FFFD)
    // passes.
    const bool isControl = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    const bool isNonCharacter = byte == 0xEF && i + 2 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
    if (isControl || isNonCharacter) throw HandoffError::textNotRepresentableInXML(std::string(text));
    switch (text[i]) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += text[i];
    }
  }
  return escaped;
}

}  // namespace dedava::TimelineHandoff
