// The menu of one session card, shown both as its context menu and by its
// "…" button: Open, the session's exports (each to show in the file manager,
// share or post while its file is there), a divider and Move to Trash….
// Built anew each time it is shown: the files are looked at and the times
// taken then.
#pragma once

#include "foundation/uuid.h"
#include "library/dezuza_calendar.h"
#include "library/dezuza_library_entry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaLibraryActionsMenu {
  static constexpr std::string_view openTitle = "Open";
  static constexpr std::string_view openIdentifier = "dezuza.library.open";
  static constexpr std::string_view revealTitle = "Show in File Manager";
  static constexpr std::string_view revealHelp = "Reveal this export and its sidecars in the file manager";
  static constexpr std::string_view revealIdentifier = "dezuza.library.revealExport";
  static constexpr std::string_view shareTitle = "Share\u2026";
  static constexpr std::string_view shareHelp = "Copy the clip, email it or open it in another app";
  static constexpr std::string_view shareIdentifier = "dezuza.library.shareExport";
  static constexpr std::string_view postTitle = "Post to\u2026";
  static constexpr std::string_view postIdentifier = "dezuza.library.postExport";
  static constexpr std::string_view moveToTrashTitle = "Move to Trash\u2026";
  static constexpr std::string_view unavailableSuffix = " \u2014 file moved or deleted";

  // One export record, as the menu offers it.
  struct Export {
    enum class Kind {
      clip,         // a submenu: show in the file manager, share, post
      reveal,       // one item that shows its files (a timeline export)
      unavailable,  // an inactive line: its media file is gone
    };
    Uuid id;
    Kind kind = Kind::unavailable;
    std::string title;               // "Title — preset · 3 days ago", with the suffix when unavailable
    std::filesystem::path mediaURL;  // the media file, as stored
    std::vector<std::filesystem::path> outputURLs;  // media, sidecars and provenance, for the reveal
    std::string momentTitle;                        // the clip's title, for posting
    bool operator==(const Export&) const = default;
  };

  bool isOpenEnabled = false;
  std::vector<Export> exports;  // the entry's order: newest first

  // "Exports (3)"; none without exports.
  std::optional<std::string> exportsTitle() const;

  // The menu of an entry; `now` and `calendar` date the exports.
  static DezuzaLibraryActionsMenu make(const DezuzaLibraryEntry& entry, bool openable, TimePoint now,
                                       const DezuzaCalendar& calendar);
};

}  // namespace dedava::dezuza
