/*
 * Runs one blocking HTTP request on a fresh libcurl handle and turns the outcome into a response
 * or a typed error. performHttp gives the same Transfer to three callbacks: onHeader collects
 * status and headers, onBody stores or streams the body, and onProgress watches for cancellation,
 * upload progress and idle time. They run on the calling thread inside curl_easy_perform, so
 * Transfer needs no locking. A callback ends the transfer through its return value, which says
 * little about the reason, so flags in Transfer record it for performHttp to read afterwards; a
 * stop request sets no flag and shows up as the bare abort code.
 */
#include "foundation/http_client.h"

#include "foundation/format.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace dedava {

namespace {

// curl_global_init must finish before a handle is used; call_once makes concurrent first requests
// wait for it.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trimmed(std::string_view text) { return std::string(trimmedAsciiBlanks(text)); }

struct Transfer {
  const HttpRequest* request = nullptr;
  const std::stop_token* stopToken = nullptr;
  HttpResponse response;
  std::size_t received = 0;
  bool tooLarge = false;
  bool consumerStopped = false;
  bool idleExpired = false;
  bool headDelivered = false;
  bool headAbandoned = false;
  curl_off_t bodySent = 0;
  // Starts at construction, so connecting and waiting for the first byte count towards idleTimeout
  // too.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  transfer->lastByte = std::chrono::steady_clock::now();
  transfer->received += bytes;
  // The limit is inclusive and tested before storing: with maxBodyBytes 10, pieces of 6 and 4 are
  // kept, and one more byte makes 11 and ends the transfer. Returning fewer bytes than were given
  // makes curl fail with a write error.
  if (!transfer->request->onBodyChunk && transfer->received > transfer->request->maxBodyBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  if (transfer->request->onBodyChunk) {
    if (!transfer->request->onBodyChunk(std::string_view(data, bytes))) {
      transfer->consumerStopped = true;
      return 0;
    }
  } else {
    transfer->response.body.append(data, bytes);
  }
  return bytes;
}

// The status of a status line ("HTTP/1.1 206 Partial Content"), or 0.
long statusOfLine(std::string_view line) {
  // For "HTTP/1.1 206 Partial Content" the space is at 8, and the three characters from 9 give
  // 206; "HTTP/2 200" works the same way.
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  return static_cast<long>(parseInteger(trimmedAsciiBlanks(line.substr(space + 1, 3))).value_or(0));
}

// A blank line ends a head. Interim heads (1xx) and the heads of redirects
// that will be followed are not the final response.
bool endOfFinalHead(Transfer& transfer) {
  // With redirects followed, a 302 that has a Location is passed over, while a 302 without one is
  // final because curl has nowhere to go.
  long status = transfer.response.status;
  if (status >= 100 && status < 200) return false;
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return !(transfer.request->followRedirectsToHttps && redirect && transfer.response.header("location"));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new response (after 100 Continue or a redirect)
    transfer->response.status = statusOfLine(line);
  } else if (trimmedAsciiBlanks(line).empty() || line == "\r\n" || line == "\n") {
    // headDelivered keeps the callback to one call, even when trailers after a chunked body end in
    // another blank line.
    if (!transfer->headDelivered && transfer->request->onResponseHead && endOfFinalHead(*transfer)) {
      transfer->headDelivered = true;
      bool keep = false;
      try {
        keep = transfer->request->onResponseHead(transfer->response.status, transfer->response.headers);
      } catch (...) {
        keep = false;  // the caller keeps its own failure; the transfer just ends
      }
      if (!keep) {
        transfer->headAbandoned = true;
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so "X-Ratio: 3:4" becomes "x-ratio" and "3:4". Names are lowered
    // here because HttpResponse::header looks for a lowered name; copies are needed since curl's
    // buffer lasts only for this call.
    transfer->response.headers.emplace_back(asciiLowercased(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

// curl calls this regularly even when no data moves, which lets a silent server or a stop request
// end the transfer. A nonzero result aborts with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stopToken->stop_requested()) return 1;
  // Only growth counts as activity, so a call with an unchanged total neither resets the idle
  // clock nor notifies onBodySent.
  if (uploaded > transfer->bodySent) {
    transfer->bodySent = uploaded;
    transfer->lastByte = std::chrono::steady_clock::now();
    if (transfer->request->onBodySent) {
      try {
        transfer->request->onBodySent(static_cast<std::size_t>(uploaded));
      } catch (...) {
        // An observer's failure is its own; the transfer goes on.
      }
    }
  }
  auto idle = transfer->request->idleTimeout;
  if (idle.count() > 0 && std::chrono::steady_clock::now() - transfer->lastByte > idle) {
    transfer->idleExpired = true;
    return 1;
  }
  return 0;
}

std::string describe(const HttpRequest& request) { return request.method + " " + request.url; }

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = asciiLowercased(std::string(name));
  // Returns the first match when a header is repeated.
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::string_view httpFailureKindName(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::unreachable: return "unreachable";
    case HttpFailureKind::timeout: return "timeout";
    case HttpFailureKind::cancelled: return "cancelled";
    case HttpFailureKind::responseTooLarge: return "responseTooLarge";
    case HttpFailureKind::transport: return "transport";
  }
  return "transport";
}

HttpResponse performHttp(const HttpRequest& request, const std::stop_token& stopToken) {
  initializeCurlOnce();
  if (stopToken.stop_requested()) throw HttpError(HttpFailureKind::cancelled, "The request was cancelled before it started.");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError(HttpFailureKind::transport, "The HTTP client could not be started.");
  Transfer transfer;
  transfer.request = &request;
  transfer.stopToken = &stopToken;

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  if (!request.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.followRedirectsToHttps) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Loopback hosts bypass a proxy set in the environment, which could not reach this machine's own
  // servers.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  if (request.totalTimeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // With HEAD set as a mere custom verb, curl would wait for the body that Content-Length
    // announces.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // curl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }

  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would start another header line. The list built so far is freed by
    // hand because no owner holds it yet.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(headerList);
      throw HttpError(HttpFailureKind::transport, "The request header \"" + name + "\" holds a line break and was not sent.");
    }
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; local servers answer faster without it.
  headerList = curl_slist_append(headerList, "Expect:");
  // curl does not copy the list either, so its owner must outlive the perform call.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, curl_slist_free_all);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);

  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);

  CURLcode code = curl_easy_perform(handle);
  // Checked before the result code, because abandoning the head also makes curl report a write
  // error.
  if (transfer.headAbandoned) {
    transfer.response.body.clear();
    return std::move(transfer.response);
  }
  if (code != CURLE_OK) {
    std::string detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    // The flags come before the code: an idle abort and a stop request both end in
    // CURLE_ABORTED_BY_CALLBACK, and only idleExpired makes the first a timeout.
    if (transfer.tooLarge) {
      throw HttpError(HttpFailureKind::responseTooLarge,
                      "The answer to " + describe(request) + " was larger than the allowed size and was dropped.");
    }
    if (transfer.idleExpired) {
      throw HttpError(HttpFailureKind::timeout, "The server stopped sending during " + describe(request) + ".");
    }
    if (transfer.consumerStopped || code == CURLE_ABORTED_BY_CALLBACK) {
      throw HttpError(HttpFailureKind::cancelled, "The request " + describe(request) + " was cancelled.");
    }
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
        throw HttpError(HttpFailureKind::unreachable, "Nothing answered at " + request.url + " (" + detail + ").");
      case CURLE_OPERATION_TIMEDOUT:
        throw HttpError(HttpFailureKind::timeout, "The request " + describe(request) + " timed out (" + detail + ").");
      default:
        throw HttpError(HttpFailureKind::transport, "The request " + describe(request) + " failed (" + detail + ").");
    }
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace dedava
