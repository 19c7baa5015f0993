// Observable state of the application model. A listener hears of a change
// twice, before and after it. A whole-value assignment equal to the stored
// value is stored silently; a different one notifies. A property marked
// "always notifies" (values without a meaningful equality) notifies on every
// assignment, and a change made in place always notifies, whether or not it
// changed anything. Main thread only, like the model itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace dedava {

enum class ObservedChange { willChange, didChange };

// Ends its listening when destroyed. Move-only.
class ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ~ObservationToken() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

enum class ObservableNotification { whenDifferent, always };

template <typename T, typename Equal = std::equal_to<T>>
class Observable {
 public:
  using Listener = std::function<void(ObservedChange)>;

  explicit Observable(T initial = T{}, ObservableNotification rule = ObservableNotification::whenDifferent)
      : value_(std::move(initial)), rule_(rule), listeners_(std::make_shared<Listeners>()) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }

  // Whole-value assignment.
  void set(T value) {
    if (rule_ == ObservableNotification::whenDifferent && Equal{}(value, value_)) {
      value_ = std::move(value);
      return;
    }
    notify(ObservedChange::willChange);
    value_ = std::move(value);
    notify(ObservedChange::didChange);
  }

  // A change in place: change(value) edits the stored value; always notifies.
  template <typename Change>
  decltype(auto) modify(Change&& change) {
    notify(ObservedChange::willChange);
    struct After {
      Observable* self;
      ~After() { self->notify(ObservedChange::didChange); }
    } after{this};
    return std::forward<Change>(change)(value_);
  }

  // Stores without telling anybody: for construction-time values only.
  void setSilently(T value) { value_ = std::move(value); }

  [[nodiscard]] ObservationToken observe(Listener listener) {
    const auto id = listeners_->next++;
    listeners_->byID.emplace(id, std::move(listener));
    std::weak_ptr<Listeners> weak = listeners_;
    return ObservationToken([weak, id] {
      if (auto listeners = weak.lock()) listeners->byID.erase(id);
    });
  }

 private:
  struct Listeners {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Listener> byID;
  };

  void notify(ObservedChange change) {
    // A listener may stop listening (or start) while it is told.
    std::vector<Listener> current;
    current.reserve(listeners_->byID.size());
    for (const auto& [id, listener] : listeners_->byID) current.push_back(listener);
    for (const auto& listener : current) listener(change);
  }

  T value_;
  ObservableNotification rule_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace dedava
