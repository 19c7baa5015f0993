/*
 * Gives each wanted recording the first chosen file that passes its checks, going through the
 * recordings in list order. locate sorts the chosen paths into single files and folders, lets
 * filesNamed walk the folders on one shared item budget, and sends each recording's candidates
 * through verify until one is accepted. One Search object lives for the whole locate call and
 * remembers fingerprints, durations and digests, so recordings that share a candidate share its
 * results. Claims, caches and duplicate tests go by path equality, which is why paths pass through
 * standardized first.
 */
#include "project/recording_relink.h"
#include "foundation/file_url.h"
#include "foundation/format.h"

#include "foundation/cancellation.h"
#include "foundation/utf8_text.h"
#include "media/media_cache.h"
#include "media/media_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <variant>

#include <unicode/coll.h>
#include <unicode/normlzr.h>
#include <unicode/unistr.h>

namespace dedava::RecordingRelink {

namespace fs = std::filesystem;

namespace {

// A duration difference of exactly 0.1 s passes; the epsilon keeps decimal
// durations such as 60.1 against 60 from failing on binary rounding.
constexpr double durationTolerance = 0.1 + 1e-9;

// Folders that a file manager shows as one document: never entered.
bool isPackage(const fs::path& folder) {
  static const std::set<std::string, std::less<>> extensions = {
      ".dedavaproj", ".app",   ".bundle", ".framework", ".plugin", ".kext",    ".photoslibrary", ".fcpbundle",
      ".imovielibrary", ".tvlibrary", ".musiclibrary", ".rtfd", ".pkg", ".xcodeproj", ".logicx", ".band"};
  // The set holds lower-case extensions with their dot, so "Notes.RTFD" is looked up as ".rtfd"
  // and found.
  return extensions.contains(asciiLowercased(folder.extension().string()));
}

// Applied to the items a walk finds, not to the folder the walk starts from, so a hidden folder
// the user chose is still searched.
bool isHidden(const fs::path& item) {
  const std::string name = item.filename().string();
  return !name.empty() && name.front() == '.';
}

// ICU turns malformed UTF-8 into U+FFFD, so two different broken names could come out alike.
// namesEqual therefore tests validity before it calls this.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}


// A value worked out once per file per search: the text, or a failure.
using Cached = std::variant<std::string, std::monostate>;

class Search {
 public:
  Search(const DurationProbe& duration, const VerifyingReport& verifying, const std::stop_token& stopToken)
      : duration_(duration), verifying_(verifying), stopToken_(stopToken) {}

  // A failure is stored as well, as monostate, so an unreadable file is not tried again for the
  // next recording. The returned reference stays good while other files are added, because
  // std::map does not move its entries.
  const Cached& fingerprint(const fs::path& url) {
    auto found = fingerprints_.find(url);
    if (found != fingerprints_.end()) return found->second;
    Cached value = std::monostate{};
    try {
      value = MediaContentHash::compute(url, MediaContentHash::quickWindowBytes);
    } catch (const std::exception&) {
    }
    return fingerprints_.emplace(url, std::move(value)).first->second;
  }

  std::optional<double> durationOf(const fs::path& url) {
    auto found = durations_.find(url);
    if (found != durations_.end()) return found->second;
    std::optional<double> value;
    try {
      const double seconds = duration_(url, stopToken_);
      // An infinite or NaN length counts as unknown, the same as a probe that threw.
      if (std::isfinite(seconds)) value = seconds;
    } catch (const std::exception&) {
    }
    durations_.emplace(url, value);
    return value;
  }

  // None when the computation was cancelled (and then nothing is cached).
  std::optional<Cached> digest(const fs::path& url) {
    auto found = digests_.find(url);
    if (found != digests_.end()) return found->second;
    const std::string fileName = lastPathComponent(url);
    double lastReported = 0;
    report({fileName, 0});
    Cached value = std::monostate{};
    try {
      value = MediaContentHash::fullDigest(
          url,
          [&](double fraction) {
            // Passes progress on in steps of at least one hundredth: after a report of 0.25, 0.255
            // is dropped and 0.27 goes through.
            if (fraction >= lastReported + 0.01) {
              lastReported = fraction;
              report({fileName, fraction});
            }
          },
          stopToken_);
      // The step rule can swallow the end: after 0.995 a fraction of 1.0 is too small a step. This
      // sends the closing 1.0 unless it was already reported.
      if (lastReported < 1.0) report({fileName, 1.0});
    } catch (const CancelledError&) {
      // An empty optional means stopped, while a monostate inside it means the file could not be
      // digested. verify turns the first into cancelled and the second into a refusal.
      return std::nullopt;
    } catch (const std::exception&) {
    }
    return digests_.emplace(url, std::move(value)).first->second;
  }

