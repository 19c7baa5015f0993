// Listeners of one kind of engine notification, each held until its token
// is released. Main thread only.
#pragma once

#include "appmodel/observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace dedava::dezuza::preview {

template <typename... Arguments>
class ListenerList {
 public:
  using Listener = std::function<void(Arguments...)>;

  [[nodiscard]] ObservationToken add(Listener listener) {
    auto id = state_->next++;
    state_->byID.emplace(id, std::move(listener));
    std::weak_ptr<State> weak = state_;
    return ObservationToken([weak, id] {
      if (auto state = weak.lock()) state->byID.erase(id);
    });
  }
  // A listener may stop listening (or add another) while it is told.
  void tell(Arguments... arguments) const {
    std::vector<Listener> current;
    for (const auto& [id, listener] : state_->byID) current.push_back(listener);
    for (const auto& listener : current) listener(arguments...);
  }
  std::size_t count() const { return state_->byID.size(); }

 private:
  struct State {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Listener> byID;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dedava::dezuza::preview
