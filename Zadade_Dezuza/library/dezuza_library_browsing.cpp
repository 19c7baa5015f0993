/*
 * Narrows, orders and groups the library's sessions, and words the message for an empty result.
 * entries trims the query, keeps the sessions that pass both search and filter, and sorts them;
 * sections then cuts that sorted list into date groups, so it relies on the order entries gave.
 * Text matching goes through an ICU collator kept per thread, the one piece of state here.
 */
#include "library/dezuza_library_browsing.h"

#include "foundation/unicode_text.h"
#include "project/recording_relink.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <algorithm>
#include <memory>

namespace dedava::dezuza {

namespace {

using Entry = DezuzaLibraryEntry;

std::string_view trimmedQuery(std::string_view query) { return unicode_text::trimmedWhitespace(query); }

bool matchesSearch(const Entry& entry, std::string_view query) {
  if (query.empty()) return true;
  if (DezuzaLibraryBrowsing::contains(entry.name, query)) return true;
  return std::any_of(entry.recordingNames.begin(), entry.recordingNames.end(),
                     [&](const std::string& name) { return DezuzaLibraryBrowsing::contains(name, query); });
}

bool passesFilter(const Entry& entry, DezuzaLibraryFilter filter) {
  switch (filter) {
    case DezuzaLibraryFilter::all: return true;
    // A session whose project could not be read has a count of 0 from the scanner, so it is not
    // listed as unfinished.
    case DezuzaLibraryFilter::unfinished: return entry.pendingSourceCount > 0;
    // The scanner loads the export history before the project, so a session that failed to load
    // can still hold exports; it is left out here all the same.
    case DezuzaLibraryFilter::exported: return !entry.loadFailure && !entry.exports.empty();
  }
  return true;
}

// Whether `first` is shown above `second`.
bool shownBefore(const Entry& first, const Entry& second, DezuzaLibrarySort sort) {
  // Equal dates fall through to the name, then to the path, so the order does not depend on the
  // order of the input.
  if (sort == DezuzaLibrarySort::recent && first.modifiedAt != second.modifiedAt) {
    return first.modifiedAt > second.modifiedAt;
  }
  if (const int order = RecordingRelink::displayNameOrder(first.name, second.name, true); order != 0) return order < 0;
  // Both paths are composed to NFC first, so an accent stored as one code point or as two sorts
  // the same.
  return unicode_text::utf8(unicode_text::nfc(first.packageURL.string())) <
         unicode_text::utf8(unicode_text::nfc(second.packageURL.string()));
}

std::string sectionTitle(const Entry& entry, TimePoint today, const DezuzaCalendar& calendar) {
  // A difference that can't be counted becomes 0 and lands under Today, as does a date in the
  // future, whose count is below 1. With 6 days the title is "Last 7 days", with 7 it is "Last 30
  // days", with 30 it is "Older".
  const int days = calendar.wholeDays(entry.modifiedAt, today).value_or(0);
  if (days < 1) return "Today";
  if (days < 7) return "Last 7 days";
  if (days < 30) return "Last 30 days";
  return "Older";
}

}  // namespace

std::string_view rawValue(DezuzaLibraryFilter filter) {
  switch (filter) {
    case DezuzaLibraryFilter::all: return "All";
    case DezuzaLibraryFilter::unfinished: return "Unfinished";
    case DezuzaLibraryFilter::exported: return "Exported";
  }
  return "";
}

std::string_view rawValue(DezuzaLibrarySort sort) {
  switch (sort) {
    case DezuzaLibrarySort::recent: return "Recently updated";
    case DezuzaLibrarySort::name: return "Name";
  }
  return "";
}

std::optional<DezuzaLibraryFilter> libraryFilterFromRawValue(std::string_view text) {
  // Compares against rawValue itself, so a changed label is recognised here without a second
  // table; a new filter must also be added to allFilters.
  for (auto filter : DezuzaLibraryBrowsing::allFilters) {
    if (rawValue(filter) == text) return filter;
  }
  return std::nullopt;
}

std::optional<DezuzaLibrarySort> librarySortFromRawValue(std::string_view text) {
  for (auto sort : DezuzaLibraryBrowsing::allSorts) {
    if (rawValue(sort) == text) return sort;
  }
  return std::nullopt;
}

bool DezuzaLibraryBrowsing::contains(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  // Built on the first search of each thread and kept until the thread ends, so a later change of
  // the default locale has no effect on that thread. A failed build is kept too, as null, and
  // leads to the plain search below.
  thread_local std::unique_ptr<icu::RuleBasedCollator> collator = [] {
    // The user's locale, but not the POSIX one (LANG=C), whose collation
    // tells letter case apart at every strength.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(made.get());
    if (U_FAILURE(status) || ruleBased == nullptr) return std::unique_ptr<icu::RuleBasedCollator>();
    // Ownership passes from `made` to the pointer returned below; without the release both would
    // delete the collator.
    made.release();
    // Primary strength compares base letters only, so in most locales "cafe" finds "Café".
    ruleBased->setStrength(icu::Collator::PRIMARY);
    return std::unique_ptr<icu::RuleBasedCollator>(ruleBased);
  }();
  const icu::UnicodeString haystack = unicode_text::nfc(text);
  const icu::UnicodeString needle = unicode_text::nfc(query);
  // Without a collator the search is exact, so letter case and accents then count.
  if (!collator) return haystack.indexOf(needle) >= 0;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(needle, haystack, collator.get(), nullptr, status);
  if (U_FAILURE(status)) return haystack.indexOf(needle) >= 0;
  const int32_t found = search.first(status);
  return U_SUCCESS(status) && found != USEARCH_DONE;
}

std::vector<Entry> DezuzaLibraryBrowsing::entries(const std::vector<Entry>& all, std::string_view query,
                                                  DezuzaLibraryFilter filter, DezuzaLibrarySort sort) {
  const std::string_view phrase = trimmedQuery(query);
  std::vector<Entry> visible;
  for (const auto& entry : all) {
    if (matchesSearch(entry, phrase) && passesFilter(entry, filter)) visible.push_back(entry);
  }
  // Stable, so entries that tie even on the path keep the order they came in.
  std::stable_sort(visible.begin(), visible.end(),
                   [sort](const Entry& first, const Entry& second) { return shownBefore(first, second, sort); });
  return visible;
}

DezuzaLibraryBrowsing::EmptyResult DezuzaLibraryBrowsing::emptyResult(std::string_view query,
                                                                      DezuzaLibraryFilter filter, int searchMatches) {
  const std::string phrase(trimmedQuery(query));
  // The screen asks only when nothing is visible, so under the filter all
  // only a search that found nothing arises; anything else reads the same.
  if ((!phrase.empty() && searchMatches == 0) || filter == DezuzaLibraryFilter::all) {
    return {"No matching recordings", "Try a different name or show all recordings.", "magnifyingglass"};
  }
  const bool unfinished = filter == DezuzaLibraryFilter::unfinished;
  if (phrase.empty()) {
    if (unfinished) {
      return {"No unfinished recordings",
              "Recordings whose processing stopped partway appear here. Opening one picks up where it left off.",
              "pause.circle"};
    }
    return {"No exported recordings", "Recordings you've exported clips from appear here.", "square.and.arrow.up"};
  }
  // With "lesson", 3 matches and the exported filter, the message reads: The 3 recordings matching
  // “lesson” have no exported clips. Show all recordings to see them.
  const bool one = searchMatches == 1;
  const std::string subject = one ? "The recording" : "The " + std::to_string(searchMatches) + " recordings";
  const std::string verb = one ? "has" : "have";
  const std::string object = one ? "it" : "them";
  const std::string quoted = "\u201C" + phrase + "\u201D";
  const std::string lacking = unfinished ? "no unfinished processing" : "no exported clips";
  return {std::string(unfinished ? "No unfinished recordings match " : "No exported recordings match ") + quoted,
          subject + " matching " + quoted + " " + verb + " " + lacking + ". Show all recordings to see " + object + ".",
          unfinished ? "pause.circle" : "square.and.arrow.up"};
}

std::vector<DezuzaLibraryBrowsing::Section> DezuzaLibraryBrowsing::sections(const std::vector<Entry>& visible,
                                                                            DezuzaLibrarySort sort, TimePoint now,
                                                                            const DezuzaCalendar& calendar) {
  if (visible.empty()) return {};
  // Under the name sort neighbours have unrelated dates, so date headings would repeat down the
  // list.
  if (sort == DezuzaLibrarySort::name) return {Section{std::nullopt, visible}};
  std::vector<Section> result;
  for (const auto& entry : visible) {
    std::string title = sectionTitle(entry, now, calendar);
    // Only the last section is compared, so the entries must come newest first or a title could
    // appear twice. Ages of 0, 3, 5 and 40 days give Today with one entry, Last 7 days with two
    // and Older with one; a heading without entries is never made.
    if (result.empty() || result.back().title != title) result.push_back({std::move(title), {}});
    result.back().entries.push_back(entry);
  }
  return result;
}

}  // namespace dedava::dezuza
