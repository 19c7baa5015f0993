/*
 * Adds the rows to the assignment one at a time, rerouting earlier rows when that lowers the total
 * cost. Scores are negated so that the cheapest assignment is the highest scoring one, and the
 * matrix is padded to a square so that each row finds a column. Matches that touch the padding are
 * dropped at the end.
 */
#include "speakers/hungarian_maximum.h"

#include "foundation/format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace dedava {

namespace {

using Matrix = std::vector<std::vector<double>>;

// The square cost matrix with a sentinel row and column 0; padding cells cost 0.
Matrix squareCosts(const Matrix& scores, std::size_t n) {
  // Reading the first row needs a matrix that is not empty; solve returns early for an empty one
  // and has checked the row lengths by now.
  const std::size_t rows = scores.size();
  const std::size_t columns = scores.front().size();
  Matrix cost(n + 1, std::vector<double>(n + 1, 0.0));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) cost[i + 1][j + 1] = -scores[i][j];
  }
  return cost;
}

}  // namespace

std::vector<std::optional<std::size_t>> HungarianMaximum::solve(const Matrix& scores) {
  const std::size_t rows = scores.size();
  if (rows == 0) return {};
  const std::size_t columns = scores.front().size();
  for (std::size_t i = 0; i < rows; ++i) {
    if (scores[i].size() < columns) {
      throw std::invalid_argument("Row " + formatInteger(static_cast<std::int64_t>(i)) + " of the score matrix has " +
                                  formatInteger(static_cast<std::int64_t>(scores[i].size())) + " entries, fewer than the " +
                                  formatInteger(static_cast<std::int64_t>(columns)) + " of the first row.");
    }
    for (std::size_t j = 0; j < columns; ++j) {
      // A NaN loses every comparison, so the search below might never reach a free column.
      if (!std::isfinite(scores[i][j])) throw std::invalid_argument("The score matrix holds a number that is not finite.");
    }
  }
  if (columns == 0) return std::vector<std::optional<std::size_t>>(rows);

  const std::size_t n = std::max(rows, columns);
  const Matrix cost = squareCosts(scores, n);
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> u(n + 1, 0.0), v(n + 1, 0.0);
  // p[j] is the row matched to column j, 0 while it is free; way[j] is the column before j on the
  // cheapest path found.
  std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    // Column 0 holds the new row for the moment, which gives the search its starting point.
    p[0] = i;
    std::size_t j0 = 0;
    std::vector<double> minv(n + 1, infinity);
    std::vector<bool> used(n + 1, false);
    do {
      used[j0] = true;
      const std::size_t i0 = p[j0];
      double delta = infinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const double current = cost[i0][j] - u[i0] - v[j];
        if (current < minv[j]) {
          minv[j] = current;
          way[j] = j0;
        }
        // The strict comparison leaves a tie to the lowest column, which keeps the result
        // repeatable.
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps matched pairs at reduced cost 0 and lets minv be
      // adjusted instead of computed anew.
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks the path back and moves each row on it one column along. For scores {{1, 5}, {2, 9}}
    // the first row takes the second column, then yields it to the second row, for a total of 10
    // instead of 7.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }

  std::vector<std::optional<std::size_t>> assignment(rows);
  for (std::size_t j = 1; j <= n; ++j) {
    if (p[j] != 0 && j - 1 < columns && p[j] - 1 < rows) assignment[p[j] - 1] = j - 1;
  }
  return assignment;
}

}  // namespace dedava
