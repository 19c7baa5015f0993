/*
 * Serves the helper's HTTP routes with cpp-httplib and hands the audio to a recognition backend
 * that may be installed later. The constructor sets limits and routes, bind takes the port, and
 * listen then blocks its thread until stop, while set_backend can be called from another thread. A
 * completion passes the key check, takes its own reference to the backend, has its body read and
 * runs recognize inside the handler; exceptions become error replies there. The mutex keeps the
 * backend and its timestamp flag together as one pair.
 */
#include "server/helper_server.h"

#include "server/completion_reply.h"
#include "server/completion_request.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace murmo_speech::server {

namespace {

// Base64 turns 3 bytes into 4, so these 512 MiB of body hold a WAV of a little under 384 MiB.
constexpr std::size_t kLargestBody = 512u * 1024u * 1024u;
constexpr const char* kJson = "application/json";

// The host and port text of a socket address (IPv4 or IPv6).
bool address_text(const sockaddr_storage& address, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(v4.sin_port);
    host = ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) != nullptr ? text : "";
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    host = ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) != nullptr ? text : "";
    return true;
  }
  // Sockets of other families, such as Unix sockets, have no host and port to compare; the caller
  // passes over them.
  return false;
}

// The socket of the connection a request came on: the one of this process
// whose two ends are the request's. The server keeps it open until the
// handler has returned. -1 when none is found.
int connection_socket(const httplib::Request& request) {
  // This folder has one entry for each open descriptor, named by its number, so a socket can be
  // found from its addresses alone.
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(descriptors)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Passes over "." and "..", which are not numbers, and the descriptor that opendir itself
    // holds.
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(descriptors)) continue;
    struct stat status {};
    if (::fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_storage peer{}, local{};
    socklen_t peer_length = sizeof peer, local_length = sizeof local;
    // A listening socket has no peer, so getpeername fails on it and it is skipped.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
      continue;
    std::string peer_host, local_host;
    int peer_port = 0, local_port = 0;
    // Both ends must match in their order. If the client lives in the same process, its own socket
    // has the two ends swapped and is not taken for the server's.
    if (address_text(peer, peer_host, peer_port) && address_text(local, local_host, local_port) &&
        peer_port == request.remote_port && peer_host == request.remote_addr && local_port == request.local_port &&
        local_host == request.local_addr) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

// Whether the client closed its end of the connection: it has given up on
// the reply. Bytes it sent after its request (a next request) are no sign.
bool client_hung_up(int socket) {
  // With no socket to watch, the request counts as still wanted and runs to its end.
  if (socket < 0) return false;
  // POLLRDHUP is set once the peer has shut down its sending side, even with unread bytes waiting.
  // POLLIN is left out because a next request would set it. The zero timeout in the call below
  // makes it return at once.
  pollfd watched{socket, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void answer_error(httplib::Response& response, int status, const std::string& message, const std::string& type) {
  response.status = status;
  response.set_content(error_reply(message, type), kJson);
}

}  // namespace

bool bearer_matches(std::string_view header, std::string_view key) {
  constexpr std::string_view prefix = "Bearer ";
  const bool has_prefix = header.size() >= prefix.size() && header.substr(0, prefix.size()) == prefix;
  const std::string_view given = has_prefix ? header.substr(prefix.size()) : std::string_view();
  // Every byte of the key is compared whatever the given text holds.
  unsigned difference = given.size() == key.size() ? 0u : 1u;
  // The number of rounds depends on the key alone. Bits are only added to difference, so a wrong
  // length stays refused: "abcX" against "abc" agrees in all three rounds but began with 1.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char expected = static_cast<unsigned char>(key[i]);
    const unsigned char seen = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
    difference |= static_cast<unsigned>(expected ^ seen);
  }
  // An empty key would equal an empty token, so it is ruled out here: without a key set, no
  // request gets in.
  return has_prefix && !key.empty() && difference == 0;
}

HelperServer::HelperServer(Settings settings) : settings_(std::move(settings)), http_(std::make_unique<httplib::Server>()) {
  http_->set_read_timeout(settings_.read_timeout_seconds, 0);
  http_->set_write_timeout(settings_.write_timeout_seconds, 0);
  http_->set_payload_max_length(kLargestBody);
  // The handlers capture this, which stays valid because the class can be neither copied nor
  // moved.
  install_routes();
}

// stop does not join the thread that runs listen, so the owner must join it before the server is
// destroyed.
HelperServer::~HelperServer() { stop(); }

int HelperServer::bind() {
  int port = settings_.port;
  if (port == 0) {
    port = http_->bind_to_any_port(settings_.host);
  } else if (!http_->bind_to_port(settings_.host, port)) {
    port = -1;
  }
  if (port <= 0)
    throw std::runtime_error("could not listen on " + settings_.host + ":" + std::to_string(settings_.port) +
                             " (is the port taken?)");
  return port;
}

void HelperServer::listen() { http_->listen_after_bind(); }

void HelperServer::stop() {
  if (http_) http_->stop();
}

// A null backend makes the helper not ready again. Requests already running keep the old one alive
// through their own reference.
void HelperServer::set_backend(std::shared_ptr<asr::OfflineRecognitionBackend> backend, bool timestamps_available) {
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
  timestamps_available_ = timestamps_available;
}

// The lock covers only the copying of the pair, not the recognition that follows, so /ready can
// still answer during a long transcription.
std::shared_ptr<asr::OfflineRecognitionBackend> HelperServer::backend_if_ready(bool& timestamps_available) {
  std::lock_guard lock(mutex_);
  timestamps_available = timestamps_available_;
  return backend_;
}

void HelperServer::install_routes() {
  http_->Get("/ready", [this](const httplib::Request&, httplib::Response& response) {
    bool ignored = false;
    const bool ready = backend_if_ready(ignored) != nullptr;
    response.set_content(ready ? R"({"ready":true})" : R"({"ready":false})", kJson);
  });
  http_->Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
    if (!bearer_matches(request.get_header_value("Authorization"), settings_.api_key)) {
      answer_error(response, 401, "a valid \"Authorization: Bearer <key>\" header is required", "authentication_error");
      return;
    }
    bool timestamps_available = false;
    const std::shared_ptr<asr::OfflineRecognitionBackend> backend = backend_if_ready(timestamps_available);
    if (backend == nullptr) {
      answer_error(response, 500, "the speech models are still loading; ask /ready first", "server_error");
      return;
    }
    try {
      const CompletionRequest read = read_completion_request(request.body);
      asr::AsrRequestOptions options;
      options.prompt = read.prompt;
      options.temperature = read.temperature;
      options.seed = read.seed;
      options.word_timestamps = read.word_timestamps && timestamps_available;
      // The socket is looked up once, while the lambda is made; later checks cost a single poll
      // call each.
      options.is_cancelled = [socket = connection_socket(request)] { return client_hung_up(socket); };
      const asr::RecognitionResult result =
          backend->recognize(read.samples.data(), read.samples.size(), options, "", read.sample_rate);
      response.set_content(completion_reply(result, timestamps_available), kJson);
    } catch (const asr::Cancelled&) {
      // Nobody reads this reply any more.
      std::fprintf(stderr, "[murmo-speech] the client hung up; its request was cancelled\n");
      answer_error(response, 500, "the client closed the connection, so the request was cancelled", "cancelled");
    } catch (const RequestError& error) {
      // RequestError and std::invalid_argument both derive from std::exception, so their handlers
      // must stand before its own, or bad input would be answered with 500.
      answer_error(response, 400, error.what(), "invalid_request_error");
    } catch (const std::invalid_argument& error) {
      answer_error(response, 400, error.what(), "invalid_request_error");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[murmo-speech] request failed: %s\n", error.what());
      answer_error(response, 500, error.what(), "server_error");
    } catch (...) {
      answer_error(response, 500, "the request failed for an unknown reason", "server_error");
    }
  });
}

}  // namespace murmo_speech::server
