// murmo-speech: the speech helper program. "serve" listens on the given
// loopback port at once, loads the language model and the speech encoder
// (whose file doubles as the CTC timestamp adapter when it lists the
// "ctc_timestamp" component), warms the engine up and then answers
// transcription requests until SIGTERM or SIGINT. The per-launch key comes
// from MURMO_SPEECH_API_KEY only.

#include "runtime/ggml/loader.h"
#include "server/helper_options.h"
#include "server/helper_server.h"
#include "speechlm/salm_backend.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using murmo_speech::server::HelperOptions;
using murmo_speech::server::HelperServer;

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

bool lists_ctc_head(const std::string& encoder_path) {
  const ggml_runtime::GGUFLoader loader(encoder_path);
  return loader.has_component("ctc_timestamp");
}

// Loads, warms up and installs the backend; a failure ends the program.
void load(HelperServer& server, HelperOptions options, std::atomic<bool>& loaded) {
  try {
    const bool timestamps = lists_ctc_head(options.recognizer.encoder_path);
    if (timestamps) options.recognizer.ctc_path = options.recognizer.encoder_path;
    std::shared_ptr<murmo_speech::asr::OfflineRecognitionBackend> backend =
        murmo_speech::speechlm::make_salm_backend(options.recognizer);
    backend->warmup();
    server.set_backend(std::move(backend), timestamps);
    loaded = true;
    std::fprintf(stderr, "[murmo-speech] ready (word timestamps %s)\n", timestamps ? "available" : "unavailable");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "murmo-speech: could not load the speech models: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

int run(const HelperOptions& options) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // every thread inherits the mask

  HelperServer server({options.host, options.port, options.api_key, options.read_timeout_seconds,
                       options.write_timeout_seconds});
  try {
    server.bind();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "murmo-speech: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "[murmo-speech] listening on %s:%d\n", options.host.c_str(), options.port);
  std::thread listener([&server] { server.listen(); });
  std::atomic<bool> loaded{false};
  std::thread loader([&] { load(server, options, loaded); });

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "[murmo-speech] stopping on signal %d\n", signal_number);
  server.stop();
  listener.join();
  if (!loaded) {
    // The models are still loading; nothing is worth waiting for.
    std::fflush(stderr);
    std::_Exit(0);
  }
  loader.join();
  server.set_backend(nullptr, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return run(murmo_speech::server::parse_helper_options(arguments, process_environment()));
  } catch (const murmo_speech::server::UsageError& error) {
    std::fprintf(stderr,
                 "murmo-speech: %s\n"
                 "usage: murmo-speech serve --host 127.0.0.1 --port N --asr-model LLM.gguf --salm-encoder ENCODER.gguf\n"
                 "                          [--device cpu] [--asr.salm.KEY N ...] [--read-timeout S] [--write-timeout S]\n"
                 "       (the key comes from the environment variable MURMO_SPEECH_API_KEY)\n",
                 error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "murmo-speech: %s\n", error.what());
    return 1;
  }
}
