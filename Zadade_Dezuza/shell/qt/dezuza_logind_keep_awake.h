// The system keep-awake on Linux: the login manager's sleep inhibitor
// (logind's Inhibit("sleep:idle", "Zareve Veduri", reason, "block") on the
// system bus). Like a user-initiated activity it holds off idle and
// suspend-by-menu sleep while work runs, but not the screen going dark.
//
// begin returns at once: the call is made on the application's thread, and
// the descriptor logind answers with is kept in the token until end closes it
// (an end that comes before the answer closes it as soon as it arrives).
// Without a system bus begin returns an empty token and logs one line.
#pragma once

#include "shell/dezuza_keep_awake.h"

namespace dedava::dezuza {

DezuzaKeepAwake logindKeepAwake();

// Makes DezuzaKeepAwake::system() use logindKeepAwake(); called once at
// start-up, after the QCoreApplication exists. When the login manager can't
// be reached (no system bus, or no logind on it) it says so in one log line
// then, so that a computer that sleeps during a long run is explained.
void installLogindKeepAwake();

}  // namespace dedava::dezuza
