// A one-to-one assignment of rows to columns of a score matrix with the
// largest total score: the Hungarian method (shortest augmenting paths with
// row and column potentials) on the negated scores. Among equally good
// assignments the steps fix which one is returned, so results are stable.
#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

namespace dedava {

struct HungarianMaximum {
  // Per row its column, or none when it got no real column. Every row must be
  // at least as long as the first (entries beyond are ignored); a shorter row
  // or a score that is not finite throws std::invalid_argument.
  static std::vector<std::optional<std::size_t>> solve(const std::vector<std::vector<double>>& scores);
};

}  // namespace dedava
