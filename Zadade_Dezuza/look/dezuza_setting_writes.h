// The window's writes of its own settings: the clip view's framing view,
// Play All and player height, the timeline's scope and the inspector's
// section. A write that the settings file refuses (it cannot be written, or
// it holds no settings object) never ends the program: the settings store
// holds the value for the rest of the run, so every later reader of the
// setting (the clip view of another recording or of a reopened session)
// answers it, unless the file is edited to say something else of it
// meanwhile, and the next write of the file that is saved writes it. The
// refusal is logged once per file and setting while the program runs, saying
// that the choice holds until it quits.
//
// The person is told too, once per file and cause (the file is not JSON, it
// cannot be written, ...) for as long as one teller listens: the program's
// session, which says it where the person is (the open session's problem
// notes, else the library). A refusal that comes while none listens (at the
// first-run screen) waits for the next teller. Every refused choice the
// window holds for the run (the appearance, the export folder, the memory
// override too) is told this way.
#pragma once

#include "runtime/settings_store.h"

#include <functional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaSettingWrites {
  DezuzaSettingWrites() = delete;

  // Runs `write`, which stores the setting `key` into `settings` with the
  // refusal it is given (the value held for the run); false when the
  // settings file refused it, which is logged and told.
  static bool keep(const SettingsStore& settings, std::string_view key,
                   const std::function<void(SettingsStore::Refusal)>& write);

  // Tells the person of a refused write whose value is held for the run,
  // unless this file's refusal of that cause was told already.
  static void tell(const SettingsStoreError& refusal);

  // The teller from now on (none: no one listens). Each cause of each file
  // is told to it once, the refusals that waited for one first, in the
  // order they came.
  using Teller = std::function<void(const std::string& note)>;
  static void tellThrough(Teller teller);

  // What the person reads: "Your choices could not be saved. The settings
  // file … is not valid JSON: …. They hold until Zareve Veduri quits. Fix it
  // or remove it to start from defaults. The next choice you make after that
  // saves them too."
  static std::string note(const SettingsStoreError& refusal);
};

}  // namespace dedava::dezuza
