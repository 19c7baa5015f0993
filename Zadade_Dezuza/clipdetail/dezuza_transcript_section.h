// The clip view's transcript section: what the transcript pane below the
// player is given. The names shown for the recording's speakers, the voices
// the user may rename, merge and separate (only once the session's run has
// finished), one region mark per clip of the recording, the clip's live
// trim, the playhead, and the actions that set the trim, cue the player,
// open another clip and edit the speakers. Nothing is kept: every value is
// computed again from the view each time the screen draws it. Main thread.
#pragma once

#include "foundation/uuid.h"
#include "ordering/moment_edit.h"
#include "project/project.h"
#include "timelineexport/session_moment.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <map>
#include <optional>
#include <vector>

namespace dedava::dezuza {

class DezuzaMomentDetailView;

struct DezuzaTranscriptSection {
  DezuzaTranscriptSection() = delete;

  using Voice = DezuzaTranscriptSpeakerEditing::Voice;

  // The name shown for each speaker whose words the recording carries; empty
  // without an open project.
  static SpeakerNames speakerNames(const Project* project, const Uuid& sourceID);
  // One voice per speaker, in order, named from `names` (else the speaker's
  // own name). A voice is merged when another voice shows the same name and
  // its own link to the person was made by the user.
  static std::vector<Voice> voices(const std::vector<Speaker>& speakers, const SpeakerNames& names);
  // One mark per clip of the shown clip's recording, in the session's order,
  // ranked by its place in the whole list; a clip's range is its saved trim
  // when that plays, else its proposed range.
  static std::vector<DezuzaTranscriptRegionMark> regionMarks(const std::vector<DezuzaMoment>& moments,
                                                             const std::map<Uuid, DezuzaMomentEdit>& savedEdits,
                                                             const DezuzaMoment& shown);

  // Of a view: the names, the speaker editing (none while the session may
  // not edit speakers or has no open project) and the marks.
  static SpeakerNames speakerNames(const DezuzaMomentDetailView& view);
  static std::optional<DezuzaTranscriptSpeakerEditing> speakerEditing(const DezuzaMomentDetailView& view);
  static std::vector<DezuzaTranscriptRegionMark> regionMarks(const DezuzaMomentDetailView& view);

  // Everything the pane is given, with its actions: the trim from a line
  // (one "Set Clip Range" step), a cue of the player, another clip opened,
  // and the speaker edits, each a task of its own on the main executor that
  // finishes even when the view has gone.
  static DezuzaTranscriptPaneState::Inputs paneInputs(const std::shared_ptr<DezuzaMomentDetailView>& view);

  // What the pane shows of its inputs, apart from the playhead and the
  // actions: the pane is given new inputs only when this changed.
  struct Shown {
    SpeakerNames speakerNames;
    std::optional<std::vector<Voice>> voices;  // none: no speaker editing
    DezuzaTranscriptInclusion inclusion;
    double sourceDuration = 0;
    bool canEdit = false;
    std::optional<DezuzaTranscriptReveal> reveal;
    std::vector<DezuzaTranscriptRegionMark> regionMarks;
    bool operator==(const Shown&) const = default;
  };
  static Shown shown(const DezuzaTranscriptPaneState::Inputs& inputs);

  // Which pane shows the transcript: one per recording and delivered
  // transcript, so that its search, selection and scroll position stay
  // across the clips of one recording. None while the transcript loads.
  struct PaneKey {
    Uuid recordingID;
    std::shared_ptr<const Transcript> transcript;  // compared by identity; none: the recording has none
    bool operator==(const PaneKey&) const = default;
  };
  static std::optional<PaneKey> paneKey(const DezuzaMomentDetailView& view);
};

}  // namespace dedava::dezuza