  // Looks only at digests already asked for and starts none, so a file that never got as far as
  // its digest gives false.
  bool digestFailed(const fs::path& url) const {
    auto found = digests_.find(url);
    return found != digests_.end() && std::holds_alternative<std::monostate>(found->second);
  }

  bool isCancelled() const { return stopToken_.stop_requested(); }

 private:
  void report(const Verifying& progress) {
    if (verifying_) verifying_(progress);
  }

  // Both callbacks are held by reference, so the Search must not outlive the arguments of locate.
  const DurationProbe& duration_;
  const VerifyingReport& verifying_;
  std::stop_token stopToken_;
  std::map<fs::path, Cached> fingerprints_;
  std::map<fs::path, Cached> digests_;
  std::map<fs::path, std::optional<double>> durations_;
};

enum class Verdict { accepted, refused, cancelled };

// The reason counts only with refused; in the other verdicts it is a default value that happens to
// read as unreadable.
struct Check {
  Verdict verdict = Verdict::accepted;
  Reason reason;
};

// The digest reads the whole file, so it comes last and only for a file that passed the other
// checks. A recording with neither fingerprint nor digest is accepted on its duration alone.
Check verify(Search& search, const Wanted& wanted, const fs::path& candidate) {
  auto refuse = [](Reason reason) { return Check{Verdict::refused, reason}; };
  if (wanted.contentHash) {
    const Cached& fingerprint = search.fingerprint(candidate);
    if (!std::holds_alternative<std::string>(fingerprint)) return refuse(Reason::unreadable());
    if (std::get<std::string>(fingerprint) != *wanted.contentHash) return refuse(Reason::differentContent());
  }
  const auto seconds = search.durationOf(candidate);
  if (!seconds) return refuse(Reason::unreadable());
  // Written as a negated "within tolerance" so that a NaN in the wanted duration refuses the file;
  // a plain "greater than" test would let it pass.
  if (!(std::fabs(*seconds - wanted.duration) <= durationTolerance))
    return refuse(Reason::differentDuration(*seconds, wanted.duration));
  if (wanted.contentDigest) {
    const auto digest = search.digest(candidate);
    if (!digest) return Check{Verdict::cancelled, {}};
    if (!std::holds_alternative<std::string>(*digest)) return refuse(Reason::unreadable());
    if (std::get<std::string>(*digest) != *wanted.contentDigest) return refuse(Reason::differentContent());
  }
  return Check{Verdict::accepted, {}};
}

// The order decides the result, since locate takes the first candidate that passes: picked files
// of the right name, then picked files of other names, then folder matches.
std::vector<fs::path> candidatesFor(const Wanted& wanted, const std::vector<fs::path>& picked,
                                    const std::vector<fs::path>& folderMatches) {
  std::vector<fs::path> candidates;
  // One file can arrive twice, for example picked by itself and also found in a chosen folder.
  auto add = [&](const fs::path& url) {
    if (std::find(candidates.begin(), candidates.end(), url) == candidates.end()) candidates.push_back(url);
  };
  for (const auto& url : picked)
    if (namesEqual(lastPathComponent(url), wanted.name)) add(url);
  // A picked file under another name is tried only when a fingerprint can confirm it; otherwise
  // any file of about the same length would be accepted.
  if (wanted.contentHash)
    for (const auto& url : picked)
      if (!namesEqual(lastPathComponent(url), wanted.name)) add(url);
  // folderMatches holds the finds for all wanted names together, so this recording's own are
  // filtered out here.
  for (const auto& url : folderMatches)
    if (namesEqual(lastPathComponent(url), wanted.name)) add(url);
  return candidates;
}

}  // namespace

fs::path standardized(const fs::path& url) {
  std::error_code error;
  fs::path absolute = fs::absolute(url, error);
  if (error) absolute = url;
  fs::path normal = absolute.lexically_normal();
  // A trailing slash leaves an empty last component: "/a/b/../c/" becomes "/a/c/" and then "/a/c".
  // The root has no relative part and stays "/". Symbolic links are not resolved.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool namesEqual(std::string_view first, std::string_view second) {
  // Equal bytes settle it first, so a name that is not valid UTF-8 can still match itself.
  if (first == second) return true;
  if (!isValidUtf8(first) || !isValidUtf8(second)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = icu::Normalizer::compare(unicode(first), unicode(second), U_COMPARE_IGNORE_CASE, status);
  return U_SUCCESS(status) && order == 0;
}

int displayNameOrder(std::string_view first, std::string_view second, bool ignoringCase) {
  auto make = [](icu::Collator::ECollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    made->setStrength(strength);
    return U_SUCCESS(status) ? std::move(made) : std::unique_ptr<icu::Collator>();
  };
  // Built once per thread and kept. A collator that could not be made stays null, and that thread
  // then orders by plain bytes, where ignoringCase has no effect.
  thread_local std::unique_ptr<icu::Collator> caseSensitive = make(icu::Collator::TERTIARY);
  thread_local std::unique_ptr<icu::Collator> caseBlind = make(icu::Collator::SECONDARY);
  const auto& collator = ignoringCase ? caseBlind : caseSensitive;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order = collator ? collator->compare(unicode(first), unicode(second), status) : UCOL_EQUAL;
  if (!collator || U_FAILURE(status)) return first.compare(second) < 0 ? -1 : (second.compare(first) < 0 ? 1 : 0);
  return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

bool standardPathOrder(const fs::path& first, const fs::path& second) {
  return displayNameOrder(first.string(), second.string()) < 0;
}

bool isInTrash(const fs::path& url) {
  const fs::path path = standardized(url);
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
    const fs::path trash = standardized(fs::path(dataHome) / "Trash");
    // Compares whole components, so with "/data/Trash" as the trash, "/data/Trash2/a.wav" is not
    // inside it. Reaching the end of trash means that all its components matched.
    const auto [end, ignored] = std::mismatch(trash.begin(), trash.end(), path.begin(), path.end());
    if (end == trash.end()) return true;
  }
  std::vector<std::string> components;
  for (const auto& component : path) components.push_back(component.string());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    if (name == ".Trash" || name == ".Trashes") return true;
    // At least one digit must follow the dash: ".Trash-1000" counts, ".Trash-" and ".Trash-old" do
    // not.
    if (name.rfind(".Trash-", 0) == 0 && name.size() > 7 &&
        std::all_of(name.begin() + 7, name.end(), [](unsigned char c) { return std::isdigit(c); }))
      return true;
    if (name == "Trash" && i >= 2 && components[i - 1] == "share" && components[i - 2] == ".local") return true;
  }
  return false;
}

WalkResult filesNamed(const std::vector<std::string>& names, const fs::path& folder, std::int64_t budget,
                      const std::stop_token& stopToken) {
  WalkResult result;
  // locate passes what is left of its limit, so a folder reached after the budget is spent ends
  // here and is still reported as not searched.
  if (budget < 1) {
    result.stoppedAtBudget = true;
    return result;
  }
  // The folders being listed, the deepest last: each item is looked at
  // before the contents of a folder it is, as a recursive listing goes. A
  // folder that cannot be opened, or whose listing breaks off, is told and
  // the walk goes on with the rest.
  struct Listing {
    fs::path folder;
    fs::directory_iterator next;
  };
  std::vector<Listing> listings;
  const auto enter = [&](const fs::path& subfolder) {
    std::error_code error;
    fs::directory_iterator next(subfolder, error);
    if (error) {
      result.unreadFolders.push_back(standardized(subfolder));
      return;
    }
    listings.push_back({subfolder, std::move(next)});
  };
  enter(folder);
  while (!listings.empty()) {
    // enter may reallocate listings, so this reference must not be used after that call.
    Listing& listing = listings.back();
    if (listing.next == fs::directory_iterator()) {
      listings.pop_back();
      continue;
    }
    if (stopToken.stop_requested()) {
      result.cancelled = true;
      return result;
    }
    // Copied before the increment, which replaces the entry the iterator points to. The copy is
    // still examined when the increment fails.
    const fs::directory_entry entry = *listing.next;
    std::error_code advanced;
    listing.next.increment(advanced);
    if (advanced) {
      result.unreadFolders.push_back(standardized(listing.folder));
      listing.next = fs::directory_iterator();
    }
    const fs::path& item = entry.path();
    std::error_code statusError;
    // Does not follow links, so a link is neither a directory nor a regular file below and is
    // passed over; this also keeps link cycles out of the walk.
    const fs::file_status status = entry.symlink_status(statusError);
    if (isHidden(item)) continue;
    // Tested before counting, so a folder with exactly as many visible items as the budget
    // finishes normally; only one more item marks the walk as stopped. Hidden items cost nothing.
    if (result.visited == budget) {
      result.stoppedAtBudget = true;
      return result;
    }
    ++result.visited;
    if (statusError) continue;
    if (fs::is_directory(status)) {
      if (!isPackage(item) && !isInTrash(item)) enter(item);
      continue;
    }
    if (!fs::is_regular_file(status) || isInTrash(item)) continue;
    const std::string name = lastPathComponent(item);
    for (const std::string& wanted : names) {
      if (namesEqual(name, wanted)) {
        result.matches.push_back(standardized(item));
        break;
      }
    }
  }
  return result;
}

double inspectedDuration(const fs::path& url, const std::stop_token& stopToken) {
  return MediaFile::inspect(url, stopToken).duration;
}

Outcome locate(const std::vector<Wanted>& wanted, const std::vector<fs::path>& in, std::int64_t fileLimit,
               const DurationProbe& duration, const VerifyingReport& verifying, const std::stop_token& stopToken) {
  Outcome outcome;
  std::vector<std::string> names;
  for (const Wanted& recording : wanted) names.push_back(recording.name);

  std::vector<fs::path> picked;
  std::vector<fs::path> folderMatches;
  std::int64_t visited = 0;
  for (const fs::path& chosen : in) {
    const fs::path url = standardized(chosen);
    std::error_code error;
    const fs::file_status status = fs::status(url, error);
    // A chosen path that does not exist or cannot be examined is left out without a refusal.
    if (error || !fs::exists(status)) continue;
    if (fs::is_directory(status)) {
      // With a limit of 1000 and 400 items visited in the first folder, the second may visit 600.
      WalkResult walk = filesNamed(names, url, fileLimit - visited, stopToken);
      if (walk.cancelled) {
        outcome.cancelled = true;
        return outcome;
      }
      folderMatches.insert(folderMatches.end(), walk.matches.begin(), walk.matches.end());
      outcome.unreadFolders.insert(outcome.unreadFolders.end(), walk.unreadFolders.begin(), walk.unreadFolders.end());
      visited += walk.visited;
      if (walk.stoppedAtBudget) outcome.searchIncomplete = true;
    } else if (std::find(picked.begin(), picked.end(), url) == picked.end()) {
      picked.push_back(url);
    }
  }
  // Makes the choice between same-named files independent of the listing order, except for paths
  // that compare as equal, which keep their walk order.
  std::stable_sort(folderMatches.begin(), folderMatches.end(), standardPathOrder);

  Search search(duration, verifying, stopToken);
  std::set<fs::path> claimed;
  std::set<fs::path> claimedPicked;
  auto isPicked = [&](const fs::path& url) { return std::find(picked.begin(), picked.end(), url) != picked.end(); };

  for (const Wanted& recording : wanted) {
    std::vector<Refusal> setAside;
    std::optional<fs::path> accepted;
    for (const fs::path& candidate : candidatesFor(recording, picked, folderMatches)) {
      if (claimed.contains(candidate)) continue;
      const Check check = verify(search, recording, candidate);
      // The stop is also tested after a finished check, because a stop may have caused a refusal.
      // Recordings found earlier stay in the outcome.
      if (check.verdict == Verdict::cancelled || search.isCancelled()) {
        outcome.cancelled = true;
        return outcome;
      }
      if (check.verdict == Verdict::accepted) {
        accepted = candidate;
        break;
      }
      // Picked files are left for the last loop, which reports each unclaimed one once instead of
      // once per recording.
      if (!isPicked(candidate)) setAside.push_back({candidate, recording.name, check.reason});
    }
    if (accepted) {
      outcome.found[recording.id] = *accepted;
      claimed.insert(*accepted);
      if (isPicked(*accepted)) claimedPicked.insert(*accepted);
    } else {
      outcome.stillMissing.push_back(recording.id);
      // Refusals of folder matches are told only for a recording that stays missing; once a later
      // candidate is accepted they are dropped.
      outcome.refused.insert(outcome.refused.end(), setAside.begin(), setAside.end());
    }
  }

  for (const fs::path& url : picked) {
    if (claimedPicked.contains(url)) continue;
    // The fingerprint may be computed here for the first time, for a picked file that no recording
    // had as a candidate.
    const bool unreadable =
        !std::holds_alternative<std::string>(search.fingerprint(url)) || search.digestFailed(url);
    outcome.refused.push_back({url, std::nullopt, unreadable ? Reason::unreadable() : Reason::differentContent()});
  }
  return outcome;
}

}  // namespace dedava::RecordingRelink
