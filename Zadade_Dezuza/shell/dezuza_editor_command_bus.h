// "DezuzaEditorCommand": the one application-wide channel on which the menus
// send editor actions (Playback items, Set Start, Set End) to the clip
// editing screen, which carries them out as if their keys had been pressed.
// Main thread only; observers are called in the order they started
// observing, synchronously, inside post().
#pragma once

#include "appmodel/observable.h"
#include "shell/dezuza_editor_key_action.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace dedava::dezuza {

class DezuzaEditorCommandBus {
 public:
  static constexpr std::string_view name = "DezuzaEditorCommand";
  using Observer = std::function<void(const DezuzaEditorKeyAction&)>;

  DezuzaEditorCommandBus();
  // The application's one bus.
  static DezuzaEditorCommandBus& shared();

  void post(const DezuzaEditorKeyAction& action);
  // Observes until the token goes; an observer that stops observing (its own
  // or another's token) during a post is not called after that.
  ObservationToken observe(Observer observer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dedava::dezuza
