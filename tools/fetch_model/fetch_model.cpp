// fetch-model: downloads one model file with the application's resumable
// downloader, for trying a hub, a pin or a network by hand.
//
//   fetch-model <url> <destination> [--bytes N] [--sha256 HEX]
//
// Prints a progress line per MiB and a line before each retry; on failure the
// error's text for the user goes to standard error and the exit status is 1.
// A wrong command line exits with 2 before anything is asked of the server:
// an address that is not https (plain http only from this computer), a
// destination that is not a new or plain file in a folder that is there (a
// device, a FIFO, a link or a folder in its place is never replaced), a
// digest that is not 64 hex digits, a negative size.
#include "foundation/command_line.h"
#include "foundation/format.h"
#include "modelinstall/resumable_downloader.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <string>

namespace {

using namespace dedava;

bool isDigest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

const CommandLine commandLine =
    CommandLine("fetch-model", "Downloads one model file with the application's resumable downloader.")
        .positional("<url>", ArgumentValue::text("the file's https address (plain http only from this computer)",
                                                 ResumableDownloader::acceptsAddress)
                                 .example("https://huggingface.co/owner/model/resolve/main/model.gguf"))
        .positional("<destination>", ArgumentValue::outputFile("the path of the file to write, such as "
                                                               "models/model.gguf"))
        .option("--bytes", "N",
                ArgumentValue::wholeNumber("a whole number of bytes, 0 or more", 0,
                                           std::numeric_limits<std::int64_t>::max()))
        .option("--sha256", "HEX", ArgumentValue::text("the file's SHA-256 as 64 hex digits", isDigest));

void printProgress(const ResumableDownloader::Progress& progress) {
  std::string line = "downloaded " + formatInteger(progress.completedBytes);
  if (progress.totalBytes) line += " of " + formatInteger(*progress.totalBytes);
  line += " bytes";
  if (progress.retrying) line += "; retrying after: " + *progress.retrying;
  std::cout << line << std::endl;
}

int fetch(const CommandLineArguments& arguments) {
  const std::string destination = arguments.path("<destination>")->string();
  ResumableDownloader downloader;
  const auto size = downloader.download(*arguments.text("<url>"), destination, arguments.wholeNumber("--bytes"),
                                        arguments.text("--sha256"), printProgress);
  std::cout << "installed " << destination << " (" << formatInteger(size) << " bytes)" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, fetch); }
