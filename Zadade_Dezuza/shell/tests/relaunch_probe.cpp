// A program that relaunches itself once, for the relaunch tests. It appends
// "run <pid>" to the file named by RELAUNCH_PROBE_MARKER on every start; on
// its first start it relaunches through a configuration made without a
// relaunch action, then, with RELAUNCH_PROBE_MODE "exit", quits as the
// quit request asks, or, with "stay", stays alive as after a cancelled quit.
#include "shell/dezuza_configuration.h"
#include "shell/dezuza_relaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

int main() {
  using namespace dedava::dezuza;
  const char* marker = std::getenv("RELAUNCH_PROBE_MARKER");
  const char* mode = std::getenv("RELAUNCH_PROBE_MODE");
  if (marker == nullptr || mode == nullptr) return 2;

  const std::string line = "run " + std::to_string(::getpid()) + "\n";
  const int descriptor = ::open(marker, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0 || ::write(descriptor, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
  ::close(descriptor);

  std::ifstream in(marker);
  const std::string runs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (runs != line) return 0;  // started again: done

  bool quitRequested = false;
  const bool stays = std::string(mode) == "stay";
  DezuzaRelaunch::installQuitRequest([&quitRequested, stays] { quitRequested = !stays; });
  DezuzaConfiguration configuration("/unused", std::nullopt, std::nullopt, DezuzaConfiguration::Seconds(1),
                                    DezuzaConfiguration::Seconds(1), std::nullopt, DezuzaKeepAwake::none());
  configuration.relaunch();
  if (quitRequested) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}
