// expand-media: prints what the application makes of a drop of files and
// folders, before anything is inspected.
//
//   expand-media PATH…
//
// Prints one JSON object: "urls" (the media to import, in order),
// "audioSidecars" (each {"audio", "video"}: an audio file set aside because a
// same-named video carries its sound) and "cardProxies" (camera proxies,
// never imported). Paths that are not UTF-8 are shown with U+FFFD for their
// bad bytes. A path that is not a file or a folder there, or none, is refused
// with exit status 2.
#include "appmodel/app_model.h"
#include "foundation/command_line.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace dedava;

Json pathText(const std::filesystem::path& path) { return replacingInvalidUtf8(path.native()); }

Json pathList(const std::vector<std::filesystem::path>& paths) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(pathText(path));
  return list;
}

Json describe(const AppModel::MediaExpansion& expansion) {
  Json sidecars = Json::array();
  for (const auto& pair : expansion.audioSidecars) {
    Json entry = Json::object();
    entry["audio"] = pathText(pair.audio);
    entry["video"] = pathText(pair.video);
    sidecars.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["urls"] = pathList(expansion.urls);
  result["audioSidecars"] = std::move(sidecars);
  result["cardProxies"] = pathList(expansion.cardProxies);
  return result;
}

const CommandLine commandLine =
    CommandLine("expand-media",
                "Prints as JSON what a drop of files and folders comes to: the media to import, the audio files set "
                "aside beside their videos and the camera proxies found.")
        .positional("<path>", ArgumentValue::inputPath("a file or folder of the drop"),
                    CommandLine::Presence::repeated);

int expand(const CommandLineArguments& arguments) {
  const std::string text = dumpJsonPretty(describe(AppModel::expandMedia(arguments.paths("<path>")))) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, expand); }
