// A person's walk through a finished session in the built program's window
// (person_input_plugin.cpp, act "walk the session"): the Details popover
// opened and closed each way a popover closes, a clip removed, undone,
// redone and undone again through the Edit menu, every clip removed and one
// brought back, a clip exported and posted, and exports into a folder that a
// file has taken the place of. Each thing seen is told on standard output as
// "<what>: <seen>"; at each "pause <name>" the person waits until the test
// has written that name on a line of ZAREVE_PERSON_GO (the test looks at the
// screen and the session's files meanwhile, and may change the files).
#pragma once

namespace dedava::dezuza::person {

// From the start of the run: the busy indicator of the empty clip list when
// it shows ("busy: <the text under it>"); the walk once `clipCount` clips
// are listed.
void walkTheSession(int clipCount);

// Once `clipCount` clips are listed ("clips listed: <rows>"): the first clip
// exported from its screen's export sheet ("exported: <result>"), every clip
// through Export All ("export all rows: <rows>"), "walk: done", then File ›
// Quit. A sheet that offers no folder gets one chosen in the folder panel
// ("no folder offered; chose <folder>": ZAREVE_PERSON_EXPORT_FOLDER, else
// where the panel opens), as a person whose remembered folder is not offered
// chooses it again. A step that does not come about in its time is told
// ("gave up: <step>") and the walk goes on, so it always ends in the quit.
void exportAndQuit(int clipCount);

}  // namespace dedava::dezuza::person
