// The change-notification rule of the model's observable state.
#include "appmodel/app_model.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

// Counts what one listener heard: before-and-after pairs.
struct Heard {
  std::vector<ObservedChange> changes;
  // Each change adds two entries, willChange then didChange, so four entries count as two
  // notifications. An odd number fails the test without ending it, and the division then drops the
  // unpaired entry.
  std::size_t notifications() const {
    EXPECT_EQ(changes.size() % 2, 0u) << "every change is told before and after";
    return changes.size() / 2;
  }
};

template <typename Property>
ObservationToken listen(Property& property, Heard& heard) {
  // The callback holds `heard` by reference, so the `Heard` must outlive the returned token. The
  // tests declare it before the token, which makes it the later of the two to be destroyed.
  return property.observe([&heard](ObservedChange change) { heard.changes.push_back(change); });
}

TEST(Observable, EqualAssignmentsAreSilentAndDifferentOnesAndInPlaceChangesNotify) {
  Observable<std::vector<std::string>> list;
  Heard heard;
  auto token = listen(list, heard);
  list.set({"a"});
  EXPECT_EQ(heard.notifications(), 1u);
  EXPECT_EQ(heard.changes, (std::vector<ObservedChange>{ObservedChange::willChange, ObservedChange::didChange}));
  list.set({"a"});
  EXPECT_EQ(heard.notifications(), 1u) << "an equal value is stored silently";
  // `modify` does not compare the value before and after as `set` does, so an empty change still
  // takes the count from 1 to 2.
  list.modify([](std::vector<std::string>&) {});
  EXPECT_EQ(heard.notifications(), 2u) << "an in-place change notifies even when it changes nothing";
  list.modify([](std::vector<std::string>& value) { value.push_back("b"); });
  EXPECT_EQ(list.get(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(heard.notifications(), 3u);
  token.reset();
  // The list holds a and b here, so this assignment does change the value. The silence comes from
  // the reset token, not from the equality rule.
  list.set({});
  EXPECT_EQ(heard.notifications(), 3u) << "a listener that stopped hears nothing";
}

TEST(Observable, AlwaysNotifyingPropertiesNotifyOnEveryAssignment) {
  Observable<int> always{0, ObservableNotification::always};
  Heard heard;
  auto token = listen(always, heard);
  // The property starts at 0, so both assignments equal the stored value. Under the default rule
  // the count would stay 0.
  always.set(0);
  always.set(0);
  EXPECT_EQ(heard.notifications(), 2u);
}

TEST(Observable, TheModelsPropertiesFollowTheirRules) {
  ManualMainExecutor main;
  auto model = AppModel::make(main, main, AppLaunchConfig{});
  Heard projects, documents, interval, loading, analyzing, inFlight;
  auto t1 = listen(model->projects, projects);
  auto t2 = listen(model->documentsByProjectID, documents);
  auto t3 = listen(model->analysisSaveThrottleInterval, interval);
  auto t4 = listen(model->llmLoadingSince, loading);
  auto t5 = listen(model->analyzingProjectIDs, analyzing);
  auto t6 = listen(model->inFlight, inFlight);

  // Each of these six assignments is meant to store the value already held. A count of 0 therefore
  // shows the equality rule, and a count of 1 shows a property that notifies regardless.
  model->projects.set(model->projects.get());
  model->documentsByProjectID.set(model->documentsByProjectID.get());
  // The silence expected below also pins 60 as the interval a model starts with under a default
  // launch config.
  model->analysisSaveThrottleInterval.set(60);
  model->llmLoadingSince.set(std::nullopt);
  model->analyzingProjectIDs.set({});
  model->inFlight.set(model->inFlight.get());
  EXPECT_EQ(projects.notifications(), 0u);
  EXPECT_EQ(documents.notifications(), 1u) << "documents notify on every assignment";
  EXPECT_EQ(interval.notifications(), 0u);
  EXPECT_EQ(loading.notifications(), 0u);
  EXPECT_EQ(analyzing.notifications(), 0u);
  EXPECT_EQ(inFlight.notifications(), 1u) << "the recordings in flight notify on every assignment";

  const Uuid id = Uuid::random();
  model->analyzingProjectIDs.modify([&](std::set<Uuid>& ids) { ids.insert(id); });
  model->analyzingProjectIDs.modify([&](std::set<Uuid>& ids) { ids.insert(id); });
  EXPECT_EQ(analyzing.notifications(), 2u) << "an insertion notifies even when the id is already there";
  model->analysisSaveThrottleInterval.set(0.5);
  // The clock is read once so that the two assignments below are equal: the first replaces nullopt
  // and notifies, the second is silent.
  const auto when = main.wallNow();
  model->llmLoadingSince.set(when);
  model->llmLoadingSince.set(when);
  EXPECT_EQ(interval.notifications(), 1u);
  EXPECT_EQ(loading.notifications(), 1u);
}

}  // namespace
}  // namespace dedava
