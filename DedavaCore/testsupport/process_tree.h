// The processes descended from one, read off /proc: each process's parent is
// the second field of its stat line after the last ')' (its name may hold
// anything).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::testing {

// `root` and those descended from it, parents before their children.
inline std::vector<pid_t> processTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 > line.size()) continue;
    std::istringstream fields(line.substr(nameEnd + 2));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    for (const pid_t child : children[tree[next]]) tree.push_back(child);
  }
  return tree;
}

}  // namespace dedava::testing
