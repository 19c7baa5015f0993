/*
 * Dot product, normalization and cosine for float vectors; empty, mismatched or zero-length input
 * gets a fallback value instead of an error.
 */
#include "speakers/vector_math.h"

#include <cmath>

namespace dedava {

namespace {

float sumOfSquares(const std::vector<float>& vector) {
  float sum = 0;
  for (float value : vector) sum += value * value;
  return sum;
}

}  // namespace

float VectorMath::dot(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

std::vector<float> VectorMath::l2Normalized(const std::vector<float>& vector) {
  const float length = std::sqrt(sumOfSquares(vector));
  // The negated comparison also catches a NaN length, which would fail a plain test for zero.
  if (vector.empty() || !(length > 0)) return vector;
  std::vector<float> result(vector);
  for (float& value : result) value /= length;
  return result;
}

float VectorMath::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  const float squaresA = sumOfSquares(a);
  const float squaresB = sumOfSquares(b);
  if (!(squaresA > 0) || !(squaresB > 0)) return 0;
  // Separate roots keep small inputs in float range: squares of 1e-30 each would multiply to zero,
  // while their roots give 1e-30.
  return dot(a, b) / (std::sqrt(squaresA) * std::sqrt(squaresB));
}

}  // namespace dedava
