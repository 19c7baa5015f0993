/*
 * Decides whether a session's recording can be used and where it lies, and words the message for
 * when it cannot. A check tries the saved path first and the bookmarked place second, and judges
 * the file found at either by the same fingerprint test. A whole list is checked on a background
 * executor, with one hash memo shared by all its recordings.
 */
#include "library/dezuza_recording_availability.h"

#include "appmodel/app_model.h"

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

using Availability = DezuzaRecordingAvailability;

// The error_code overload does not throw: a path that cannot be examined counts as not there.
bool fileExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Present when the file at `url` proves to be the recording (any existing
// file without verifyContent or a recorded fingerprint), else what is wrong.
Availability proven(const SourceAsset& recording, const fs::path& url, bool verifyContent,
                    DezuzaRecordingHashMemo& memo) {
  if (!verifyContent) return Availability::present(url);
  std::string fingerprint;
  try {
    // Hashed before looking whether a fingerprint was recorded, so a file that cannot be read is
    // reported as unreadable even when there is nothing to compare it with.
    fingerprint = memo.hash(url);
  } catch (const std::exception&) {
    return Availability::unreadable(url);
  }
  if (!recording.contentHash || *recording.contentHash == fingerprint) return Availability::present(url);
  return Availability::differentFile(url);
}

std::string folderOf(const fs::path& url) { return url.parent_path().string(); }

}  // namespace

std::string_view toString(Availability::Kind kind) {
  switch (kind) {
    case Availability::Kind::present: return "present";
    case Availability::Kind::differentFile: return "differentFile";
    case Availability::Kind::unreadable: return "unreadable";
    case Availability::Kind::missing: return "missing";
    case Availability::Kind::inTrash: return "inTrash";
  }
  return "";
}

Availability Availability::check(const SourceAsset& recording, bool followBookmark, bool verifyContent,
                                 DezuzaRecordingHashMemo& memo) {
  // The failed finding at the saved path, kept because it outranks any failure found through the
  // bookmark.
  std::optional<Availability> atSavedPlace;
  if (fileExists(recording.url)) {
    Availability finding = proven(recording, recording.url, verifyContent, memo);
    if (finding.isPresent()) return finding;
    atSavedPlace = std::move(finding);
  }
  if (followBookmark) {
    const auto location = AppModel::bookmarkedLocation(recording.referenceBookmark);
    if (location && location->kind == AppModel::BookmarkedLocation::Kind::inTrash) {
      return atSavedPlace ? *atSavedPlace : Availability::inTrash();
    }
    if (location && fileExists(location->url)) {
      Availability finding = proven(recording, location->url, verifyContent, memo);
      // Only a proven recording overrides the saved path's finding. With a replaced file at the
      // saved path and the original at the bookmarked one, the result is present at the bookmarked
      // path; with a wrong file at both, it is differentFile at the saved path.
      if (finding.isPresent() || !atSavedPlace) return finding;
    }
  }
  return atSavedPlace ? *atSavedPlace : Availability::missing();
}

// The job keeps its own copy of the list but only a reference to `memo`, which must outlive the
// task. When an id occurs twice, the first recording with it gives the verdict.
Task<std::map<Uuid, Availability>> Availability::checked(Executor& background, std::vector<SourceAsset> recordings,
                                                         DezuzaRecordingHashMemo& memo) {
  auto checkEach = [recordings = std::move(recordings), &memo](const TaskContext&) {
    std::map<Uuid, Availability> verdicts;
    for (const auto& recording : recordings) {
      if (verdicts.contains(recording.id)) continue;
      verdicts.emplace(recording.id, check(recording, true, true, memo));
    }
    return verdicts;
  };
  co_return co_await runInBackground(background, std::move(checkEach));
}

// Each sentence is built without its full stop so that `then` can be joined on: "a.mov is in the
// Trash. Put it back from the Trash" with "try again" ends in ", then try again." `savedURL`
// serves only the missing case, which has no place of its own to name.
std::optional<std::string> Availability::problem(std::string_view name, const fs::path& savedURL,
                                                 const std::optional<std::string>& then) const {
  std::string sentence;
  const std::string recording(name);
  switch (kind_) {
    case Kind::present: return std::nullopt;
    case Kind::differentFile:
      sentence = recording + " has been replaced: the file at " + url_.string() +
                 " is not the recording this session analysed, so it isn't used. Put the original back there or "
                 "locate it with File \u203A Locate Missing Recordings\u2026";
      break;
    case Kind::unreadable:
      sentence = "Couldn't read " + recording + " in " + folderOf(url_) + ". Check that this computer can open it";
      break;
    case Kind::missing:
      sentence = recording + " is no longer at " + folderOf(savedURL) +
                 ", and its new place can't be found. Put it back there, reconnect its drive, or choose File \u203A "
                 "Locate Missing Recordings\u2026";
      break;
    case Kind::inTrash: sentence = recording + " is in the Trash. Put it back from the Trash"; break;
  }
  if (then) sentence += ", then " + *then;
  return sentence + ".";
}

namespace {

std::string unavailableText(const DezuzaRecordingStatus& status) {
  // A present recording has no problem text, so its name alone stands in.
  return status.availability.problem(status.name, status.savedURL).value_or(status.name);
}

}  // namespace

// The base class is initialised first, so the text is formed before `status` is moved into the
// member.
DezuzaRecordingUnavailableError::DezuzaRecordingUnavailableError(DezuzaRecordingStatus status)
    : std::runtime_error(unavailableText(status)), status_(std::move(status)) {}

}  // namespace dedava::dezuza
