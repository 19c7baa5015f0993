#include "shell/dezuza_undo_manager.h"

#include <algorithm>
#include <utility>

namespace dedava::dezuza {

namespace {

std::string menuItemTitle(const char* verb, const std::string& actionName) {
  return actionName.empty() ? std::string(verb) : std::string(verb) + " " + actionName;
}

}  // namespace

void DezuzaUndoManager::beginUndoGrouping() {
  if (groupingLevel_ == 0) openGroup_ = std::make_unique<Group>();
  ++groupingLevel_;
  lastRegistration_.reset();
}

void DezuzaUndoManager::endUndoGrouping() {
  // An undo or redo owns the outermost level of the group it collects into.
  const int outermost = phase_ == Phase::idle ? 1 : 2;
  if (groupingLevel_ < outermost) return;
  --groupingLevel_;
  if (groupingLevel_ > 0) return;
  std::unique_ptr<Group> group = std::move(openGroup_);
  if (!group->entries.empty()) {
    stack(destination()).push_back(std::move(*group));
    lastRegistration_ = destination();
  }
  refreshObservables();
}

void DezuzaUndoManager::registerUndo(Target target, Step step) {
  const bool clearsRedo = phase_ == Phase::idle && !redoStack_.empty();
  if (clearsRedo) redoStack_.clear();
  if (groupingLevel_ > 0) {
    openGroup_->entries.push_back({target, std::move(step)});
    if (clearsRedo) refreshObservables();
    return;
  }
  Group group;
  group.entries.push_back({target, std::move(step)});
  stack(destination()).push_back(std::move(group));
  lastRegistration_ = destination();
  refreshObservables();
}

void DezuzaUndoManager::setActionName(std::string name) {
  // The opposite of an undone group keeps that group's name, so Redo reads
  // as the Undo did, whichever of its steps ran last.
  if (phase_ != Phase::idle && !openGroup_->actionName.empty()) return;
  if (groupingLevel_ > 0) {
    openGroup_->actionName = std::move(name);
    return;
  }
  if (!lastRegistration_) return;
  stack(*lastRegistration_).back().actionName = std::move(name);
  refreshObservables();
}

void DezuzaUndoManager::undo() { perform(Stack::undo, Phase::undoing); }

void DezuzaUndoManager::redo() { perform(Stack::redo, Phase::redoing); }

void DezuzaUndoManager::perform(Stack from, Phase phase) {
  if (groupingLevel_ > 0 || phase_ != Phase::idle || stack(from).empty()) return;
  performing_ = std::move(stack(from).back());
  stack(from).pop_back();
  lastRegistration_.reset();

  // What the steps register becomes the opposite group, under the same name.
  phase_ = phase;
  openGroup_ = std::make_unique<Group>();
  openGroup_->actionName = performing_->actionName;
  groupingLevel_ = 1;
  struct Finish {
    DezuzaUndoManager& manager;
    ~Finish() {
      manager.groupingLevel_ = 0;
      manager.performing_.reset();
      std::unique_ptr<Group> opposite = std::move(manager.openGroup_);
      if (!opposite->entries.empty()) manager.stack(manager.destination()).push_back(std::move(*opposite));
      manager.phase_ = Phase::idle;
      manager.refreshObservables();
    }
  } finish{*this};
  // Newest first. A step may take away steps of the group still to run (its
  // target's owner went away); those are skipped. The step runs from a copy,
  // since it may take away itself.
  for (std::size_t index = performing_->entries.size(); index-- > 0;) {
    Step step = performing_->entries[index].step;
    if (step) step(*this);
  }
}

void DezuzaUndoManager::removeAllActions(Target target) {
  auto removeFrom = [target](std::vector<Group>& groups) {
    for (Group& group : groups) {
      std::erase_if(group.entries, [target](const Entry& entry) { return entry.target == target; });
    }
    std::erase_if(groups, [](const Group& group) { return group.entries.empty(); });
  };
  removeFrom(undoStack_);
  removeFrom(redoStack_);
  if (openGroup_) {
    std::erase_if(openGroup_->entries, [target](const Entry& entry) { return entry.target == target; });
  }
  if (performing_) {
    for (Entry& entry : performing_->entries) {
      if (entry.target == target) entry.step = nullptr;
    }
  }
  lastRegistration_.reset();
  refreshObservables();
}

void DezuzaUndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  if (openGroup_) openGroup_->entries.clear();
  if (performing_) {
    for (Entry& entry : performing_->entries) entry.step = nullptr;
  }
  lastRegistration_.reset();
  refreshObservables();
}

std::string DezuzaUndoManager::undoActionName() const {
  return undoStack_.empty() ? std::string() : undoStack_.back().actionName;
}

std::string DezuzaUndoManager::redoActionName() const {
  return redoStack_.empty() ? std::string() : redoStack_.back().actionName;
}

void DezuzaUndoManager::refreshObservables() {
  canUndo.set(!undoStack_.empty());
  canRedo.set(!redoStack_.empty());
  undoMenuItemTitle.set(menuItemTitle("Undo", undoActionName()));
  redoMenuItemTitle.set(menuItemTitle("Redo", redoActionName()));
}

}  // namespace dedava::dezuza
