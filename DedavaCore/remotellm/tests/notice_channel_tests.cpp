/*
 * Checks the channels that carry stream progress, connection notices, spend and balance from the
 * code that posts them to whoever is observing. An observer is process-wide and is set outright or
 * for the length of one observing call; stream progress can also travel in a TaskContext, which
 * takes precedence for posts made with that context. The tests collect what arrives in a locked
 * list and compare it with what was posted. Since the process-wide observers outlast a test body,
 * the fixture clears them after each test.
 */
#include "llmserving/llm_stream_progress.h"
#include "remotellm/openrouter_notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dedava {
namespace {

using Reading = LLMStreamProgress::Reading;

// Collects what one observer is told, from any thread.
template <typename Value>
class Heard {
 public:
  // The returned lambda holds a plain pointer to this object, so the object must neither move nor
  // be destroyed while a post can still reach the observer.
  auto observer() {
    return [this](const Value& value) {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
    };
  }
  // The copy is made under the lock, so callers can compare it while other threads go on posting.
  std::vector<Value> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Value> values_;
};

class NoticeChannels : public ::testing::Test {
 protected:
  // Observers installed by a test refer to its local variables, which are gone by now. Left in
  // place, they would be called by the next test's posts.
  void TearDown() override {
    LLMStreamProgress::setObserver({});
    OpenRouterConnectionNotice::setObserver({});
    OpenRouterSpend::setObserver({});
    OpenRouterBalance::setObserver({});
  }
};

TEST_F(NoticeChannels, PostsWithNobodyListeningDoNothing) {
  LLMStreamProgress::post({}, Reading{3, std::nullopt});
  LLMStreamProgress::post({}, std::nullopt);
  OpenRouterConnectionNotice::post(OpenRouterConnectionNotice::waitingForConnection());
  OpenRouterSpend::post(0.25);
  OpenRouterBalance::post(4.0);

  Heard<OpenRouterSpend> spend;
  OpenRouterSpend::setObserver(spend.observer());
  // An empty function removes the observer, after which observer() tests false and the post below
  // reaches nobody.
  OpenRouterSpend::setObserver({});
  OpenRouterSpend::post(1.0);
  EXPECT_TRUE(spend.values().empty());
  EXPECT_FALSE(OpenRouterSpend::observer());
}

TEST_F(NoticeChannels, EachChannelDeliversItsValues) {
  Heard<std::optional<OpenRouterConnectionNotice>> notices;
  Heard<OpenRouterSpend> spend;
  Heard<double> balance;
  OpenRouterConnectionNotice::setObserver(notices.observer());
  OpenRouterSpend::setObserver(spend.observer());
  OpenRouterBalance::setObserver(balance.observer());

  const auto resending = OpenRouterConnectionNotice::resending("HTTP 429", 1, 4, 3);
  OpenRouterConnectionNotice::post(resending);
  // For notices nullopt is a value of its own and is delivered, not swallowed.
  OpenRouterConnectionNotice::post(std::nullopt);
  // A spend without a value arrives as unreported, while 0.0 arrives as billed at zero. The two
  // must stay distinct, or a free answer would look like one of unknown cost.
  OpenRouterSpend::post(std::nullopt);
  OpenRouterSpend::post(0.0);
  OpenRouterSpend::post(0.0125);
  OpenRouterBalance::post(12.5);

  EXPECT_EQ(notices.values(), (std::vector<std::optional<OpenRouterConnectionNotice>>{resending, std::nullopt}));
  EXPECT_EQ(spend.values(), (std::vector<OpenRouterSpend>{OpenRouterSpend::unreported(), OpenRouterSpend::billed(0.0),
                                                          OpenRouterSpend::billed(0.0125)}));
  EXPECT_TRUE(spend.values()[1].isBilled());
  EXPECT_EQ(balance.values(), std::vector<double>{12.5});
}

TEST_F(NoticeChannels, ScopedProgressReachesOnlyItsScope) {
  Heard<std::optional<Reading>> global;
  Heard<std::optional<Reading>> scoped;
  LLMStreamProgress::setObserver(global.observer());

  LLMStreamProgress::observing({}, scoped.observer(), [&](const TaskContext& task) {
    LLMStreamProgress::post(task, Reading{10, 0.5});
    // A context copied inside the scope keeps it, also on another thread.
    const TaskContext copied = task;
    // Joining at once fixes the order of the posts, so the lists below can be compared element by
    // element.
    std::thread([copied] { LLMStreamProgress::post(copied, std::nullopt); }).join();
    // Work that is not inside the scope posts to the process-wide observer.
    std::thread([] { LLMStreamProgress::post({}, Reading{99, std::nullopt}); }).join();
  });
  LLMStreamProgress::post({}, Reading{1, std::nullopt});

  EXPECT_EQ(scoped.values(), (std::vector<std::optional<Reading>>{Reading{10, 0.5}, std::nullopt}));
  // Only the two posts made with an empty context arrive here, one from inside the callback and
  // one after it. The scope follows the context that is passed, not the time or the thread of the
  // call.
  EXPECT_EQ(global.values(),
            (std::vector<std::optional<Reading>>{Reading{99, std::nullopt}, Reading{1, std::nullopt}}));
}

TEST_F(NoticeChannels, ObservingRestoresThePreviousObserverAfterReturnOrThrow) {
  Heard<OpenRouterSpend> installed;
  Heard<OpenRouterSpend> temporary;
  OpenRouterSpend::setObserver(installed.observer());

  // observing returns what the callback returns, here 7.
  const int result = OpenRouterSpend::observing(temporary.observer(), [] {
    OpenRouterSpend::post(1.0);
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_THROW(OpenRouterSpend::observing(temporary.observer(),
                                          [] {
                                            OpenRouterSpend::post(2.0);
                                            throw std::runtime_error("failed inside");
                                          }),
               std::runtime_error);
  // This post must reach the first observer again, although the last observing call was left by an
  // exception.
  OpenRouterSpend::post(3.0);
  EXPECT_EQ(temporary.values(),
            (std::vector<OpenRouterSpend>{OpenRouterSpend::billed(1.0), OpenRouterSpend::billed(2.0)}));
  EXPECT_EQ(installed.values(), std::vector<OpenRouterSpend>{OpenRouterSpend::billed(3.0)});

  Heard<double> balance;
  EXPECT_THROW(OpenRouterBalance::observing(balance.observer(), []() -> void { throw std::runtime_error("x"); }),
               std::runtime_error);
  // No balance observer was set before, so restoring means going back to none.
  EXPECT_FALSE(OpenRouterBalance::observer());
  Heard<std::optional<OpenRouterConnectionNotice>> notices;
  OpenRouterConnectionNotice::observing(notices.observer(), [] { OpenRouterConnectionNotice::post(std::nullopt); });
  EXPECT_FALSE(OpenRouterConnectionNotice::observer());
  EXPECT_EQ(notices.values().size(), 1u);
}

TEST_F(NoticeChannels, ObserverMayReplaceItsOwnChannelWhileCalled) {
  int calls = 0;
  OpenRouterSpend::setObserver([&](const OpenRouterSpend&) {
    ++calls;
    OpenRouterSpend::setObserver({});  // would deadlock if the observer ran under the lock
    (void)OpenRouterSpend::observer();
  });
  // The first post makes the observer remove itself, so the second finds nobody and the count
  // stays at 1.
  OpenRouterSpend::post(1.0);
  OpenRouterSpend::post(1.0);
  EXPECT_EQ(calls, 1);

  int progressCalls = 0;
  LLMStreamProgress::setObserver([&](const std::optional<Reading>&) {
    ++progressCalls;
    LLMStreamProgress::setObserver([&](const std::optional<Reading>&) { progressCalls += 10; });
  });
  LLMStreamProgress::post({}, std::nullopt);
  LLMStreamProgress::post({}, std::nullopt);
  // The first post adds 1 and installs the replacement, and the second adds 10. Had the
  // replacement already been called during the first post, the total would be 21.
  EXPECT_EQ(progressCalls, 11);
}

TEST_F(NoticeChannels, AFailingObserverNeverFailsThePoster) {
  // The exception must stop inside post on both routes: the process-wide observer here and the one
  // carried by a context below.
  OpenRouterBalance::setObserver([](const double&) { throw std::runtime_error("display failed"); });
  EXPECT_NO_THROW(OpenRouterBalance::post(1.0));
  EXPECT_NO_THROW(LLMStreamProgress::post(
      LLMStreamProgress::scopedContext(
          {}, [](const std::optional<Reading>&) { throw std::runtime_error("display failed"); }),
      std::nullopt));
}

}  // namespace
}  // namespace dedava
