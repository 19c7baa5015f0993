// library-scan ROOT [--verify]: prints the library's sessions as the library
// screen would see them, newest first, as JSON. With --verify every
// recording found is fingerprinted and checked against its recorded content
// (as the second scan of the application does); without it nothing is hashed
// and no recording may give a poster frame. Exits 1 when the root cannot be
// listed (the JSON then names the problem), 2 on a wrong command line.
#include "foundation/file_url.h"
#include "foundation/json_codec.h"
#include "library/dezuza_library_scanner.h"

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::optional<std::string> root;
  bool verify = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--verify") {
      verify = true;
    } else if (!argument.starts_with("-") && !root) {
      root = std::string(argument);
    } else {
      root.reset();
      break;
    }
  }
  if (!root) {
    std::cerr << "usage: library-scan ROOT [--verify]\n";
    return 2;
  }
  std::filesystem::path rootFolder;
  try {
    // Taken from the current folder, so that every path printed is whole.
    rootFolder = dedava::absolutePath(*root);
  } catch (const std::exception& error) {
    std::cerr << "library-scan: " << error.what() << "\n";
    return 2;
  }
  const auto scan = dedava::dezuza::DezuzaLibraryScanner::scan(rootFolder, verify);
  std::cout << dedava::dumpJsonPretty(scan.toJson()) << "\n";
  return scan.problem ? 1 : 0;
}
