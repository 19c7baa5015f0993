/*
 * Computes the draw generation of a replacement draw and, when there is none, throws an error
 * whose text tells a bad iteration from an overflow.
 */
#include "remotellm/llm_draw_context.h"

#include "foundation/format.h"

namespace dedava {

namespace {

std::string refusalText(std::int64_t generation, std::int64_t iteration, std::int64_t bound) {
  const std::string draw = "Replacement draw " + formatInteger(iteration) + " of " + formatInteger(bound) +
                           " in draw generation " + formatInteger(generation);
  // The same test as in replacementGeneration, so anything that passes it here can only have
  // overflowed.
  if (bound < 1 || iteration < 0 || iteration >= bound) {
    return draw + " lies outside its generation's draws, so the request was refused before sending.";
  }
  return draw +
         " is beyond the sampling schedule (its generation does not fit in 64 bits), so the request was "
         "refused before sending.";
}

}  // namespace

LLMDrawGenerationError::LLMDrawGenerationError(std::int64_t generation, std::int64_t iteration, std::int64_t bound)
    : std::runtime_error(refusalText(generation, iteration, bound)),
      generation_(generation),
      iteration_(iteration),
      bound_(bound) {}

std::int64_t LLMDrawContext::replacementGeneration(std::int64_t generation, std::int64_t iteration,
                                                   std::int64_t bound) {
  // Checked first, because an iteration equal to bound would land on the next generation's first
  // draw.
  if (bound < 1 || iteration < 0 || iteration >= bound) throw LLMDrawGenerationError(generation, iteration, bound);
  std::int64_t product = 0;
  std::int64_t result = 0;
  // With bound 3, generation 2 owns 6 to 8 and its iteration 1 gives 7; generation 3 starts at 9.
  // The builtins report overflow, which would be undefined in plain signed arithmetic.
  if (__builtin_mul_overflow(generation, bound, &product) || __builtin_add_overflow(product, iteration, &result)) {
    throw LLMDrawGenerationError(generation, iteration, bound);
  }
  return result;
}

}  // namespace dedava
