// What an import tells the user about camera chapters, and the byte-for-byte
// check that keeps a mere quick-hash match from counting as a duplicate.
#include "appmodel/app_model.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "media/media_cache.h"

#include <map>

namespace dedava {

namespace {

constexpr std::size_t namedAtMost = 8;

std::string joinedPieces(const std::vector<std::string>& pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += ", ";
    text += pieces[i];
  }
  return text;
}


}  // namespace

void AppModel::reportChapters(const SpannedRecording::Plan& plan, const Uuid& projectID) {
  if (!plan.sets.empty()) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < plan.sets.size() && i < namedAtMost; ++i) {
      const auto& chapters = plan.sets[i].chapters;
      if (chapters.empty()) continue;
      pieces.push_back(lastPathComponent(chapters.front()) + " to " + lastPathComponent(chapters.back()));
    }
    std::string message = "Joined camera chapters into one recording each: " + joinedPieces(pieces);
    if (plan.sets.size() > namedAtMost) {
      message += ", and " + formatInteger(static_cast<std::int64_t>(plan.sets.size() - namedAtMost)) + " more";
    }
    reportProblem(ProjectProblem::Category::importNotice, message + ".", projectID);
  }
  if (!plan.gaps.empty()) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < plan.gaps.size() && i < namedAtMost; ++i) {
      pieces.push_back("between " + lastPathComponent(plan.gaps[i].before) + " and " +
                       lastPathComponent(plan.gaps[i].after));
    }
    reportProblem(ProjectProblem::Category::importNotice,
                  "Camera chapters are missing " + joinedPieces(pieces) +
                      ", so the parts on either side were imported as separate recordings.",
                  projectID);
  }
}

Task<std::set<Uuid>> AppModel::rowsHoldingOtherBytes(Executor& background, std::filesystem::path file,
                                                     std::vector<SourceAsset> rows, SameBytes sameBytes) {
  if (rows.empty()) co_return std::set<Uuid>{};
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
          other.insert(row.id);
          continue;
        }
      }
      if (!known->second) other.insert(row.id);
    }
    return other;
  };
  co_return co_await runInBackground(background, std::move(compare));
}

}  // namespace dedava
