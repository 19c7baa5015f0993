/*
 * Turns a library entry into the plain data behind a session card's menu. make walks the entry's
 * export records once, in their order, and copies out ids, titles and paths, so the menu can be
 * kept without the entry. exportsTitle then counts what the menu holds.
 */
#include "libraryscreen/dezuza_library_actions_menu.h"

#include "look/dezuza_recency.h"

namespace dedava::dezuza {

std::optional<std::string> DezuzaLibraryActionsMenu::exportsTitle() const {
  if (exports.empty()) return std::nullopt;
  return "Exports (" + std::to_string(exports.size()) + ")";
}

DezuzaLibraryActionsMenu DezuzaLibraryActionsMenu::make(const DezuzaLibraryEntry& entry, bool openable, TimePoint now,
                                                        const DezuzaCalendar& calendar) {
  DezuzaLibraryActionsMenu menu;
  menu.isOpenEnabled = openable;
  for (const DezuzaExportRecord& record : entry.exports) {
    Export item;
    item.id = record.id;
    item.title = record.momentTitle + " \u2014 " + record.preset + " \u00B7 " +
                 DezuzaRecency::label(record.exportedAt, now, calendar.zoneID());
    item.mediaURL = record.mediaURL();
    item.outputURLs = record.outputURLs();
    item.momentTitle = record.momentTitle;
    // A missing media file outranks the record's kind, so even a clip becomes unavailable; its id
    // and paths stay filled in.
    if (!record.mediaFileExists()) {
      item.kind = Export::Kind::unavailable;
      item.title += unavailableSuffix;
    } else {
      item.kind = record.kind == DezuzaExportRecord::Kind::clip ? Export::Kind::clip : Export::Kind::reveal;
    }
    menu.exports.push_back(std::move(item));
  }
  return menu;
}

}  // namespace dedava::dezuza
