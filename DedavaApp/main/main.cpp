// zareve-veduri: for now the program answers --version with its build stamp.
#include "runtime/build_identity.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::string line = dedava::BuildIdentity::current().summary() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
  }
  std::fputs("Zareve Veduri: the window is not built yet. Try --version.\n", stderr);
  return 2;
}
