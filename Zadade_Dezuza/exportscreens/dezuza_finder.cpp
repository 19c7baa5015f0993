/*
 * Checks which exported files are still on disk, words the messages for a file or program that
 * failed, and hands one clip to a posting site. Both existingURLs overloads end in the same check,
 * and the reveal plan, the share refusal and the post hand-off build on it. A post has two steps:
 * prepare refuses a missing file or a non-movie before anything is copied or opened, then perform
 * copies the title, reveals the file and opens the page. The answers to the last two come through
 * callbacks and meet in one shared record, which decides on the alert.
 */
#include "exportscreens/dezuza_finder.h"

#include "timelineexport/session_moment.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fileScheme = "file://";

// The path a URL names: a "file:" URL (percent escapes decoded) or a plain
// absolute path; none for anything else.
std::optional<fs::path> filePath(const std::string& url) {
  if (url.rfind(fileScheme, 0) == 0) {
    std::string rest = url.substr(fileScheme.size());
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(std::string_view("localhost").size());
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string decoded;
    // In "/a%20b" the loop stops at "%", reads "20" as hexadecimal 32, a space, and skips both
    // digits, so it goes on at "b". A "%" without two hex digits after it stays as it is. Escapes
    // become single bytes, so a character escaped as several bytes is put together again in order.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        decoded.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        decoded.push_back(rest[i]);
      }
    }
    return fs::path(decoded);
  }
  // A plain path is not unescaped: "%20" in it is part of the file's name.
  if (!url.empty() && url.front() == '/') return fs::path(url);
  return std::nullopt;
}

}  // namespace

