/*
 * Condenses a library entry's counts, dates and failures into the finished strings and badges of a
 * card. make fills the card, taking the visible line from metaLine and, when nothing failed to
 * load, the accessibility value from summaryLine; both gather optional parts and pass them to
 * joined. The two lines share failureNote and missingNote, so a change to either note shows in
 * both. Relative times hold only for the now passed in.
 */
#include "libraryscreen/dezuza_library_card_model.h"

#include "look/dezuza_recency.h"

#include <vector>

namespace dedava::dezuza {

namespace {

// The separator goes in only once there is text, so "2 recordings" and "3 clips" give "2
// recordings · 3 clips", and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " \u00B7 ";
    text += part;
  }
  return text;
}

// Singular and plural wording of unavailable recordings, by the first rule that holds.
std::pair<std::string_view, std::string_view> missingWording(const DezuzaLibraryEntry& entry) {
  // A cause is named only when it accounts for every missing recording: 3 missing and 3 trashed
  // reads as in the Trash. With 3 missing, 1 trashed and 2 replaced, no single cause matches and
  // the sum is not 0, so the neutral last wording is used.
  const int missing = entry.missingSourceCount;
  if (missing == entry.trashedSourceCount) return {"Recording in the Trash", "recordings in the Trash"};
  if (missing == entry.replacedSourceCount) {
    return {"Recording replaced by another file", "recordings replaced by other files"};
  }
  if (missing == entry.unreadableSourceCount) return {"Recording can't be read", "recordings can't be read"};
  if (entry.trashedSourceCount + entry.replacedSourceCount + entry.unreadableSourceCount == 0) {
    return {"Recording missing", "recordings missing"};
  }
  return {"Recordings unavailable", "recordings unavailable"};
}

}  // namespace

