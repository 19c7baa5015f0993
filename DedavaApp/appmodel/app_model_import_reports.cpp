// What an import tells the user (camera chapters joined or missing, files set
// aside or skipped), and the byte-for-byte check that keeps a mere quick-hash
// match from counting as a duplicate.
#include "appmodel/app_model.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "media/media_cache.h"

#include <map>

namespace dedava {

namespace {

// Caps how many names a notice spells out, so a very large drop still gives a readable message.
constexpr std::size_t namedAtMost = 8;

// The first eight pieces, joined by ", ".
std::string joinedPieces(const std::vector<std::string>& pieces) {
  // The smaller of the two counts keeps the end iterator inside the vector: three pieces give all
  // three, twelve give the first eight, and an empty list gives an empty string.
  return joined({pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(std::min(pieces.size(), namedAtMost))},
                ", ");
}

// Up to eight entries joined by ", ", then ", and <N> more" for the rest.
std::string listedEntries(const std::vector<std::string>& entries) {
  std::string text = joinedPieces(entries);
  // With exactly eight entries nothing is added. With ten, the text ends in ", and 2 more".
  if (entries.size() > namedAtMost) {
    text += ", and " + formatInteger(static_cast<std::int64_t>(entries.size() - namedAtMost)) + " more";
  }
  return text;
}

std::string counted(std::size_t count, const std::string& singular) {
  // Only a count of 1 stays singular, so 0 and 2 both take the "s". The plural is a bare suffix,
  // so the noun passed in has to form its plural that way.
  return formatInteger(static_cast<std::int64_t>(count)) + " " + singular + (count == 1 ? "" : "s");
}

}  // namespace

void AppModel::reportChapters(const SpannedRecording::Plan& plan, const Uuid& projectID) {
  if (!plan.sets.empty()) {
    std::vector<std::string> pieces;
    for (const auto& set : plan.sets) {
      // front() and back() need at least one chapter, so a set without chapters is passed over.
      if (set.chapters.empty()) continue;
      // Names only the first and last chapter: a set of a.mp4, b.mp4 and c.mp4 reads "a.mp4 to
      // c.mp4".
      pieces.push_back(lastPathComponent(set.chapters.front()) + " to " + lastPathComponent(set.chapters.back()));
    }
    reportProblem(ProjectProblem::Category::importNotice,
                  "Joined camera chapters into one recording each: " + listedEntries(pieces) + ".", projectID);
  }
  if (!plan.gaps.empty()) {
    std::vector<std::string> pieces;
    for (const auto& gap : plan.gaps) {
      pieces.push_back("between " + lastPathComponent(gap.before) + " and " + lastPathComponent(gap.after));
    }
    reportProblem(ProjectProblem::Category::importNotice,
                  "Camera chapters are missing " + joinedPieces(pieces) +
                      ", so the parts on either side were imported as separate recordings.",
                  projectID);
  }
}

Task<std::set<Uuid>> AppModel::rowsHoldingOtherBytes(Executor& background, std::filesystem::path file,
                                                     std::vector<SourceAsset> rows, SameBytes sameBytes) {
  // With nothing to compare, the answer comes back without a trip to the background executor.
  if (rows.empty()) co_return std::set<Uuid>{};
  // An empty function selects the real file comparison; a caller can pass its own instead.
  if (!sameBytes) {
    sameBytes = [](const std::filesystem::path& a, const std::filesystem::path& b) {
      return MediaContentHash::sameBytes(a, b);
    };
  }
  // The comparisons ignore the caller's cancellation: they are short and
  // their answer decides whether a recording is imported.
  auto compare = [file = std::move(file), rows = std::move(rows), sameBytes = std::move(sameBytes)](
                     const TaskContext&) {
    std::set<Uuid> other;
    // Remembers the answer for each path, because the import may list the same row twice, once
    // from its snapshot and once from the open project. Each path that compares without an error
    // is then read only once.
    std::map<std::filesystem::path, bool> same;
    for (const auto& row : rows) {
      auto known = same.find(row.url);
      if (known == same.end()) {
        try {
          known = same.emplace(row.url, sameBytes(file, row.url)).first;
        } catch (...) {
          // Not proven the same: the file is imported rather than skipped.
          CoreLog::error("AppModel.rowsHoldingOtherBytes: could not compare " + CoreLog::escaped(file.string()) +
                         " with " + CoreLog::escaped(row.url.string()) + ": " + errorDescription(std::current_exception()));
          // A failed comparison is not stored in the map, so a later row with the same path is
          // tried again.
          other.insert(row.id);
          continue;
        }
      }
      // The result holds the rows that must not count as duplicates: those whose bytes differ,
      // plus those that could not be compared. A row missing from the set was proven equal.
      if (!known->second) other.insert(row.id);
    }
    return other;
  };
  co_return co_await runInBackground(background, std::move(compare));
}

void AppModel::reportAudioSidecarsSkipped(const std::vector<MediaFile::RedundantAudioSidecar>& sidecars,
                                          const Uuid& projectID) {
  if (sidecars.empty()) return;
  std::vector<std::string> entries;
  for (const auto& pair : sidecars) {
    // Each entry names the video as well, so the user can see which pairing caused the audio file
    // to be left out.
    entries.push_back(lastPathComponent(pair.audio) + " (beside " + lastPathComponent(pair.video) + ")");
  }
  // The count covers the full list, while listedEntries shortens the names after eight.
  reportProblem(ProjectProblem::Category::importNotice,
                "Skipped " + counted(entries.size(), "audio file") +
                    " named like a video in the same folder, treated as that video's own audio: " +
                    listedEntries(entries) + ". Rename a file to import it as a separate recording.",
                projectID);
}

void AppModel::reportCardProxiesSkipped(const std::vector<std::filesystem::path>& proxies, const Uuid& projectID) {
  if (proxies.empty()) return;
  std::vector<std::string> entries;
  // Only file names are shown, so proxies from different folders can appear under the same name.
  for (const auto& proxy : proxies) entries.push_back(lastPathComponent(proxy));
  reportProblem(ProjectProblem::Category::importNotice,
                "Skipped " + counted(entries.size(), "camera proxy file") +
                    ", low-resolution copies of the recordings beside them: " + listedEntries(entries) +
                    ". Open a proxy on its own to import it.",
                projectID);
}

void AppModel::reportDuplicatesSkipped(const std::vector<std::string>& skipped, const Uuid& projectID) {
  // The import calls this at its end whether or not anything was skipped; an empty list must not
  // produce a notice.
  if (skipped.empty()) return;
  reportProblem(ProjectProblem::Category::importNotice,
                "Skipped " + counted(skipped.size(), "duplicate file") + ": " + listedEntries(skipped), projectID);
}

}  // namespace dedava