// Works on the text of the path alone, so the path need not exist and symbolic links are not
// followed. "/clips/a/../b/" becomes "/clips/b/" and then "/clips/b"; the root "/" has no relative
// part and keeps its separator.
fs::path DezuzaFinder::standardized(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

std::vector<fs::path> DezuzaFinder::existingURLs(const std::vector<std::string>& urls) {
  std::vector<fs::path> found;
  for (const std::string& url : urls) {
    const std::optional<fs::path> path = filePath(url);
    if (!path) continue;
    const fs::path standard = standardized(*path);
    // With an error code passed in, exists doesn't throw on a file system error: a path that can't
    // be examined counts as missing.
    std::error_code error;
    if (!fs::exists(standard, error)) continue;
    // Compared after standardizing, so "/a/b" and "/a/./b" count once, at the place of the first.
    if (std::find(found.begin(), found.end(), standard) == found.end()) found.push_back(standard);
  }
  return found;
}

// Going through strings puts these paths under the same rule as plain URLs: a relative path is
// dropped even when a file is there.
std::vector<fs::path> DezuzaFinder::existingURLs(const std::vector<fs::path>& paths) {
  std::vector<std::string> urls;
  urls.reserve(paths.size());
  for (const fs::path& path : paths) urls.push_back(path.string());
  return existingURLs(urls);
}

std::string DezuzaFinder::missingMessage(const fs::path& url) {
  return url.filename().string() + " is no longer at " + url.parent_path().string() +
         ". It may have been moved, renamed or deleted.";
}

std::string DezuzaFinder::fileManagerRefused(const fs::path& file) {
  return "No file manager opened " + file.parent_path().string() + ". Open it yourself; " + file.filename().string() +
         " is there.";
}

DezuzaFinder::RevealPlan DezuzaFinder::planReveal(const std::vector<fs::path>& urls,
                                                  const std::optional<std::string>& missingText) {
  RevealPlan plan;
  plan.select = existingURLs(urls);
  // One file that can be selected is enough to keep the alert away, even when others of the list
  // are gone.
  if (!plan.select.empty()) return plan;
  if (missingText) {
    plan.alertText = *missingText;
  } else if (!urls.empty()) {
    plan.alertText = missingMessage(urls.front());
  }
  return plan;
}

std::string DezuzaHandoffFailure::message() const {
  switch (kind) {
    case Kind::missing:
      return "The exported file is no longer at " + payload + ". Put it back, or export the clip again.";
    case Kind::browserRefused: {
      // Ends both messages below, so they mention a copied title only when there was one.
      const std::string copied = titleCopied ? " and its title is copied." : ".";
      if (unshownClip.empty()) {
        return "Your browser didn't open " + payload + ". Open it yourself; the clip is selected in the file manager" +
               copied;
      }
      const fs::path clip(unshownClip);
      return "Your browser didn't open " + payload + ", and no file manager showed the clip. Open the page yourself; " +
             clip.filename().string() + " is in " + clip.parent_path().string() + copied;
    }
    case Kind::notVideo: return "This export is audio only. Export the clip with a video preset to post it.";
    case Kind::emailRefused: {
      const fs::path file(payload);
      return "No email program opened a new message. Attach " + file.filename().string() + " yourself; it is in " +
             file.parent_path().string() + ".";
    }
    case Kind::chooserRefused: {
      const fs::path file(payload);
      return "No list of applications came up for " + file.filename().string() +
             ". Open it from the file manager; it is in " + file.parent_path().string() + ".";
    }
  }
  return {};
}

std::optional<DezuzaHandoffFailure> DezuzaShare::missingFailure(const std::vector<fs::path>& urls) {
  if (!DezuzaFinder::existingURLs(urls).empty()) return std::nullopt;
  return DezuzaHandoffFailure::missing(urls.empty() ? std::string() : urls.front().string());
}

std::string_view DezuzaPostTargets::rawValue(DezuzaPostTarget target) {
  switch (target) {
    case DezuzaPostTarget::youTube: return "youTube";
    case DezuzaPostTarget::tikTok: return "tikTok";
    case DezuzaPostTarget::instagram: return "instagram";
    case DezuzaPostTarget::x: return "x";
  }
  return {};
}

// The inverse of rawValue, by trying each entry of `all`. The match is exact, case included:
// "youtube" gives none.
std::optional<DezuzaPostTarget> DezuzaPostTargets::fromRawValue(std::string_view raw) {
  for (DezuzaPostTarget target : all) {
    if (rawValue(target) == raw) return target;
  }
  return std::nullopt;
}

std::string_view DezuzaPostTargets::menuTitle(DezuzaPostTarget target) {
  switch (target) {
    case DezuzaPostTarget::youTube: return "YouTube";
    case DezuzaPostTarget::tikTok: return "TikTok";
    case DezuzaPostTarget::instagram: return "Instagram";
    case DezuzaPostTarget::x: return "X";
  }
  return {};
}

std::string DezuzaPostTargets::uploadPage(DezuzaPostTarget target) {
  switch (target) {
    case DezuzaPostTarget::youTube: return "https://www.youtube.com/upload";
    case DezuzaPostTarget::tikTok: return "https://www.tiktok.com/tiktokstudio/upload";
    case DezuzaPostTarget::instagram: return "https://www.instagram.com/";
    case DezuzaPostTarget::x: return "https://x.com/compose/post";
  }
  return {};
}

// The file is looked for first, so one that is gone is reported as missing and not as audio only.
// A desktop without isMovie refuses every file. The hand-off carries the standardized path that
// was found, not the one passed in.
std::variant<DezuzaPostHandoff, DezuzaHandoffFailure> DezuzaPostHandoff::prepare(
    DezuzaPostTarget target, const fs::path& mediaURL, const std::optional<std::string>& title,
    const Desktop& desktop) {
  const std::vector<fs::path> found = DezuzaFinder::existingURLs(std::vector<fs::path>{mediaURL});
  if (found.empty()) return DezuzaHandoffFailure::missing(mediaURL.string());
  if (!desktop.isMovie || !desktop.isMovie(found.front())) return DezuzaHandoffFailure::notVideo();
  return DezuzaPostHandoff{target, found.front(), DezuzaMoment::displayTitleOf(title)};
}

void DezuzaPostHandoff::perform(const Desktop& desktop) const {
  const bool titleCopied = caption && desktop.copyText;
  if (titleCopied) desktop.copyText(*caption);
  const std::string page = DezuzaPostTargets::uploadPage(target);
  // The two answers, in whichever order they come; the alert once both are in.
  struct Answers {
    std::optional<bool> shown;
    std::optional<bool> opened;
  };
  // Shared and captured by value, since the answers may arrive after this call, when the hand-off
  // that post made is gone.
  auto answers = std::make_shared<Answers>();
  auto tell = [answers, alert = desktop.alert, page, file = media, titleCopied] {
    if (!answers->shown || !answers->opened || !alert) return;
    // The browser's refusal comes first and takes in the file manager's: an empty `unshown` makes
    // the message say that the clip is selected there, a path makes it say where the clip is.
    if (!*answers->opened) {
      const std::string unshown = *answers->shown ? std::string() : file.string();
      alert(DezuzaHandoffFailure::alertTitle,
            DezuzaHandoffFailure::browserRefused(page, unshown, titleCopied).message());
    } else if (!*answers->shown) {
      alert(DezuzaFinder::revealFailedTitle, DezuzaFinder::fileManagerRefused(file));
    }
  };
  if (desktop.reveal) {
    desktop.reveal(media, [answers, tell](bool shown) {
      answers->shown = shown;
      tell();
    });
  } else {
    // No call to tell is needed here, because the browser's answer can't be in yet.
    answers->shown = false;
  }
  if (desktop.openURL) {
    desktop.openURL(page, [answers, tell](bool opened) {
      answers->opened = opened;
      tell();
    });
  } else {
    answers->opened = false;
    // The file manager may have answered already, and then no later callback would raise the
    // alert. If its answer is still to come, tell returns early and that callback finishes the
    // job.
    tell();
  }
}

void DezuzaPostHandoff::post(DezuzaPostTarget target, const fs::path& mediaURL, const std::optional<std::string>& title,
                             const Desktop& desktop) {
  auto prepared = prepare(target, mediaURL, title, desktop);
  if (const auto* failure = std::get_if<DezuzaHandoffFailure>(&prepared)) {
    if (desktop.alert) desktop.alert(DezuzaHandoffFailure::alertTitle, failure->message());
    return;
  }
  std::get<DezuzaPostHandoff>(prepared).perform(desktop);
}

}  // namespace dedava::dezuza
