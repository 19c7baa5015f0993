// The clip editor's transport actions, shared by the key router, the Playback
// menu and the clip editing screen.
#pragma once

#include <string>

namespace dedava::dezuza {

struct DezuzaEditorKeyAction {
  enum class Kind {
    stepFrame,       // step the playhead one frame (amount −1 or +1)
    jumpSeconds,     // move the playhead one second (amount −1 or +1)
    playPause,       // start or stop playback
    shuttleReverse,  // play backwards (J)
    pause,           // stop (K)
    shuttleForward,  // play forwards (L)
    setIn,           // set the clip's In point at the playhead
    setOut,          // set the clip's Out point at the playhead
    seekToIn,        // move the playhead to the In point
    seekToOut,       // move the playhead to the Out point
  };

  Kind kind = Kind::playPause;
  int amount = 0;  // −1 or +1 for stepFrame and jumpSeconds; 0 otherwise

  static DezuzaEditorKeyAction stepFrame(int direction) { return {Kind::stepFrame, direction}; }
  static DezuzaEditorKeyAction jumpSeconds(int direction) { return {Kind::jumpSeconds, direction}; }
  static DezuzaEditorKeyAction playPause() { return {Kind::playPause}; }
  static DezuzaEditorKeyAction shuttleReverse() { return {Kind::shuttleReverse}; }
  static DezuzaEditorKeyAction pause() { return {Kind::pause}; }
  static DezuzaEditorKeyAction shuttleForward() { return {Kind::shuttleForward}; }
  static DezuzaEditorKeyAction setIn() { return {Kind::setIn}; }
  static DezuzaEditorKeyAction setOut() { return {Kind::setOut}; }
  static DezuzaEditorKeyAction seekToIn() { return {Kind::seekToIn}; }
  static DezuzaEditorKeyAction seekToOut() { return {Kind::seekToOut}; }

  // "stepFrame(-1)", "playPause": for logs and test failures.
  std::string description() const;

  bool operator==(const DezuzaEditorKeyAction&) const = default;
};

}  // namespace dedava::dezuza
