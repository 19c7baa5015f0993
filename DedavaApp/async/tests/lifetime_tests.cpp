// Work of an object that may outlive it: guarded awaits, guarded callbacks,
// tasks begun only while their object lives, and job handles that cancel.
#include "async/job.h"
#include "async/lifetime.h"
#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava {
namespace {

using namespace std::chrono_literals;

// An answer given later by the test, awaited by a task.
struct Answer {
  // Empty until give() fills it; await_ready looks here to decide whether the task has to suspend.
  std::optional<int> value;
  std::coroutine_handle<> waiting;
  // Set together with `waiting` when a task suspends here. give() posts through it, so a task must
  // already be waiting on the answer: the test runs the loop until idle before it gives one.
  Executor* home = nullptr;

  struct Awaiter {
    Answer& answer;
    bool await_ready() const { return answer.value.has_value(); }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) {
      answer.waiting = awaiting;
      // The promise's type is still known here, while the stored coroutine_handle<> has lost it,
      // so this is the place to learn which executor the task runs on.
      answer.home = detail::basePromise(awaiting).executor;
    }
    int await_resume() const { return *answer.value; }
  };
  // The awaiter refers to the answer, which must therefore outlive the task suspended on it.
  Awaiter operator co_await() { return Awaiter{*this}; }

  void give(int given) {
    value = given;
    // Posted, not resumed in place: the task goes on in the next run of the loop, so giving an
    // answer never runs the owner's code inside give().
    home->post([waiting = waiting] { waiting.resume(); });
  }
};

// An object whose task writes into it after an answer.
struct Owner {
  // Points outside the owner, so the test can still read the entries after the owner is destroyed.
  std::vector<std::string>* journal = nullptr;
  int total = 0;
  Lifetime lifetime;

  Task<int> addAnswer(Answer& answer) {
    journal->push_back("asked");
    // The lines below touch members through `this`. If the owner went during the wait,
    // CancelledError leaves from here and they are not reached.
    const int value = co_await guarded(lifetime, answer);
    total += value;
    journal->push_back("added " + std::to_string(value));
    co_return total;
  }
  Task<int> addTwice(Answer& first, Answer& second) {
    auto adding = addAnswer(first);
    co_await guarded(lifetime, std::move(adding));
    auto addingAgain = addAnswer(second);
    // `total` is kept between the two calls, so answers 2 and 3 make this return 5.
    co_return co_await guarded(lifetime, std::move(addingAgain));
  }
};

TEST(Lifetimes, AGuardedAwaitResumesWhileItsOwnerLivesAndEndsTheTaskOnceItWent) {
  for (const bool ownerGoes : {false, true}) {
    SCOPED_TRACE(ownerGoes ? "the owner goes while the task waits" : "the owner stays");
    ManualMainExecutor main;
    std::vector<std::string> journal;
    auto owner = std::make_unique<Owner>();
    owner->journal = &journal;
    Answer first;
    Answer second;
    auto job = spawn(main, owner->addTwice(first, second));
    main.runUntilIdle();
    first.give(2);
    main.runUntilIdle();
    // By now the first answer is added and the task waits on the second, so the owner goes in the
    // middle of a wait.
    if (ownerGoes) owner.reset();
    second.give(3);
    main.runUntilIdle();
    ASSERT_TRUE(job.isDone());
    if (ownerGoes) {
      EXPECT_THROW(job.result(), CancelledError);
      EXPECT_EQ(journal, (std::vector<std::string>{"asked", "added 2", "asked"})) << "nothing ran past the await";
    } else {
      EXPECT_EQ(job.result(), 5);
      EXPECT_EQ(journal, (std::vector<std::string>{"asked", "added 2", "asked", "added 3"}));
    }
  }
}

