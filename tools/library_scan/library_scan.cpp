// library-scan ROOT [--verify]: prints the library's sessions as the library
// screen would see them, newest first, as JSON. With --verify every
// recording found is fingerprinted and checked against its recorded content
// (as the second scan of the application does); without it nothing is hashed
// and no recording may give a poster frame. A name that is not UTF-8 is
// printed with U+FFFD for its bad bytes. Exits 1 when the root cannot be
// listed, a file given as the root among them (the JSON then names the
// problem, and so does a line on standard error), 2 on a wrong command line,
// a root that is not there among them.
#include "foundation/command_line.h"
#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"
#include "library/dezuza_library_scanner.h"

#include <cstdio>
#include <string>

namespace {

using namespace dedava;

const CommandLine commandLine =
    CommandLine("library-scan", "Prints the sessions under a projects root as JSON, as the library screen sees them.")
        // A root that is there but cannot be listed is the scan's to report.
        .positional("<root>", ArgumentValue::inputPath("the projects root, the folder that holds the sessions"))
        .flag("--verify", "fingerprint the recordings found and check them against their recorded content");

// The value with every text and key that is not UTF-8 written with U+FFFD
// for its bad bytes, so that everything else of the scan is still printed.
Json withValidText(const Json& value) {
  if (value.is_string()) return replacingInvalidUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json list = Json::array();
    for (const auto& element : value) list.push_back(withValidText(element));
    return list;
  }
  if (!value.is_object()) return value;
  Json object = Json::object();
  for (const auto& [key, element] : value.items()) object[replacingInvalidUtf8(key)] = withValidText(element);
  return object;
}

int scan(const CommandLineArguments& arguments) {
  // Taken from the current folder, so that every path printed is whole.
  const auto root = absolutePath(*arguments.path("<root>"));
  const auto scan = dezuza::DezuzaLibraryScanner::scan(root, arguments.flag("--verify"));
  const Json json = scan.toJson();
  std::string text;
  try {
    text = dumpJsonPretty(json);
  } catch (const JsonEncodeError&) {
    std::fputs("library-scan: some names under the root are not UTF-8; their bad bytes are shown as U+FFFD.\n", stderr);
    text = dumpJsonPretty(withValidText(json));
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  if (!scan.problem) return 0;
  // Said where a failure is looked for too, not only inside the JSON.
  const std::string said = "library-scan: " + CoreLog::escaped(*scan.problem) + "\n";
  std::fwrite(said.data(), 1, said.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, scan); }
