// The window's undo manager: named steps with a target, groups, redo steps
// registered while undoing, removal per target and the Edit menu's titles.
#include "shell/dezuza_undo_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

// A value whose every change registers the change back, under a name, the
// way the window's models do: inside an undo the registration is the redo
// step. `named` false leaves the name to the manager (a restoration names
// nothing).
struct Value {
  int current = 0;
  void set(int next, DezuzaUndoManager& manager, const std::string& name, bool named = true) {
    // Taken before the change, since this is the value the undo step has to bring back.
    const int previous = current;
    current = next;
    // The step calls set() again, so undoing registers its own opposite. From 0, set(1) registers
    // a return to 0; undoing runs set(0), which registers a return to 1, and the manager keeps
    // that as the redo step. The target is `this`, so a Value must not move while the manager
    // holds its steps.
    manager.registerUndo(
        this, [this, previous, name, named](DezuzaUndoManager& running) { set(previous, running, name, named); });
    // Comes after the registration, because the name goes to the step that was just registered.
    if (named) manager.setActionName(name);
  }
};

// Two values on one manager act as two separate targets, which the removal cases need.
struct Window {
  DezuzaUndoManager manager;
  Value a;
  Value b;
};

struct Expected {
  int a;
  int b;
  std::string undoTitle;  // "" when nothing can be undone
  std::string redoTitle;
};

// The script runs on a fresh Window, and `expected` describes the values and menu titles it leaves
// behind.
struct Case {
  const char* name;
  std::function<void(Window&)> script;
  Expected expected;
};