TEST(Lifetimes, AGuardedAwaitPassesTheValueAndTheErrorOfWhatItAwaits) {
  ManualMainExecutor main;
  Lifetime lifetime;
  auto failing = []() -> Task<int> {
    throw std::runtime_error("the answer failed");
    // Not reached, but a co_return makes the lambda a coroutine: the error is then kept in the
    // task and comes out where the task is awaited, not where failing() is called.
    co_return 0;
  };
  auto body = [](const Lifetime& owner, Task<int> failed) -> Task<std::string> {
    auto sleeping = sleepFor(1s);
    const bool slept = co_await guarded(owner, sleeping);
    try {
      co_await guarded(owner, std::move(failed));
    } catch (const std::runtime_error& error) {
      co_return std::string(slept ? "slept, " : "woken, ") + error.what();
    }
    co_return "no error";
  };
  auto job = spawn(main, body(lifetime, failing()));
  main.runUntilIdle();
  // The sleep ends by the executor's clock, so without this step the job would stay suspended.
  main.advance(1s);
  ASSERT_TRUE(job.isDone());
  EXPECT_EQ(job.result(), "slept, the answer failed");
}

TEST(Lifetimes, AGuardedCallbackRunsOnlyWhileItsOwnerLives) {
  auto lifetime = std::make_unique<Lifetime>();
  int calls = 0;
  auto count = lifetime->guard([&calls] { ++calls; });
  auto doubled = lifetime->guard([](int value) { return value * 2; });
  count();
  EXPECT_EQ(doubled(21), 42);
  // Ends the lifetime while the object still exists; the reset() below then covers a callback
  // called after the Lifetime itself is gone.
  lifetime->end();
  EXPECT_TRUE(lifetime->hasEnded());
  count();
  EXPECT_EQ(doubled(21), 0) << "a gone owner's callback answers its default";
  lifetime.reset();
  count();
  EXPECT_EQ(calls, 1);
}

TEST(Lifetimes, ATaskOfAGoneOwnerIsNeverMadeNorBegun) {
  ManualMainExecutor main;
  auto lifetime = std::make_unique<Lifetime>();
  int made = 0;
  auto make = [&made]() -> Task<int> {
    ++made;
    co_return 7;
  };
  auto kept = spawn(main, whileAlive(lifetime->watch(), make));
  main.runUntilIdle();
  ASSERT_TRUE(kept.isDone());
  EXPECT_EQ(kept.result(), 7);
  auto late = spawn(main, whileAlive(lifetime->watch(), make));
  // Spawned while the owner lived but not yet run: `made` staying at 1 shows that the lifetime is
  // looked at when the job starts, not when it is spawned.
  lifetime.reset();
  main.runUntilIdle();
  ASSERT_TRUE(late.isDone());
  EXPECT_THROW(late.result(), CancelledError);
  EXPECT_EQ(made, 1);
}

TEST(Lifetimes, AnOwnedJobIsCancelledWhenItsHandleGoesOrTakesAnotherJob) {
  ManualMainExecutor main;
  auto sleeper = []() -> Task<bool> {
    auto sleeping = sleepFor(1h);
    co_return co_await sleeping;
  };
  Job<bool> first = spawn(main, sleeper());
  Job<bool> second = spawn(main, sleeper());
  {
    // `first` stays a plain handle to the same job, through which the test sees what the owning
    // handle does to it.
    OwnedJob<bool> owned = first;
    main.runUntilIdle();
    EXPECT_FALSE(owned->isCancelled());
    OwnedJob<bool> moved = std::move(owned);
    EXPECT_FALSE(first.isCancelled()) << "a move hands the job on";
    moved = second;
    EXPECT_TRUE(first.isCancelled()) << "the job it held before";
    EXPECT_FALSE(second.isCancelled());
  }
  EXPECT_TRUE(second.isCancelled());
  // Cancelling does not resume the sleepers by itself; this run does, with the hour never
  // advanced.
  main.runUntilIdle();
  ASSERT_TRUE(first.isDone() && second.isDone());
  EXPECT_FALSE(first.result()) << "the sleep was cut short";
  EXPECT_FALSE(second.result());
}

}  // namespace
}  // namespace dedava
