// fetch-model: downloads one model file with the application's resumable
// downloader, for trying a hub, a pin or a network by hand.
//
//   fetch-model <url> <destination> [--bytes N] [--sha256 HEX]
//
// Prints a progress line per MiB and a line before each retry; on failure the
// error's text for the user goes to standard error and the exit status is 1
// (2 for a wrong command line).
#include "foundation/format.h"
#include "modelinstall/resumable_downloader.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: fetch-model <url> <destination> [--bytes N] [--sha256 HEX]";

struct Arguments {
  std::string url;
  std::string destination;
  std::optional<std::int64_t> bytes;
  std::optional<std::string> sha256;
};

std::optional<Arguments> parse(const std::vector<std::string>& words) {
  Arguments parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if ((words[i] == "--bytes" || words[i] == "--sha256") && i + 1 < words.size()) {
      if (words[i] == "--bytes") {
        parsed.bytes = dedava::parseInteger(words[i + 1]);
        if (!parsed.bytes || *parsed.bytes < 0) return std::nullopt;
      } else {
        parsed.sha256 = words[i + 1];
      }
      ++i;
    } else if (words[i].starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(words[i]);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  parsed.url = positional[0];
  parsed.destination = positional[1];
  return parsed;
}

void printProgress(const dedava::ResumableDownloader::Progress& progress) {
  std::string line = "downloaded " + dedava::formatInteger(progress.completedBytes);
  if (progress.totalBytes) line += " of " + dedava::formatInteger(*progress.totalBytes);
  line += " bytes";
  if (progress.retrying) line += "; retrying after: " + *progress.retrying;
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) {
    std::cerr << usage << std::endl;
    return 2;
  }
  try {
    dedava::ResumableDownloader downloader;
    auto size = downloader.download(arguments->url, arguments->destination, arguments->bytes, arguments->sha256,
                                    printProgress);
    std::cout << "installed " << arguments->destination << " (" << dedava::formatInteger(size) << " bytes)"
              << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
