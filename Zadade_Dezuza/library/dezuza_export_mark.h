// Whether a clip of the session was exported: `exported` when one of its
// exports still on disk matches the clip as it is now (range within a
// millisecond, preset, caption and framing settings, word corrections),
// `editedSinceExport` when exports are on disk but none matches any more, and
// no mark without an export on disk. Also the one export the clip list links
// to. Pure functions over the export history; only the caller's file check
// touches the disk, and only for this clip's clip records.
#pragma once

#include "ordering/moment_edit.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaExportMark {
  DezuzaExportMark() = delete;

  enum class Kind { exported, editedSinceExport };
  using FileExists = std::function<bool(const std::string& path)>;

  // The clip records of this clip whose media file exists, in stored order.
  static std::vector<DezuzaExportRecord> delivered(const std::vector<DezuzaExportRecord>& records, const Uuid& momentID,
                                                   const FileExists& fileExists);
  // Whether an export matches the clip now. Without a saved edit the clip's
  // default edit counts (its range as found, vertical, burned captions in the
  // electricBlue style); a trim that leaves no exportable range matches nothing.
  static std::function<bool(const DezuzaExportRecord&)> matchesNow(const DezuzaMoment& moment,
                                                                   const std::optional<DezuzaMomentEdit>& savedEdit);
  static std::optional<Kind> mark(const DezuzaMoment& moment, const std::optional<DezuzaMomentEdit>& savedEdit,
                                  const std::vector<DezuzaExportRecord>& records, const FileExists& fileExists);
  // The newest matching delivered export, else the newest delivered one; of
  // equal dates the first stored wins.
  static std::optional<DezuzaExportRecord> shownExport(const DezuzaMoment& moment,
                                                       const std::optional<DezuzaMomentEdit>& savedEdit,
                                                       const std::vector<DezuzaExportRecord>& records,
                                                       const FileExists& fileExists);

  // The edit of a clip the user never changed.
  static DezuzaMomentEdit defaultEdit(const DezuzaMoment& moment);
};

std::string_view toString(DezuzaExportMark::Kind kind);

}  // namespace dedava::dezuza
