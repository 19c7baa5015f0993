// Counts the changes an observed field tells its listeners about.
#pragma once

#include "appmodel/observable.h"

#include <memory>

namespace dedava::dezuza::testing {

class CountingListener {
 public:
  // `observe(listener)` registers a listener and returns its token: an
  // Observable's observe, or an observe function of the run record.
  template <typename Observe>
  explicit CountingListener(Observe&& observe)
      : token_(observe([count = count_](ObservedChange change) {
          if (change == ObservedChange::didChange) ++*count;
        })) {}

  int count() const { return *count_; }

 private:
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
  ObservationToken token_;
};

// The observe function of an Observable field.
template <typename Field>
auto observing(Field& field) {
  return [&field](auto listener) { return field.observe(std::move(listener)); };
}

}  // namespace dedava::dezuza::testing
