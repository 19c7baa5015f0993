// The quick schema-stamp probe: judges a stored transcript file by its
// top-level "schemaVersion" without building any of its contents.
#include "foundation/json_codec.h"
#include "transcript/transcript.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace dedava {

namespace {

bool isJsonSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The value means something only when kind is found. A missing stamp still gives the file a chance
// as a legacy transcript, while a malformed one makes it unreadable at once.
struct Stamp {
  enum class Kind { missing, malformed, found } kind = Kind::missing;
  std::int64_t value = 0;
};

// Accepts a run of plain decimal digits after optional white space. A minus sign, a quote or null
// leaves the run empty, so the stamp counts as malformed, not as missing.
Stamp parseStampValue(std::string_view bytes, std::size_t position) {
  while (position < bytes.size() && isJsonSpace(bytes[position])) ++position;
  std::size_t digitsStart = position;
  std::uint64_t value = 0;
  bool overflow = false;
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9') {
    auto digit = static_cast<std::uint64_t>(bytes[position] - '0');
    // Tests before multiplying, so the sum never passes the signed 64-bit limit
    // 9223372036854775807. With 922337203685477580 read so far, a 7 still fits, but for an 8 the
    // bound drops to 922337203685477579 and overflow is set.
    if (!overflow && value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
    ++position;
  }
  if (position == digitsStart || overflow) return {Stamp::Kind::malformed};
  // Without this check 3.5 or 3e2 would pass as version 3.
  if (position < bytes.size()) {
    char next = bytes[position];
    if (next == '.' || next == 'e' || next == 'E') return {Stamp::Kind::malformed};
  }
  return {Stamp::Kind::found, static_cast<std::int64_t>(value)};
}

// Walks the bytes once, tracking only nesting depth and whether it is inside a string, so
// brackets, commas and colons within strings count for nothing. The first matching key at depth 1
// decides.
Stamp findTopLevelStamp(std::string_view bytes) {
  constexpr std::string_view stampKey = "schemaVersion";
  std::size_t position = 0;
  while (position < bytes.size() && isJsonSpace(bytes[position])) ++position;
  if (position >= bytes.size() || bytes[position] != '{') return {};
  ++position;
  if (position >= bytes.size()) return {};

  int depth = 1;
  bool inString = false;
  bool escaped = false;
  std::size_t stringStart = 0;
  bool lastKeyIsStamp = false;
  for (; position < bytes.size(); ++position) {
    char byte = bytes[position];
    if (inString) {
      // The byte after a backslash is skipped unseen, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
        // This also runs for string values. In {"a":"schemaVersion","b":1} the value sets the
        // flag, and the comma clears it before the colon after "b" is reached. Raw bytes are
        // compared, so a key spelled with escapes does not match.
        if (depth == 1) lastKeyIsStamp = bytes.substr(stringStart, position - stringStart) == stampKey;
      }
      continue;
    }
    switch (byte) {
      case '"':
        inString = true;
        stringStart = position + 1;
        break;
      case ',': lastKeyIsStamp = false; break;
      case '{':
      case '[':
        ++depth;
        lastKeyIsStamp = false;
        break;
      case '}':
      case ']':
        if (depth == 1) return {};
        --depth;
        lastKeyIsStamp = false;
        break;
      case ':':
        if (depth == 1 && lastKeyIsStamp) return parseStampValue(bytes, position + 1);
        break;
      default: break;
    }
  }
  return {};
}

}  // namespace

TranscriptEnvelopeSchemaVerdict Transcript::schemaVerdict(std::string_view bytes) {
  Stamp stamp = findTopLevelStamp(bytes);
  switch (stamp.kind) {
    case Stamp::Kind::found:
      if (stamp.value == currentSchemaVersion) return TranscriptEnvelopeSchemaVerdict::current();
      if (stamp.value > currentSchemaVersion) return TranscriptEnvelopeSchemaVerdict::fromNewerApp(stamp.value);
      return TranscriptEnvelopeSchemaVerdict::stale(stamp.value);
    case Stamp::Kind::malformed: return TranscriptEnvelopeSchemaVerdict::unreadableEnvelope();
    case Stamp::Kind::missing: break;
  }
  // No stamp: a JSON object from before versions were stamped is stale work;
  // anything else is no transcript at all.
  try {
    // Only a file without a stamp pays for a full parse.
    Json whole = parseJson(bytes);
    if (whole.is_object()) return TranscriptEnvelopeSchemaVerdict::stale(legacyVersion);
  } catch (const std::exception&) {
  }
  return TranscriptEnvelopeSchemaVerdict::unreadableEnvelope();
}

}  // namespace dedava
