// Whether the file a session analysed is still reachable, and where: at its
// saved place, where its bookmark leads now, in the Trash, replaced by
// another file, unreadable, or gone. Also the sentence shown for each verdict,
// and the status and error that carry an unavailable recording through the
// session.
#pragma once

#include "async/executor.h"
#include "async/task.h"
#include "foundation/uuid.h"
#include "library/dezuza_recording_hash_memo.h"
#include "project/source_asset.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaRecordingAvailability {
 public:
  enum class Kind {
    present,        // usable at url (the saved place or where the bookmark leads)
    differentFile,  // a file is at url, but its fingerprint is not the recorded one
    unreadable,     // a file is at url, but it cannot be fingerprinted
    missing,        // nothing usable at the saved place nor through the bookmark
    inTrash,        // nothing at the saved place; the bookmark leads into the Trash
  };

  static DezuzaRecordingAvailability present(std::filesystem::path url) { return {Kind::present, std::move(url)}; }
  static DezuzaRecordingAvailability differentFile(std::filesystem::path url) {
    return {Kind::differentFile, std::move(url)};
  }
  static DezuzaRecordingAvailability unreadable(std::filesystem::path url) {
    return {Kind::unreadable, std::move(url)};
  }
  static DezuzaRecordingAvailability missing() { return {Kind::missing, {}}; }
  static DezuzaRecordingAvailability inTrash() { return {Kind::inTrash, {}}; }

  Kind kind() const { return kind_; }
  bool isPresent() const { return kind_ == Kind::present; }
  // The place the verdict is about; empty for missing and inTrash.
  const std::filesystem::path& url() const { return url_; }

  bool operator==(const DezuzaRecordingAvailability&) const = default;

  // Classifies one recording. A file at the saved place is present there
  // (with verifyContent, only when its fingerprint matches the recorded one or
  // none is recorded). Otherwise, with followBookmark, the bookmark may find
  // the file elsewhere (present there) or in the Trash. What was wrong at the
  // saved place wins over what is wrong where the bookmark leads; else missing.
  // Blocks on the file system (up to 2 MiB read per fingerprinted file); never
  // throws. Fingerprints go through `memo` (the shared one unless a test
  // gives its own).
  static DezuzaRecordingAvailability check(const SourceAsset& recording, bool followBookmark, bool verifyContent,
                                           DezuzaRecordingHashMemo& memo = DezuzaRecordingHashMemo::shared());
  // Every recording checked with both flags on, one after another, in one
  // job on `background`; the first verdict of an id that occurs twice is
  // kept. The awaiting task resumes on its own executor; cancelling it does
  // not stop the checks.
  static Task<std::map<Uuid, DezuzaRecordingAvailability>> checked(
      Executor& background, std::vector<SourceAsset> recordings,
      DezuzaRecordingHashMemo& memo = DezuzaRecordingHashMemo::shared());

  // The sentence for the user: what happened and what to do, then ", then " and
  // the next step when one is given, and a final "."; none for present.
  std::optional<std::string> problem(std::string_view name, const std::filesystem::path& savedURL,
                                     const std::optional<std::string>& then = std::nullopt) const;

 private:
  DezuzaRecordingAvailability(Kind kind, std::filesystem::path url) : kind_(kind), url_(std::move(url)) {}
  Kind kind_ = Kind::missing;
  std::filesystem::path url_;
};

std::string_view toString(DezuzaRecordingAvailability::Kind kind);

// A recording that is not available, as the session keeps it.
struct DezuzaRecordingStatus {
  std::string name;  // the recording's display name
  std::filesystem::path savedURL;
  DezuzaRecordingAvailability availability = DezuzaRecordingAvailability::missing();  // never present when stored

  bool operator==(const DezuzaRecordingStatus&) const = default;
};

// Thrown when an operation needs a recording that is not available. The
// description is the status's problem sentence without a next step (the
// recording's name when there is none).
class DezuzaRecordingUnavailableError : public std::runtime_error {
 public:
  explicit DezuzaRecordingUnavailableError(DezuzaRecordingStatus status);
  const DezuzaRecordingStatus& status() const { return status_; }
  std::string errorDescription() const { return what(); }

 private:
  DezuzaRecordingStatus status_;
};

}  // namespace dedava::dezuza