TEST(DezuzaUndoManager, StepsGroupsRedoRemovalAndTitles) {
  const std::vector<Case> cases{
      {"a step undone registers its redo step under the same name",
       [](Window& w) {
         w.a.set(1, w.manager, "Remove “Opening”");
         w.manager.undo();
       },
       {0, 0, "", "Redo Remove “Opening”"}},
      {"redo registers the undo step again",
       [](Window& w) {
         w.a.set(1, w.manager, "Set Start");
         w.manager.undo();
         w.manager.redo();
       },
       {1, 0, "Undo Set Start", ""}},
      {"a restoration that names nothing keeps the undone step's name",
       [](Window& w) {
         w.a.set(1, w.manager, "Remove “No title”", /*named=*/false);
         // Only the caller names the step. Undo and redo run set() with `named` false, so the
         // title survives only because the manager carries it over to the opposite step.
         w.manager.setActionName("Remove “No title”");
         w.manager.undo();
         w.manager.redo();
       },
       {1, 0, "Undo Remove “No title”", ""}},
      {"a group is undone and redone as one step",
       [](Window& w) {
         w.manager.beginUndoGrouping();
         w.a.set(1, w.manager, "Set Start");
         // The last name set within the group becomes the name of the whole step.
         w.b.set(2, w.manager, "Set Clip Range");
         w.manager.endUndoGrouping();
         w.manager.undo();
       },
       {0, 0, "", "Redo Set Clip Range"}},
      {"nested groups make one step under the outer name",
       [](Window& w) {
         w.manager.beginUndoGrouping();
         w.a.set(1, w.manager, "", /*named=*/false);
         w.manager.beginUndoGrouping();
         w.b.set(1, w.manager, "", /*named=*/false);
         w.manager.endUndoGrouping();
         w.manager.setActionName("Outer");
         w.manager.endUndoGrouping();
         // A separate step after the group, so two undos are needed: the first takes b from 5 back
         // to 1, the second undoes the whole group and returns both values to 0. The redo title is
         // that of the step undone last.
         w.b.set(5, w.manager, "Later");
         w.manager.undo();
         w.manager.undo();
       },
       {0, 0, "", "Redo Outer"}},
      {"steps outside a group are separate steps",
       [](Window& w) {
         w.a.set(1, w.manager, "First");
         w.a.set(2, w.manager, "Second");
         w.manager.undo();
       },
       {1, 0, "Undo First", "Redo Second"}},
      {"a new step clears the redo steps",
       [](Window& w) {
         w.a.set(1, w.manager, "First");
         w.manager.undo();
         // The redo step for "First" is dropped here, so a stays at 0 with no way forward.
         w.b.set(1, w.manager, "Other");
       },
       {0, 1, "Undo Other", ""}},
      {"removal takes every step of one target, undo and redo",
       [](Window& w) {
         w.a.set(1, w.manager, "A1");
         w.b.set(1, w.manager, "B1");
         w.a.set(2, w.manager, "A2");
         w.b.set(2, w.manager, "B2");
         w.manager.undo();
         // The undo above took B2 back, so b is 1 and B2 waits as a redo step. Removal drops that
         // and B1 without running either, which leaves b at 1. The next undo therefore reaches A2
         // and takes a from 2 to 1.
         w.manager.removeAllActions(&w.b);
         w.manager.undo();
       },
       {1, 1, "Undo A1", "Redo A2"}},
      {"removal leaves a shared group with the other target's step",
       [](Window& w) {
         w.manager.beginUndoGrouping();
         w.a.set(1, w.manager, "A");
         w.b.set(1, w.manager, "Both");
         w.manager.endUndoGrouping();
         // Only a's part leaves the group. The undo then returns b to 0 while a stays at 1, and
         // the group keeps its name.
         w.manager.removeAllActions(&w.a);
         w.manager.undo();
       },
       {1, 0, "", "Redo Both"}},
      {"a step that takes away a later step of its group skips it",
       [](Window& w) {
         w.manager.beginUndoGrouping();
         w.a.set(1, w.manager, "A");
         // Steps of a group are undone last to first, so this one runs before a's and removes it
         // while the group is being undone. a stays at 1, and since nothing registered an opposite
         // step there is no redo either.
         w.manager.registerUndo(&w.b, [&w](DezuzaUndoManager& running) { running.removeAllActions(&w.a); });
         w.manager.endUndoGrouping();
         w.manager.undo();
       },
       {1, 0, "", ""}},
      {"a name set right after a group closes names it",
       [](Window& w) {
         w.a.set(1, w.manager, "First");
         w.manager.undo();
         w.manager.beginUndoGrouping();
         w.b.set(1, w.manager, "", /*named=*/false);
         w.manager.endUndoGrouping();
         // No group is open any more, so the name goes to the group that has just closed.
         w.manager.setActionName("Edit Caption Word");
       },
       {0, 1, "Undo Edit Caption Word", ""}},
      {"an empty group is no step",
       [](Window& w) {
         w.manager.beginUndoGrouping();
         // A name alone does not make a step; the group has no registration in it.
         w.manager.setActionName("Nothing");
         w.manager.endUndoGrouping();
       },
       {0, 0, "", ""}},
      {"undo inside a step and undo with a group open do nothing",
       [](Window& w) {
         w.a.set(1, w.manager, "A");
         w.a.set(2, w.manager, "B");
         // Undoing this step uses it up, but the undo() it calls is ignored, so B is still there
         // and a stays at 2. The later undo() is ignored because a group is open, and that empty
         // group adds no step.
         w.manager.registerUndo(&w.b, [](DezuzaUndoManager& running) { running.undo(); });
         w.manager.undo();
         w.manager.beginUndoGrouping();
         w.manager.undo();
         w.manager.endUndoGrouping();
       },
       {2, 0, "Undo B", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so no steps or values carry over.
    Window w;
    c.script(w);
    EXPECT_EQ(w.a.current, c.expected.a);
    EXPECT_EQ(w.b.current, c.expected.b);
    EXPECT_EQ(w.manager.canUndo.get(), !c.expected.undoTitle.empty());
    EXPECT_EQ(w.manager.canRedo.get(), !c.expected.redoTitle.empty());
    // With nothing to undo the menu item shows the bare word "Undo", and "Redo" likewise below.
    EXPECT_EQ(w.manager.undoMenuItemTitle.get(), c.expected.undoTitle.empty() ? "Undo" : c.expected.undoTitle);
    EXPECT_EQ(w.manager.redoMenuItemTitle.get(), c.expected.redoTitle.empty() ? "Redo" : c.expected.redoTitle);
    EXPECT_EQ(w.manager.groupingLevel(), 0);
    EXPECT_FALSE(w.manager.isUndoing());
  }
}

TEST(DezuzaUndoManager, TheEditMenuHearsEachChangeOfWhatItShows) {
  DezuzaUndoManager manager;
  Value value;
  int canUndoChanges = 0;
  std::vector<std::string> undoTitles;
  auto canUndoToken = manager.canUndo.observe([&](ObservedChange change) {
    // Counts completed changes only; other kinds of notice are passed over.
    if (change == ObservedChange::didChange) ++canUndoChanges;
  });
  auto titleToken = manager.undoMenuItemTitle.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) undoTitles.push_back(manager.undoMenuItemTitle.get());
  });
  value.set(1, manager, "Toggle Captions");
  value.set(2, manager, "Toggle Captions");
  manager.undo();
  // Traced through the titles: each set() registers an unnamed step and then names it. The first
  // "Undo" equals the starting title and stays silent, while the second is heard between the two
  // named titles. The first undo leaves an equally named step on top, so nothing is heard, and
  // this one brings back plain "Undo".
  manager.undo();
  EXPECT_EQ(canUndoChanges, 2) << "on with the first step, off once both are undone";
  EXPECT_EQ(undoTitles, (std::vector<std::string>{"Undo Toggle Captions", "Undo", "Undo Toggle Captions", "Undo"}))
      << "a registration outside a group shows unnamed until its name is set; an equal title stays silent";
}

TEST(DezuzaUndoManager, AManagerThatIsGoneTakesItsStepsWithItUnrun) {
  auto manager = std::make_unique<DezuzaUndoManager>();
  auto state = std::make_shared<int>(0);
  manager->registerUndo(nullptr, [state](DezuzaUndoManager&) { *state = 1; });
  std::weak_ptr<int> held = state;
  // Drops the test's own reference, so the captured copy inside the step is the only one left. The
  // weak pointer then tells whether the step still exists.
  state.reset();
  EXPECT_FALSE(held.expired()) << "the step keeps what it captured while its manager lives";
  manager.reset();
  EXPECT_TRUE(held.expired()) << "a step never keeps its manager alive, and goes with it without running";
}

}  // namespace
}  // namespace dedava::dezuza
