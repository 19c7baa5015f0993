/*
 * Turns RTTM text into speaker turns and back. Input from a file or from bytes already read is
 * first checked to be UTF-8, and both routes end in the same line-by-line parser. That parser
 * hands each SPEAKER record to a helper which gives either a turn or a reason, and the reason is
 * thrown with the line number, so a bad record yields no turns at all. Rendering is the reverse,
 * and refuses identifiers that would break the one-record-per-line layout.
 */
#include "speakers/rttm.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "media/media_text.h"

#include <cmath>
#include <optional>

namespace dedava {

namespace {

// Uses the same line splitter as parse, so writing and reading agree on what a line break is.
bool holdsLineBreak(std::string_view text) { return media_text::lines(text).size() > 1; }

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    // With trailing blanks the first loop runs to the end and start equals at, so no empty field
    // is added.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// The shortest text that reads back as the value, always with a fractional
// part: -0.5 stays "-0.5", -2 becomes "-2.0".
std::string durationText(double value) {
  std::string text = formatShortest(value);
  // An exponent also marks the text as a floating-point number, so nothing is appended to it.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// The turn of one SPEAKER record, or the reason it is refused.
std::optional<SpeakerTurn> speakerRecord(const std::vector<std::string_view>& fields, std::string& reason) {
  // The speaker is the eighth field, index 7, so a shorter record has none; the fields after it
  // may be missing.
  if (fields.size() < 8) {
    reason = "expected at least 8 fields, got " + formatInteger(static_cast<std::int64_t>(fields.size()));
    return std::nullopt;
  }
  const std::string pair = std::string(fields[3]) + " " + std::string(fields[4]);
  const auto start = parseFloatLiteral(fields[3]);
  const auto duration = parseFloatLiteral(fields[4]);
  if (!start || !duration) {
    reason = "start/duration are not numbers: " + pair;
    return std::nullopt;
  }
  // This must come before the sign check: a NaN duration compares false with < 0 and would pass
  // there.
  if (!std::isfinite(*start) || !std::isfinite(*duration)) {
    reason = "non-finite start/duration: " + pair;
    return std::nullopt;
  }
  if (*duration < 0) {
    reason = "negative duration " + durationText(*duration);
    return std::nullopt;
  }
  // RTTM stores a length, a turn stores an end: start 3.2 and duration 1.5 give a turn from 3.2 to
  // 4.7. A zero duration is accepted.
  return SpeakerTurn{std::string(fields[7]), *start, *start + *duration};
}

}  // namespace

RTTM::ParseError::ParseError(std::int64_t line, std::string reason)
    : std::runtime_error("RTTM line " + formatInteger(line) + ": " + reason), line_(line), reason_(std::move(reason)) {}

std::vector<SpeakerTurn> RTTM::parse(std::string_view text) {
  std::vector<SpeakerTurn> turns;
  std::int64_t number = 0;
  for (std::string_view rawLine : media_text::lines(text)) {
    // Counted before any line is skipped, so the number in an error is the 1-based line of the
    // text.
    ++number;
    const std::string_view line = unicode_text::trimmedBlanks(rawLine);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const auto fields = splitFields(line);
    if (fields.empty() || fields.front() != "SPEAKER") continue;
    std::string reason;
    auto turn = speakerRecord(fields, reason);
    if (!turn) throw ParseError(number, std::move(reason));
    turns.push_back(std::move(*turn));
  }
  return turns;
}

std::vector<SpeakerTurn> RTTM::parseFile(const std::filesystem::path& file) {
  std::string bytes;
  try {
    // The person's file, a link to one or a stream, as large as a long
    // recording's turns make it.
    constexpr std::size_t largestRTTMBytes = std::size_t{64} << 20;
    bytes = DurableFile::read(
        file,
        {.limit = largestRTTMBytes, .links = DurableFile::Links::follow, .kinds = DurableFile::Kinds::alsoStreams});
  } catch (const DurableFileError& error) {
    throw FileError(error.what());
  }
  if (!isValidUtf8(bytes)) throw FileError("The RTTM file " + file.string() + " is not UTF-8 text.");
  return parse(std::string_view(bytes));
}

std::vector<SpeakerTurn> RTTM::parseText(std::string_view bytes, std::string_view source) {
  if (!isValidUtf8(bytes)) throw FileError(std::string(source) + " is not UTF-8 text, as an RTTM file is.");
  return parse(bytes);
}

std::string RTTM::render(const std::vector<SpeakerTurn>& turns, std::string_view fileID) {
  if (holdsLineBreak(fileID)) {
    throw RenderError("The RTTM file id \"" + std::string(fileID) +
                      "\" holds a line break, which would start a second record.");
  }
  std::string text;
  for (const auto& turn : turns) {
    if (holdsLineBreak(turn.speakerId)) {
      throw RenderError("The speaker id \"" + turn.speakerId +
                        "\" holds a line break, which would start a second RTTM record.");
    }
    // Start and duration are cut to three decimals separately, so an end read back can differ from
    // the original by about a millisecond.
    text += "SPEAKER " + std::string(fileID) + " 1 " + formatFixed(turn.start, 3) + " " +
            formatFixed(turn.duration(), 3) + " <NA> <NA> " + turn.speakerId + " <NA> <NA>\n";
  }
  return text;
}

}  // namespace dedava
