// The window's writes of its own settings: the clip view's framing view,
// Play All and player height, the timeline's scope and the inspector's
// section. A write that the settings file refuses (it cannot be written, or
// it holds no settings object) never ends the program: the settings store
// holds the value for the rest of the run, so every later reader of the
// setting (the clip view of another recording or of a reopened session)
// answers it, unless the file is edited to say something else of it
// meanwhile; the refusal is logged once per file and setting while the
// program runs, saying that the choice holds until it quits.
#pragma once

#include "runtime/settings_store.h"

#include <functional>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaSettingWrites {
  DezuzaSettingWrites() = delete;

  // Runs `write`, which stores the setting `key` into `settings` with the
  // refusal it is given (the value held for the run); false when the
  // settings file refused it.
  static bool keep(const SettingsStore& settings, std::string_view key,
                   const std::function<void(SettingsStore::Refusal)>& write);
};

}  // namespace dedava::dezuza
