// The window's undo manager: one per window, shared by everything in it that
// offers undo (clip removal, the clip editor, the Edit menu).
//
// A step is a handler registered with a target (an identity that its owner
// uses to take its steps away again). Steps are kept in groups; undoing runs
// the steps of the newest group, newest first, and whatever those handlers
// register meanwhile becomes one redo group under the same action name (and
// a redo's registrations the next undo group; the name is kept whatever the
// steps name meanwhile, unless the undone group had none). A registration made outside a
// group is a group of its own; one made while a group is open joins it, so a
// caller that opens a group makes several changes one step. A new step made
// outside undo and redo clears the redo steps.
//
// Handlers receive the manager that runs them, so they never keep it alive;
// a manager that is gone takes its steps with it. Main thread only.
#pragma once

#include "appmodel/observable.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaUndoManager {
 public:
  // Identifies the owner of steps; compared, never dereferenced.
  using Target = const void*;
  using Step = std::function<void(DezuzaUndoManager&)>;

  DezuzaUndoManager() = default;
  DezuzaUndoManager(const DezuzaUndoManager&) = delete;
  DezuzaUndoManager& operator=(const DezuzaUndoManager&) = delete;

  // Opens a group; groups nest, and only the outermost one becomes a step.
  void beginUndoGrouping();
  // Closes the innermost group. A closed outermost group with no step is
  // dropped. Without an open group this does nothing.
  void endUndoGrouping();
  // Open groups; 1 inside an undo or redo, which collects into a group.
  int groupingLevel() const { return groupingLevel_; }

  void registerUndo(Target target, Step step);
  // Names the open group, else the group the last registration made. Inside
  // an undo or redo it only names a group that has no name yet.
  void setActionName(std::string name);

  // Both do nothing while a group is open, while undoing or redoing, or when
  // there is nothing to undo (redo).
  void undo();
  void redo();
  bool isUndoing() const { return phase_ == Phase::undoing; }
  bool isRedoing() const { return phase_ == Phase::redoing; }

  // Takes every undo and redo step of the target away; groups left without
  // a step go too.
  void removeAllActions(Target target);
  void removeAllActions();

  std::string undoActionName() const;
  std::string redoActionName() const;

  // What the Edit menu shows: "Undo" or "Undo " and the action name
  // ("Undo Remove “Opening”"), and the same for redo. Equal values are
  // stored silently.
  Observable<bool> canUndo{false};
  Observable<bool> canRedo{false};
  Observable<std::string> undoMenuItemTitle{"Undo"};
  Observable<std::string> redoMenuItemTitle{"Redo"};

 private:
  enum class Phase { idle, undoing, redoing };

  struct Entry {
    Target target = nullptr;
    Step step;
  };
  struct Group {
    std::vector<Entry> entries;
    std::string actionName;
  };
  enum class Stack { undo, redo };

  // Runs the newest group of `from`, collecting into `to`.
  void perform(Stack from, Phase phase);
  std::vector<Group>& stack(Stack which) { return which == Stack::undo ? undoStack_ : redoStack_; }
  // Where a finished group goes: redo while undoing, else undo.
  Stack destination() const { return phase_ == Phase::undoing ? Stack::redo : Stack::undo; }
  void refreshObservables();

  std::vector<Group> undoStack_;
  std::vector<Group> redoStack_;
  // The outermost open group (or the one an undo or redo collects into).
  std::unique_ptr<Group> openGroup_;
  // The group an undo or redo is running; a step taken away meanwhile is
  // emptied in place.
  std::optional<Group> performing_;
  int groupingLevel_ = 0;
  Phase phase_ = Phase::idle;
  // The stack whose newest group a registration outside any group just made,
  // so that an action name set right after it names it; none once anything
  // else happened.
  std::optional<Stack> lastRegistration_;
};

}  // namespace dedava::dezuza
