/*
 * Reads a transcript and a reference text, aligns them and lays the result out as segments,
 * speakers, people and a match count. The transcript is read and decoded before the reference is
 * opened, so when both are bad the transcript is the one reported. Content that cannot be used is
 * refused with the file's path in the message, before any alignment.
 */
#include "reference_naming_command.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/utf8_text.h"
#include "runtime/package_folder.h"
#include "speakers/speaker_transcript_aligner.h"

#include <map>
#include <stdexcept>

namespace dedava {
namespace {

// 32 MiB, or 33,554,432 bytes; the braces make the shift run in std::size_t.
constexpr std::size_t largestReferenceBytes = std::size_t{32} << 20;

// A command line's input: the person's file, a link to one or a stream, read
// whole up to what its kind holds.
std::string readInput(const std::string& path, std::size_t limit) {
  // The limit matters most for a stream, which has no size to check beforehand and may never end.
  return DurableFile::read(
      path, {.limit = limit, .links = DurableFile::Links::follow, .kinds = DurableFile::Kinds::alsoStreams});
}

Transcript readTranscript(const std::string& path) {
  const std::string bytes = readInput(path, largestTranscriptBytes);
  // Covers decoding alone, so a failure to read the file keeps its own message.
  try {
    return Transcript::decode(bytes);
  } catch (const std::exception& error) {
    throw std::runtime_error("The file " + path + " is not a transcript this program reads: " + error.what());
  }
}

std::string readReference(const std::string& path) {
  std::string text = readInput(path, largestReferenceBytes);
  // Checked before parsing: a Latin-1 "café", whose last byte is a lone E9, is refused here.
  if (!isValidUtf8(text)) {
    throw std::runtime_error("The reference transcript " + path + " is not UTF-8 text. Save it as UTF-8 and try again.");
  }
  return text;
}

}  // namespace

std::string referenceNamingReport(const std::string& transcriptPath, const std::string& referencePath) {
  const Transcript transcript = readTranscript(transcriptPath);
  const auto reference = SpeakerTranscriptAligner::parseColonDelimitedLines(readReference(referencePath));
  // Stops before align, which would have no turns to match.
  if (reference.empty()) {
    throw std::runtime_error("The reference transcript " + referencePath +
                             " has no \"Name: text\" lines. Write one line per turn, such as \"Alice: Hello.\"");
  }
  const auto result = SpeakerTranscriptAligner::align(transcript, reference, std::nullopt, {});

  std::string text = "segments:\n";
  // Walks the result's transcript, not the one read above, because the new speaker ids are in the
  // result.
  for (const auto& segment : result.transcript.segments()) {
    // A missing speaker or confidence prints as "-", which keeps the columns in place: "  7
    // 1.500-3.250  S1  0.875  Hello."
    text += "  " + formatInteger(segment.id) + "  " + formatFixed(segment.start, 3) + "-" + formatFixed(segment.end, 3) +
            "  " + segment.speakerId.value_or("-") + "  " +
            (segment.speakerConfidence ? formatFixed(*segment.speakerConfidence, 3) : std::string("-")) + "  " +
            segment.text + "\n";
  }
  std::map<Uuid, std::string> personNames;
  for (const auto& person : result.people) personNames[person.id] = person.displayName;
  text += "speakers:\n";
  for (const auto& speaker : result.speakers) {
    // A speaker without a person and one whose person is not in the list both end up at end(), and
    // print "-".
    const auto person = speaker.personID ? personNames.find(*speaker.personID) : personNames.end();
    text += "  " + speaker.id + "  " + speaker.displayName + "  person: " +
            (person != personNames.end() ? person->second : std::string("-")) + "\n";
  }
  text += "people:\n";
  for (const auto& person : result.people) {
    text += "  " + person.displayName + "  (" +
            (person.nameProvenance ? std::string(NameProvenance::text(person.nameProvenance->kind)) : "unnamed") + ")\n";
  }
  // Counts matches against all segments, such as "matched 9 of 12 segments".
  text += "matched " + formatInteger(static_cast<std::int64_t>(result.matches.size())) + " of " +
          formatInteger(static_cast<std::int64_t>(result.transcript.segments().size())) + " segments\n";
  return text;
}

}  // namespace dedava
