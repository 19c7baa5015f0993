#include "reference_naming_command.h"

#include "foundation/format.h"
#include "foundation/utf8_text.h"
#include "speakers/speaker_transcript_aligner.h"

#include <map>
#include <stdexcept>

namespace dedava {
namespace {

Transcript readTranscript(std::string_view bytes, const std::string& path) {
  try {
    return Transcript::decode(bytes);
  } catch (const std::exception& error) {
    throw std::runtime_error("The file " + path + " is not a transcript this program reads: " + error.what());
  }
}

std::string readReference(std::string_view bytes, const std::string& path) {
  if (!isValidUtf8(bytes)) {
    throw std::runtime_error("The reference transcript " + path + " is not UTF-8 text. Save it as UTF-8 and try again.");
  }
  return std::string(bytes);
}

}  // namespace

std::string referenceNamingReport(std::string_view transcriptBytes, const std::string& transcriptPath,
                                  std::string_view referenceBytes, const std::string& referencePath) {
  const Transcript transcript = readTranscript(transcriptBytes, transcriptPath);
  const auto reference =
      SpeakerTranscriptAligner::parseColonDelimitedLines(readReference(referenceBytes, referencePath));
  if (reference.empty()) {
    throw std::runtime_error("The reference transcript " + referencePath +
                             " has no \"Name: text\" lines. Write one line per turn, such as \"Alice: Hello.\"");
  }
  const auto result = SpeakerTranscriptAligner::align(transcript, reference, std::nullopt, {});

  std::string text = "segments:\n";
  for (const auto& segment : result.transcript.segments()) {
    text += "  " + formatInteger(segment.id) + "  " + formatFixed(segment.start, 3) + "-" + formatFixed(segment.end, 3) +
            "  " + segment.speakerId.value_or("-") + "  " +
            (segment.speakerConfidence ? formatFixed(*segment.speakerConfidence, 3) : std::string("-")) + "  " +
            segment.text + "\n";
  }
  std::map<Uuid, std::string> personNames;
  for (const auto& person : result.people) personNames[person.id] = person.displayName;
  text += "speakers:\n";
  for (const auto& speaker : result.speakers) {
    const auto person = speaker.personID ? personNames.find(*speaker.personID) : personNames.end();
    text += "  " + speaker.id + "  " + speaker.displayName + "  person: " +
            (person != personNames.end() ? person->second : std::string("-")) + "\n";
  }
  text += "people:\n";
  for (const auto& person : result.people) {
    text += "  " + person.displayName + "  (" +
            (person.nameProvenance ? std::string(NameProvenance::text(person.nameProvenance->kind)) : "unnamed") + ")\n";
  }
  text += "matched " + formatInteger(static_cast<std::int64_t>(result.matches.size())) + " of " +
          formatInteger(static_cast<std::int64_t>(result.transcript.segments().size())) + " segments\n";
  return text;
}

}  // namespace dedava
