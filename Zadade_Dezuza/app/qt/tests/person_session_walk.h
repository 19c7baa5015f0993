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

}  // namespace dedava::dezuza::person
