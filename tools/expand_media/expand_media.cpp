// expand-media: prints what the application makes of a drop of files and
// folders, before anything is inspected.
//
//   expand-media PATH…
//
// Prints one JSON object: "urls" (the media to import, in order),
// "audioSidecars" (each {"audio", "video"}: an audio file set aside because a
// same-named video carries its sound) and "cardProxies" (camera proxies,
// never imported). Paths that are not UTF-8 are shown with U+FFFD for their
// bad bytes. Without a path it exits with 2 and a usage line.
#include "appmodel/app_model.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"

#include <cstdio>
#include <exception>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: expand-media PATH...\n", stderr);
    return 2;
  }
  try {
    std::vector<std::filesystem::path> dropped(argv + 1, argv + argc);
    const std::string text = dumpJsonPretty(describe(AppModel::expandMedia(dropped))) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "expand-media: %s\n", error.what());
    return 1;
  }
}
