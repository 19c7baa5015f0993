// The speech helper's HTTP surface on the loopback interface. It listens
// before the models are loaded: GET /ready answers {"ready": false} until a
// backend is installed and warmed up, then {"ready": true}, with no key.
// POST /v1/chat/completions needs "Authorization: Bearer <key>" (compared in
// constant time; 401 otherwise) and answers one transcription; bad input is
// 400, any other failure (also a request before the models are loaded)
// 500, each with a JSON error. A transcription whose client hangs up is
// cancelled in the engine, within one poll of the connection.
#pragma once

#include "asr/recognizer.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace murmo_speech::server {

// Whether the header value is "Bearer " followed by exactly the key; the
// time taken does not depend on where the two keys differ.
bool bearer_matches(std::string_view header, std::string_view key);

class HelperServer {
 public:
  struct Settings {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (tests)
    std::string api_key;
    int read_timeout_seconds = 3600;
    int write_timeout_seconds = 3600;
  };

  explicit HelperServer(Settings settings);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Binds the port; returns the port bound, or throws std::runtime_error.
  int bind();
  // Serves until stop(); call after bind, on a thread of its own.
  void listen();
  void stop();
  // Installs the loaded and warmed-up backend: from now on the helper is ready.
  void set_backend(std::shared_ptr<asr::OfflineRecognitionBackend> backend, bool timestamps_available);

 private:
  void install_routes();
  std::shared_ptr<asr::OfflineRecognitionBackend> backend_if_ready(bool& timestamps_available);

  Settings settings_;
  std::unique_ptr<httplib::Server> http_;
  std::mutex mutex_;
  std::shared_ptr<asr::OfflineRecognitionBackend> backend_;
  bool timestamps_available_ = false;
};

}  // namespace murmo_speech::server
