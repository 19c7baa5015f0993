// How recordings come in by hand: a drop's URLs, or a choice in the open
// panel, become one list of local files handed to whoever asked. Only local
// file URLs count, in drop order; `deliver` is called at most once per drop or
// panel, never with an empty list. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaDropIntake {
  DezuzaDropIntake() = delete;

  using Deliver = std::function<void(std::vector<std::filesystem::path>)>;

  // One URL of a drop, as the widget read it: a local file's path, or
  // anything else (a web address, a non-file scheme).
  struct DroppedURL {
    bool isLocalFile = false;
    std::filesystem::path localPath;  // local files only
    static DroppedURL localFile(std::filesystem::path path) { return {true, std::move(path)}; }
    static DroppedURL other() { return {}; }
  };

  // Hands the local files among the drop's URLs to `deliver`, in order,
  // when there is one. Answers whether the drop is taken: true when it
  // carried anything at all (`itemCount` items), even with no file in it.
  static bool collect(const std::vector<DroppedURL>& urls, int itemCount, const Deliver& deliver);

  // The open panel: files and folders, several, audio, video and folders
  // only, default button `panelPrompt`. Gives the chosen places in the
  // panel's order; empty when cancelled.
  using OpenPanel = std::function<std::vector<std::filesystem::path>()>;
  static constexpr std::string_view panelPrompt = "Find Clips";
  // Opens the panel and hands a non-empty choice to `deliver`.
  static void chooseFiles(const OpenPanel& panel, const Deliver& deliver);
  // The panel's name filter: "Audio and video (*.mp4 *.MP4 …)", every
  // extension the import takes, in lower and upper case.
  static std::string panelNameFilter();
};

}  // namespace dedava::dezuza
