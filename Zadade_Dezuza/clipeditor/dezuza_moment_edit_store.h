// The user's edits of a session's clips, in "moment-edits.json" directly in
// the session folder (the folder that holds the session package): one JSON
// object from upper-case clip UUID text to that clip's edit record, indented
// with sorted keys. A clip never edited has no member.
//
// Every load reads the whole file; every save reads it, replaces one clip's
// member and rewrites the whole file durably. A save holds an exclusive lock
// on the session folder from its read to its rename, so two copies of the
// program saving into one session wait for each other instead of losing each
// other's edits. No state of its own.
#pragma once

#include "foundation/uuid.h"
#include "ordering/moment_edit.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// The store's own refusals. Other failures arrive as they are: the file's
// read error (DurableFileError, or PackageRecordRefusedError for a link, a
// FIFO, a device or a file larger than the largest), its decode error (JsonDecodeError), the
// missing session folder (DedavaPackageMissingError), the folder lock's and
// the durable write's errors (DurableFileError).
class DezuzaMomentEditStoreError : public std::runtime_error {
 public:
  enum class Kind {
    emptyOrReversedTrim,  // a save refused before anything was read or written
    nonUUIDKey,           // the file holds a key that is not a clip UUID
  };

  DezuzaMomentEditStoreError(Kind kind, std::string description)
      : std::runtime_error(std::move(description)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct DezuzaMomentEditStore {
  DezuzaMomentEditStore() = delete;

  static constexpr std::string_view filename = "moment-edits.json";
  // The longest file read: far more than the edits of every clip a session
  // holds.
  static constexpr std::size_t largestFileBytes = std::size_t{16} << 20;

  static std::filesystem::path url(const std::filesystem::path& containerURL);

  // The saved edits by clip. No file (or no session folder) gives an empty
  // map. Keys may be in either letter case; when two keys name one clip, the
  // upper-case one (the form this program writes) wins. Throws on a read,
  // decode or key error; nothing of a bad file is returned.
  static std::map<Uuid, DezuzaMomentEdit> load(const std::filesystem::path& containerURL);

  // Puts the edit under the clip, keeping every other clip's member. Refuses
  // a trim that is not finite or not longer than nothing ("The trim
  // 12.50–12.50 s is empty or reversed, so it was not saved. Undo, or set the
  // trim again."). A session folder that is missing, or that disappears while
  // the save fails, gives DedavaPackageMissingError. After any failure the
  // file is as it was.
  static void save(const DezuzaMomentEdit& edit, const Uuid& momentID, const std::filesystem::path& containerURL);

  // Replaces the durable write of a save (bytes, target), so a test can make
  // it fail; an empty function restores DurableFile::write.
  using Writer = std::function<void(std::string_view bytes, const std::filesystem::path& target)>;
  static void setWriterForTesting(Writer writer);
};

}  // namespace dedava::dezuza
