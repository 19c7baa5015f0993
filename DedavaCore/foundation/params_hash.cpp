/*
 * Feeds the components to the SHA-256 hasher one by one, so the joined text is never built in
 * memory.
 */
#include "foundation/params_hash.h"

#include "foundation/digest.h"

namespace dedava {

std::string ParamsHash::digest(const std::vector<std::string>& components) {
  Sha256 hasher;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) hasher.update(componentSeparator);
    hasher.update(components[i]);
  }
  return hexString(hasher.finish());
}

}  // namespace dedava
