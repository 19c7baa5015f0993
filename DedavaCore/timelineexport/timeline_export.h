// The timeline export of a whole session: every clip, in recording order and
// then by start, with its saved trim, checked against the recordings the
// session analysed, placed as one cut each on an editor timeline written as
// FCPXML (always), Premiere XML and a CMX3600 EDL (unless their formats
// cannot carry it) with a provenance sidecar, published under one stem into
// the chosen folder, and recorded in the session's export history. Nothing
// is rendered: every cut points into its recording by time range.
//
// A run passes through four phases; what a failure leaves behind depends on
// the phase:
//   checks (nothing asked yet)       -> pending edits saved, shown edits
//                                       refreshed; nothing else
//   destination and cuts             -> the folder may have been created;
//                                       keep-awake ended
//   staging (files being written)    -> staging and reserved names removed;
//                                       the destination is as it was
//   recording (files published)      -> a failed history entry leaves the
//                                       files in place and shows nothing
#pragma once

#include "foundation/cancellation.h"
#include "timelineexport/timeline_export_result.h"
#include "timelineexport/timeline_export_session.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

// Runs the export as the processing-timeline stage "export.clip-timeline"
// (recorded only in a package whose generated work is authorized). A given
// destination wins over the configured override, which wins over asking the
// user; the files are shown in the file manager only when the user chose the
// folder. Throws DezuzaExportError, TimelineHandoff::HandoffError,
// ProductionAudioSourceError, the staging's errors,
// DezuzaExportLedgerRecordError, CancelledError and the errors of the file
// system, inspection and ffprobe, unchanged.
DezuzaTimelineExportResult exportTimeline(TimelineExportSession& session,
                                          const std::optional<std::filesystem::path>& destination,
                                          const TaskContext& context, const TimelineExportTools& tools = {});

// The timeline's order: by the recording's place in the project (a
// recording not in the project last), then by the saved trim's start or the
// clip's own start; ties keep the clip-list order.
std::vector<DezuzaMoment> timelineOrder(const std::vector<DezuzaMoment>& moments, const Project& project,
                                        const std::map<Uuid, DezuzaMomentEdit>& edits);

// "Choose a folder for the timeline of the clip." or "... of all 5 clips."
std::string timelineFolderMessage(std::size_t clipCount);
// "Timeline (1 cut)", "Timeline (4 cuts)": the history entry's title.
std::string timelineHistoryTitle(std::size_t cutCount);

}  // namespace dedava
