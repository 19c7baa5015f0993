// Handing finished exports to the rest of the desktop: which of a list of
// files are still on disk, the text for one that is gone, the share
// refusal, and the hand-off of one exported clip to a posting site (its
// title copied, the file shown in the file manager, the site's upload page
// opened in the browser). What touches the desktop (clipboard, file
// manager, browser, alerts, the type of a file) is handed in by qt/.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava::dezuza {

namespace DezuzaFinder {

inline constexpr std::string_view revealFailedTitle = "Couldn't show it in the file manager";

// The path with "." and ".." resolved and no trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path);

// The files of `urls` that exist (a folder counts), each as a standardized
// path ("." and ".." resolved), in the given order without repeats. A URL
// counts only as a "file:" URL or a plain absolute path; other schemes are
// dropped.
std::vector<std::filesystem::path> existingURLs(const std::vector<std::string>& urls);
std::vector<std::filesystem::path> existingURLs(const std::vector<std::filesystem::path>& paths);
// "<file> is no longer at <folder>. It may have been moved, renamed or deleted."
std::string missingMessage(const std::filesystem::path& url);
// When neither a file manager nor the desktop's opener showed the file's
// folder: "No file manager opened <folder>. Open it yourself; <file> is there."
std::string fileManagerRefused(const std::filesystem::path& file);

// What reveal does: the files to select, or the alert text; none of either
// when there is nothing to say.
struct RevealPlan {
  std::vector<std::filesystem::path> select;
  std::optional<std::string> alertText;
};
RevealPlan planReveal(const std::vector<std::filesystem::path>& urls, const std::optional<std::string>& missingMessage);

}  // namespace DezuzaFinder

// Why a share or post cannot go ahead.
struct DezuzaHandoffFailure {
  enum class Kind { missing, browserRefused, notVideo, emailRefused, chooserRefused };
  Kind kind = Kind::missing;
  // The missing path, the refused page's address, or the file that no
  // email program or application chooser took.
  std::string payload;
  // A refused page only: the clip that no file manager showed either (empty
  // when one showed it), and whether its title was copied.
  std::string unshownClip;
  bool titleCopied = true;

  static DezuzaHandoffFailure missing(std::string path) { return {Kind::missing, std::move(path), {}, true}; }
  static DezuzaHandoffFailure browserRefused(std::string page, std::string unshownClip = {}, bool titleCopied = true) {
    return {Kind::browserRefused, std::move(page), std::move(unshownClip), titleCopied};
  }
  static DezuzaHandoffFailure notVideo() { return {Kind::notVideo, {}, {}, true}; }
  static DezuzaHandoffFailure emailRefused(std::string path) { return {Kind::emailRefused, std::move(path), {}, true}; }
  static DezuzaHandoffFailure chooserRefused(std::string path) {
    return {Kind::chooserRefused, std::move(path), {}, true};
  }

  static constexpr std::string_view alertTitle = "Couldn't hand over the clip";
  std::string message() const;
  bool operator==(const DezuzaHandoffFailure&) const = default;
};

namespace DezuzaShare {
inline constexpr std::string_view buttonTitle = "Share\u2026";
inline constexpr std::string_view help = "Copy it, email it or open it in another app";
// None when at least one file exists; else `missing` with the first path as
// passed (empty for an empty list).
std::optional<DezuzaHandoffFailure> missingFailure(const std::vector<std::filesystem::path>& urls);
}  // namespace DezuzaShare

enum class DezuzaPostTarget { youTube, tikTok, instagram, x };

struct DezuzaPostTargets {
  static constexpr std::array<DezuzaPostTarget, 4> all{DezuzaPostTarget::youTube, DezuzaPostTarget::tikTok,
                                                       DezuzaPostTarget::instagram, DezuzaPostTarget::x};
  static std::string_view rawValue(DezuzaPostTarget target);
  static std::optional<DezuzaPostTarget> fromRawValue(std::string_view raw);
  static std::string_view menuTitle(DezuzaPostTarget target);
  // The site's own HTTPS upload page.
  static std::string uploadPage(DezuzaPostTarget target);
};

struct DezuzaPostHandoff {
  static constexpr std::string_view menuTitle = "Post to\u2026";
  static constexpr std::string_view help =
      "Opens the site's upload page, shows the clip in the file manager to drag in, and copies its title";

  // What a hand-off uses of the desktop.
  struct Desktop {
    // Whether a file of this name is a movie, from its extension alone.
    std::function<bool(const std::filesystem::path&)> isMovie;
    std::function<void(const std::string&)> copyText;
    // Whether the desktop did what was asked, told once it has said.
    using Answered = std::function<void(bool opened)>;
    // Shows the file in the file manager; `answered` hears, later, whether anything showed it.
    std::function<void(const std::filesystem::path& file, Answered answered)> reveal;
    // Opens the page in the browser; `answered` hears, later, whether it did.
    std::function<void(const std::string& url, Answered answered)> openURL;
    std::function<void(std::string_view title, const std::string& text)> alert;
  };

  DezuzaPostTarget target = DezuzaPostTarget::youTube;
  std::filesystem::path media;         // standardized, as found on disk
  std::optional<std::string> caption;  // the trimmed title; none when blank

  // Has no effect.
  static std::variant<DezuzaPostHandoff, DezuzaHandoffFailure> prepare(DezuzaPostTarget target,
                                                                       const std::filesystem::path& mediaURL,
                                                                       const std::optional<std::string>& title,
                                                                       const Desktop& desktop);
  // Copies the caption (when there is one), reveals the media file, then
  // opens the page. Once the file manager and the browser have both
  // answered, one alert tells what they refused: the page (and, when no
  // file manager showed the clip either, where the clip is), else the clip
  // that no file manager showed.
  void perform(const Desktop& desktop) const;
  // prepare, then perform or the refusal's alert.
  static void post(DezuzaPostTarget target, const std::filesystem::path& mediaURL,
                   const std::optional<std::string>& title, const Desktop& desktop);
};

}  // namespace dedava::dezuza
