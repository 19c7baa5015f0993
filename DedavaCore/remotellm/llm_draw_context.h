// The draw generation a language-model request takes its seeds from. A stage
// that is done again (a re-roll) draws from another part of the seed schedule
// than its earlier runs; work passes its generation down to the clients on a
// copy of its task context.
#pragma once

#include "foundation/cancellation.h"
#include "llmserving/llm_serving_refusal.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace dedava {

// A replacement draw with no generation of its own: the iteration lies
// outside 0..<bound, or generation × bound + iteration does not fit in 64 bits.
// The request is refused before anything is sent, and a retry cannot change that.
class LLMDrawGenerationError : public std::runtime_error, public AutomaticRetryClassified {
 public:
  LLMDrawGenerationError(std::int64_t generation, std::int64_t iteration, std::int64_t bound);
  std::int64_t generation() const { return generation_; }
  std::int64_t iteration() const { return iteration_; }
  std::int64_t bound() const { return bound_; }
  bool allowsAutomaticRetry() const override { return false; }

 private:
  std::int64_t generation_;
  std::int64_t iteration_;
  std::int64_t bound_;
};

struct LLMDrawContext {
  LLMDrawContext() = delete;

  // Runs the operation on a copy of the task context whose draw generation is
  // `generation`; contexts copied from that one inside the operation keep it.
  template <typename Operation>
  static decltype(auto) withGeneration(const TaskContext& task, std::int64_t generation, Operation&& operation) {
    TaskContext drawn = task;
    drawn.drawGeneration = generation;
    return std::forward<Operation>(operation)(std::as_const(drawn));
  }

  // Runs the operation with the generation current generation × bound +
  // iteration: a producer that needs several independent replacement draws
  // inside one generation gives each its own iteration in 0..<bound, so they
  // never collide with one another or with those of other generations.
  // Throws LLMDrawGenerationError, before the operation runs, when there is no
  // such generation.
  template <typename Operation>
  static decltype(auto) withReplacementGeneration(const TaskContext& task, std::int64_t iteration, std::int64_t bound,
                                                  Operation&& operation) {
    return withGeneration(task, replacementGeneration(task.drawGeneration, iteration, bound),
                          std::forward<Operation>(operation));
  }

  static std::int64_t replacementGeneration(std::int64_t generation, std::int64_t iteration, std::int64_t bound);
};

}  // namespace dedava
