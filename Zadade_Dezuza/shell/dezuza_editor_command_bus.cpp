/*
 * Passes editor actions from whoever posts them to the registered observers. Ids only grow and the
 * map is sorted by them, so calls follow the order of registration.
 */
#include "shell/dezuza_editor_command_bus.h"

#include <map>
#include <vector>

namespace dedava::dezuza {

struct DezuzaEditorCommandBus::State {
  std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
  std::uint64_t nextID = 1;
};

DezuzaEditorCommandBus::DezuzaEditorCommandBus() : state_(std::make_shared<State>()) {}

DezuzaEditorCommandBus& DezuzaEditorCommandBus::shared() {
  static DezuzaEditorCommandBus bus;
  return bus;
}

void DezuzaEditorCommandBus::post(const DezuzaEditorKeyAction& action) {
  // Observers may come and go during the calls, so the loop runs over a copy. One added meanwhile
  // waits for the next post.
  std::vector<std::pair<std::uint64_t, std::weak_ptr<Observer>>> snapshot;
  for (const auto& [id, observer] : state_->observers) snapshot.emplace_back(id, observer);
  for (const auto& [id, weakObserver] : snapshot) {
    if (!state_->observers.contains(id)) continue;
    // The lock keeps a function alive while it runs, even if it drops its own token.
    if (auto observer = weakObserver.lock()) (*observer)(action);
  }
}

ObservationToken DezuzaEditorCommandBus::observe(Observer observer) {
  const std::uint64_t id = state_->nextID++;
  state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
  // Held weakly, so a token may outlive the bus.
  std::weak_ptr<State> weakState = state_;
  return ObservationToken([weakState, id] {
    if (auto state = weakState.lock()) state->observers.erase(id);
  });
}

}  // namespace dedava::dezuza
