// The program's local language-model server as the program starts it, for
// the traced check of writes (traced_writes_tests.cpp): the launch settings
// resolved from this process's environment and the user's settings as the
// application's services resolve them (DEDAVA_LLAMA_MODEL,
// DEDAVA_LLAMA_SERVER_BINARY, the logs folder), on a free port; the program's
// launcher starts llama-server, and once the server answers its health check
// "serving <pid>" is printed. Then the launcher stops it ("stopped"), or with
// --stay this process waits until it is killed, as a crash leaves the server.
// The window's own lease never starts a server on a model that is not
// audited, and the tests' tiny model is not: this is the same launcher over
// the same settings.
#include "foundation/http_client.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/llama_server_launcher.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace dedava;
  const bool stay = argc > 1 && std::string(argv[1]) == "--stay";
  try {
    const auto surroundings = LlamaServerLaunchConfig::Surroundings::standard();
    auto config = LlamaServerLaunchConfig::resolve(surroundings, LlamaServerLaunchConfig::resolveModel(surroundings));
    if (!config) {
      std::fprintf(stderr, "traced-llama-launch: no model or no llama-server is configured\n");
      return 1;
    }
    config->port = LlamaServerLaunchConfig::freePort;
    config->threads = 1;
    LlamaServerLauncher launcher(*config);
    launcher.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto port = launcher.launchedPort();
      if (port) {
        HttpRequest health;
        health.url = LlamaServerLauncher::endpoint(*port) + "/health";
        health.totalTimeout = std::chrono::seconds(2);
        try {
          if (performHttp(health).status == 200) break;
        } catch (const std::exception&) {
          // not listening yet
        }
      }
      if (!launcher.isRunning() || std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "traced-llama-launch: the server did not come up (see %s)\n", config->logFileURL.c_str());
        launcher.stop();
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("serving %d\n", launcher.spawnedProcessIdentifier().value_or(0));
    std::fflush(stdout);
    while (stay) std::this_thread::sleep_for(std::chrono::hours(1));
    launcher.stop();
    std::printf("stopped\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "traced-llama-launch: %s\n", error.what());
    return 1;
  }
}
