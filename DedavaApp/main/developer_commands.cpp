/*
 * Turns a parsed command line into one plain-text report on standard output. The declarations and
 * the dispatcher are tied together by strings alone: the word after the program's name in a
 * declaration is compared in the dispatcher, and the positional names, angle brackets included,
 * are the keys it looks arguments up by. Each report is built whole before it is printed, so a
 * command that throws prints none of it.
 */
#include "developer_commands.h"

#include "foundation/format.h"
#include "inspection_commands.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/media_file.h"
#include "reference_naming_command.h"
#include "runtime/build_identity.h"
#include "speakers/speaker_model_bootstrap.h"
#include "transcript/speech_detection.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace dedava {

namespace {

// A transcript keeps a few hundred bytes per word: days of speech. A
// reference transcript is text of about that size.
constexpr std::size_t largestTranscriptBytes = 256 * 1000 * 1000;
// Decimal megabytes: 64,000,000 bytes. The product is computed as int and widened afterwards, so a
// limit above 2,147,483,647 would need a std::size_t factor.
constexpr std::size_t largestReferenceBytes = 64 * 1000 * 1000;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The detector, its settings and the speech ranges of one recording.
std::string detectSpeechReport(const std::filesystem::path& recording) {
  auto media = MediaFile::inspect(recording);
  // The installer is handed over as a function and not called here; whether it runs is up to the
  // detector.
  auto detected = SileroSpeechDetector::detect(media, &SpeakerModelBootstrap::ensureSharedAvailable);
  std::string text = "detector: " + detected.detector + "\n";
  text += "segmentation: " + detected.segmentation + "\n";
  text += "audio: " + formatFixed(detected.audioDuration, 3) + " s\n";
  // A recording without speech is no error: the report then ends after the audio line.
  for (const auto& range : detected.ranges) {
    text += "speech: " + formatFixed(range.start, 3) + " - " + formatFixed(range.end, 3) + " s\n";
  }
  return text;
}

}  // namespace

// A new command needs an entry here and a branch of the same name in runDeveloperCommand.
std::vector<CommandLine> developerCommandLines() {
  return {
      CommandLine("zareve-veduri --version", "Prints the build stamp."),
      CommandLine("zareve-veduri detect-speech", "Prints the speech ranges of a recording, as analysis finds them.")
          .positional("<recording>", ArgumentValue::inputFile("the recording to look for speech in")),
      CommandLine("zareve-veduri governor-probe",
                  "Prints the thermal zones, the memory pressure and the concurrency governor's level."),
      CommandLine("zareve-veduri package-inspect", "Prints a session package as the session library reads it.")
          .positional("<package>", ArgumentValue::folder("the session package (a .dedavaproj folder)")),
      CommandLine("zareve-veduri reference-naming",
                  "Names a transcript's speakers from a reference transcript the way analysis does, and prints the "
                  "result.")
          .positional("<transcript.json>", ArgumentValue::input("the transcript (a transcript JSON file)"))
          .positional("<reference.txt>", ArgumentValue::input("the reference transcript, \"Name: text\" lines")),
  };
}

int runDeveloperCommand(const CommandLineArguments& arguments) {
  const std::string& command = arguments.command();
  if (command == "--version") {
    print(BuildIdentity::current().summary() + "\n");
  } else if (command == "detect-speech") {
    // Start-up: what writers killed mid-write left in the caches goes first.
    EphemeralStoreHygiene::reapAbandonedWrites();
    // The dereference relies on the positional being declared above: a command line without it is
    // refused before this runs.
    print(detectSpeechReport(*arguments.path("<recording>")));
  } else if (command == "governor-probe") {
    print(governorProbeReport());
  } else if (command == "package-inspect") {
    print(packageInspectReport(arguments.path("<package>")->string()));
  } else if (command == "reference-naming") {
    // C++ leaves the order of these arguments open, so when both inputs are bad either may be the
    // one reported. Temporaries made for them live until print returns, which keeps views of their
    // bytes valid throughout.
    print(referenceNamingReport(readWholeInput(arguments, "<transcript.json>", largestTranscriptBytes),
                                arguments.path("<transcript.json>")->string(),
                                readWholeInput(arguments, "<reference.txt>", largestReferenceBytes),
                                arguments.path("<reference.txt>")->string()));
  } else {
    // Reached by a command that is declared but has no branch here.
    throw std::invalid_argument("no developer command is named " + command);
  }
  return 0;
}

}  // namespace dedava
