// The window's writes of its own settings: the clip view's framing view,
// Play All and player height, the timeline's scope, the inspector's section
// and the spoken language. A write that the settings file refuses (it cannot
// be written, or it holds no settings object) never ends the program: the
// settings store holds the value for the rest of the run, so every later
// reader of the setting (the clip view of another recording or of a reopened
// session, the next analysis) answers it, unless the file is edited to say
// something else of it meanwhile, and the next write of the file that is
// saved writes it. The refusal is logged once per file and setting while the
// program runs, saying that the choice holds until it quits.
//
// The person is told too, once per file and cause (the file is not JSON, it
// cannot be written, ...) for as long as one teller listens: the program's
// session, which says it where the person is (the open session's problem
// notes, else the library). A refusal that comes while none listens (at the
// first-run screen) waits for the next teller. Every refused choice the
// window holds for the run (the appearance, the export folder, the memory
// override too) is told this way. Once a write of the file is saved, which
// writes every choice held for it, what was told of the file is no longer
// true: the teller takes each of those notes back, and a later refusal of
// the file is told afresh.
//
// A settings file that cannot be read at all (a FIFO, a link, a device or a
// folder in its place, a file far too large) is told the same way the first
// time a setting is read from it and falls back to its default: logged once
// per file and cause, and said to the person once, as the note of its
// cause, so that a write it later refuses for that cause is not told again.
// A file that is not JSON, as a hand edit half done is, is told only when
// it refuses a write.
#pragma once

#include "appmodel/observable.h"
#include "runtime/settings_store.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaSettingWrites {
  DezuzaSettingWrites() = delete;

  // Runs `write`, which stores the setting `key` into `settings` with the
  // refusal it is given (the value held for the run); false when the
  // settings file refused it, which is logged and told. A write that is
  // saved is reported as saved().
  static bool keep(const SettingsStore& settings, std::string_view key,
                   const std::function<void(SettingsStore::Refusal)>& write);

  // Tells the person of a refused write whose value is held for the run,
  // unless this file's refusal of that cause was told already.
  static void tell(const SettingsStoreError& refusal);

  // A write of the settings' file was saved, and with it every choice held
  // for the file: each note told of the file is taken back, those waiting
  // for a teller are dropped, and the listeners of saves are told. Every
  // writer of the window's settings reports its saved writes here.
  static void saved(const SettingsStore& settings);

  // The teller from now on (none: no one listens), and what takes a note
  // back. Each cause of each file is told to it once until a saved write
  // takes the note back, the refusals that waited for one first, in the
  // order they came.
  using Teller = std::function<void(const std::string& note)>;
  static void tellThrough(Teller teller, Teller takeBack = {});

  // From now on, every read of a setting that the settings file could not
  // answer because it cannot be read (SettingsStore::readProblemsTo; not
  // one that is not JSON) is logged and told as tellUnread does. The program
  // calls it as it starts.
  static void tellUnreadSettings();

  // Tells the person that the settings file could not be read, so its
  // settings are at their defaults, unless this file's trouble of that cause
  // was told already; logged once per file and cause while the program runs.
  static void tellUnread(const SettingsStoreError& problem);

  // Told of each saved write reported, with the settings' file, on the
  // thread that reported it, until the token goes.
  [[nodiscard]] static ObservationToken observeSaves(std::function<void(const std::filesystem::path& file)> listener);

  // What the person reads: "Your choices could not be saved. The settings
  // file … is not valid JSON: …. They hold until Zareve Veduri quits. Fix it
  // or remove it to start from defaults. The next choice you make after that
  // saves them too."
  static std::string note(const SettingsStoreError& refusal);

  // What the person reads of a file that could not be read: "Your settings
  // could not be read. The settings file … was not read: it is a FIFO, not a
  // file. Zareve Veduri goes on with its defaults, and each choice you make
  // holds until it quits. Remove it, or put a plain settings file in its
  // place, to start from defaults."
  static std::string unreadNote(const SettingsStoreError& problem);
};

}  // namespace dedava::dezuza
