// The one HTTP client (libcurl), for the local model server, the speech
// helper, remote services and model downloads. Redirects are not followed
// unless a request asks for redirects to https (model downloads, which carry
// no key), so a bearer key is only ever sent to the address it was meant for;
// only http and https are spoken.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

enum class HttpFailureKind {
  unreachable,     // nothing accepted the connection (closed port, unknown host), or no trusted peer answered
  timeout,         // connect, total or idle time ran out
  cancelled,       // the stop token was triggered, or the body consumer said stop
  responseTooLarge,
  transport,       // anything else on the wire
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpFailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  HttpFailureKind kind() const { return kind_; }

 private:
  HttpFailureKind kind_;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{0};  // zero: no limit
  std::chrono::milliseconds idleTimeout{0};   // zero: no limit; else no byte for this long is a timeout
  // Streaming: called with each piece of the body as it arrives (the body is
  // then not kept in the response, and maxBodyBytes does not apply). Return
  // false to stop the transfer.
  std::function<bool(std::string_view)> onBodyChunk;
  std::size_t maxBodyBytes = 256u * 1024u * 1024u;
  // Called once with the final response's status and headers (names in lower
  // case) before any of its body. Return false to abandon the response: the
  // transfer ends and performHttp returns the head without a body.
  std::function<bool(long status, const HttpHeaders& headers)> onResponseHead;
  // Called as the request body goes out, with the bytes sent so far; sending
  // counts as activity for idleTimeout.
  std::function<void(std::size_t bytesSent)> onBodySent;
  // Follows up to five redirects, each only to an https address.
  bool followRedirectsToHttps = false;
  // Test services only: the certificate authorities (a PEM file) trusted
  // instead of the system's. Peer and host are verified either way.
  std::string caFile;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// Performs one request; an HTTP status of any value is a response, not an error.
HttpResponse performHttp(const HttpRequest& request, const std::stop_token& stopToken = {});

std::string_view httpFailureKindName(HttpFailureKind kind);

}  // namespace dedava
