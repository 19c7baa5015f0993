// fetch-model: downloads one model file with the application's resumable
// downloader, for trying a hub, a pin or a network by hand.
//
//   fetch-model <url> <destination> [--bytes N] [--sha256 HEX]
//
// Prints a progress line per MiB and a line before each retry; on failure the
// error's text for the user goes to standard error and the exit status is 1.
// A wrong command line exits with 2 before anything is asked of the server:
// a destination that is a folder, a digest that is not 64 hex digits, a
// negative size.
#include "foundation/format.h"
#include "modelinstall/resumable_downloader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: fetch-model <url> <destination> [--bytes N] [--sha256 HEX]";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::string url;
  std::string destination;
  std::optional<std::int64_t> bytes;
  std::optional<std::string> sha256;
};

std::int64_t byteCount(const std::string& text) {
  const auto bytes = dedava::parseInteger(text);
  if (!bytes || *bytes < 0) throw UsageError("--bytes takes a whole number of bytes, 0 or more, not \"" + text + "\".");
  return *bytes;
}

std::string digest(const std::string& text) {
  const bool isHex = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (text.size() != 64 || !isHex) {
    throw UsageError("--sha256 takes the file's SHA-256 as 64 hex digits, not \"" + text + "\".");
  }
  return text;
}

Arguments parse(const std::vector<std::string>& words) {
  Arguments parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= words.size()) throw UsageError(word + " needs a value.");
      return words[++i];
    };
    if (word == "--bytes") {
      parsed.bytes = byteCount(value());
    } else if (word == "--sha256") {
      parsed.sha256 = digest(value());
    } else if (word.starts_with("--")) {
      throw UsageError("Unexpected argument \"" + word + "\".");
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 2) throw UsageError("A URL and a destination are needed.");
  parsed.url = positional[0];
  parsed.destination = positional[1];
  if (std::filesystem::is_directory(parsed.destination)) {
    const auto example = std::filesystem::path(parsed.destination) / "model.gguf";
    throw UsageError("The destination \"" + parsed.destination +
                     "\" is a folder; give the path of the file to write, such as \"" + example.string() + "\".");
  }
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
  std::optional<Arguments> arguments;
  try {
    arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "fetch-model: " << error.what() << "\n" << usage << std::endl;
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
