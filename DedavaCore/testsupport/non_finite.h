// Numbers that are not finite, for tests that hand them to code which must
// refuse them or carry them through.
#pragma once

#include <limits>

namespace dedava::testing {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace dedava::testing
