// Small operations on voice embeddings. Sums of products are accumulated in
// 32-bit floats, element by element in index order, so results match wherever
// the same vectors are compared.
#pragma once

#include <vector>

namespace dedava {

struct VectorMath {
  // The sum of products; 0 when either list is empty or the lengths differ.
  static float dot(const std::vector<float>& a, const std::vector<float>& b);
  // Each element divided by the Euclidean length; unchanged when the list is
  // empty or its length is not greater than 0.
  static std::vector<float> l2Normalized(const std::vector<float>& vector);
  // Dot product over the product of the two lengths; 0 when either list is
  // empty, the lengths differ, or either sum of squares is not greater than 0.
  static float cosine(const std::vector<float>& a, const std::vector<float>& b);
};

}  // namespace dedava