std::string DezuzaLibraryCard::counted(int count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::optional<std::string> DezuzaLibraryCard::failureNote(const DezuzaLibraryEntry& entry) {
  if (entry.failedSourceCount < 1) return std::nullopt;
  // A lone recording needs no "1 of 1", so the bare word stands.
  if (entry.sourceCount < 2) return "Failed";
  return std::to_string(entry.failedSourceCount) + " of " + std::to_string(entry.sourceCount) + " failed";
}

std::optional<std::string> DezuzaLibraryCard::missingNote(const DezuzaLibraryEntry& entry) {
  // This guard must come before missingWording: with nothing missing and nothing trashed, its
  // first test would match 0 with 0 and report the Trash.
  if (entry.missingSourceCount < 1) return std::nullopt;
  const auto [singular, plural] = missingWording(entry);
  if (entry.sourceCount < 2) return std::string(singular);
  return std::to_string(entry.missingSourceCount) + " of " + std::to_string(entry.sourceCount) + " " +
         std::string(plural);
}

std::optional<std::string> DezuzaLibraryCard::relativeTime(const DezuzaLibraryEntry& entry, TimePoint now,
                                                           const DezuzaCalendar& calendar) {
  // The distant past stands for having no date, so the time is left out instead of being shown as
  // an enormous age.
  if (entry.modifiedAt <= DezuzaLibraryEntry::distantPast) return std::nullopt;
  return DezuzaRecency::label(entry.modifiedAt, now, calendar.zoneID());
}

std::string DezuzaLibraryCard::metaLine(const DezuzaLibraryEntry& entry, TimePoint now,
                                        const DezuzaCalendar& calendar) {
  std::vector<std::string> parts;
  const auto failure = failureNote(entry);
  const auto missing = missingNote(entry);
  // The plain recording count appears only when there is neither note, since for several
  // recordings a note already carries the total, as in "2 of 5 failed". A single recording gets no
  // count at all.
  if (failure) {
    parts.push_back(*failure);
    if (missing) parts.push_back(*missing);
  } else if (entry.sourceCount > 1 && !missing) {
    parts.push_back(std::to_string(entry.sourceCount) + " recordings");
  } else if (missing) {
    parts.push_back(*missing);
  }
  if (entry.outdatedSourceCount > 0) parts.emplace_back(outdatedText);
  // The hint needs pending work, no clips yet, and a session that can be opened with all its
  // recordings present.
  if (entry.pendingSourceCount > 0 && entry.isOpenable() && entry.momentCount == 0 && entry.missingSourceCount == 0) {
    parts.emplace_back(openToContinueText);
  }
  if (auto time = relativeTime(entry, now, calendar)) parts.push_back(*time);
  return joined(parts);
}

std::string DezuzaLibraryCard::summaryLine(const DezuzaLibraryEntry& entry, TimePoint now,
                                           const DezuzaCalendar& calendar) {
  std::vector<std::string> parts;
  if (entry.sourceCount >= 2) parts.push_back(std::to_string(entry.sourceCount) + " recordings");
  // "0 clips" is said only when nothing is pending. Pending work with no clips reads as
  // unfinished, while 3 clips with work pending still read "3 clips".
  if (entry.pendingSourceCount < 1 || entry.momentCount != 0) {
    parts.push_back(counted(entry.momentCount, "clip"));
  } else {
    parts.emplace_back(entry.missingSourceCount == 0 ? "Unfinished \u2014 open to continue" : "Unfinished");
  }
  if (auto failure = failureNote(entry)) parts.push_back(*failure);
  if (auto missing = missingNote(entry)) parts.push_back(*missing);
  if (entry.outdatedSourceCount > 0) parts.emplace_back(outdatedText);
  if (!entry.exports.empty()) parts.push_back(counted(static_cast<int>(entry.exports.size()), "export"));
  if (auto time = relativeTime(entry, now, calendar)) parts.push_back(*time);
  return joined(parts);
}

DezuzaLibraryCard DezuzaLibraryCard::make(const DezuzaLibraryEntry& entry, TimePoint now,
                                          const DezuzaCalendar& calendar) {
  DezuzaLibraryCard card;
  card.name = entry.name;
  card.isOpenable = entry.isOpenable();
  if (entry.isResumable()) {
    card.unfinishedBadge =
        DezuzaPosterBadge{"Unfinished", SymbolName("pause.fill"), ColorRef{ThemeColor::orange},
                          std::string(entry.missingSourceCount == 0 ? unfinishedHelp : unfinishedMissingHelp)};
  }
  // A zero count is shown only when nothing is pending or failed, so it means a finished search: 0
  // clips with 1 failure gives no badge, 4 clips with 1 failure give "4 clips".
  if (card.isOpenable && (entry.momentCount > 0 || (entry.pendingSourceCount <= 0 && entry.failedSourceCount <= 0))) {
    card.clipsBadge = DezuzaPosterBadge{
        counted(entry.momentCount, "clip"), SymbolName("scissors"), ColorRef{ThemeColor::black, 0.62}, {}};
  }
  if (!entry.loadFailure && !entry.exports.empty()) {
    card.exportsBadge = DezuzaPosterBadge{counted(static_cast<int>(entry.exports.size()), "export"),
                                          SymbolName("checkmark"),
                                          ColorRef{ThemeColor::green, 0.85},
                                          {}};
  }
  card.loadFailure = entry.loadFailure;
  if (!entry.loadFailure) card.factLine = metaLine(entry, now, calendar);
  if (entry.modifiedAt > DezuzaLibraryEntry::distantPast) {
    card.dateHelp = DezuzaRecency::abbreviatedDateTime(entry.modifiedAt);
  }
  if (entry.exportsLoadFailure) card.exportsFailure = std::string(exportsUnreadablePrefix) + *entry.exportsLoadFailure;
  card.momentFailure = entry.momentLoadFailure;
  // The gravest failure replaces the whole summary: first the session that could not be loaded,
  // then its clip list, whose count could not be relied on.
  if (entry.loadFailure) {
    card.accessibilityValue = *entry.loadFailure;
  } else if (entry.momentLoadFailure) {
    card.accessibilityValue = *entry.momentLoadFailure;
  } else {
    card.accessibilityValue = summaryLine(entry, now, calendar);
  }
  if (card.isOpenable) card.help = openHelp;
  card.actionsLabel = "Actions for " + entry.name;
  return card;
}

// The values follow the field order: border, its width, then shadow opacity, radius and offset,
// and last the lift. Reordering the numeric fields would still compile but shift their meanings.
DezuzaLibraryCardLook DezuzaLibraryCardLook::resting() { return {ColorRef{ThemeColor::cardStroke}, 1, 0.06, 4, 2, 0}; }

DezuzaLibraryCardLook DezuzaLibraryCardLook::hovered() {
  return {ColorRef{ThemeColor::accent, 0.75}, 1.5, 0.22, 14, 6, 2};
}

}  // namespace dedava::dezuza
