/*
 * Asks a remote account small questions over HTTP and turns the replies into plain values. The
 * queries share one request builder that bounds their time and body size, then check status and
 * JSON shape step by step, giving none at the first thing that does not fit. The key check
 * differs: it sorts its failures into error values. Two stateful helpers build on this: one reads
 * the balance on a background thread, the other keeps a list price once found, each guarding its
 * state with its own mutex.
 */
#include "remotellm/openrouter_account.h"

#include "foundation/http_client.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "remotellm/openrouter_notices.h"
#include "remotellm/openrouter_refusal.h"
#include "remotellm/openrouter_transport.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace dedava {

namespace {

// Without a key no Authorization header is set, which is how the price listing is asked. One limit
// covers both connecting and the whole exchange; the body cap is 4 MiB.
HttpRequest accountRequest(std::string url, std::chrono::seconds idle, std::optional<std::string_view> key,
                           const std::string& caFile) {
  HttpRequest request;
  request.url = std::move(url);
  request.caFile = caFile;
  request.totalTimeout = OpenRouterAccount::queryLimit;
  request.connectTimeout = OpenRouterAccount::queryLimit;
  request.idleTimeout = idle;
  request.maxBodyBytes = 4u * 1024u * 1024u;
  if (key) request.headers.emplace_back("Authorization", "Bearer " + std::string(*key));
  return request;
}

std::optional<double> decimalNumber(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string text = found->get<std::string>();
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars reports success even when it stops early, so the end must have been reached. It
  // also accepts "inf" and "nan", hence the finite check.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty pieces are skipped: in "/alpha/fast" the first slash is at 0, so the search resumes at 1
// and returns "alpha". An empty tag, or one of slashes alone, gives none.
std::optional<std::string> firstTagPiece(const Json& endpoint) {
  const auto tag = endpoint.find("tag");
  if (tag == endpoint.end() || !tag->is_string()) return std::nullopt;
  const std::string text = tag->get<std::string>();
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    if (slash > start) return text.substr(start, slash - start);
    start = slash + 1;
  }
  return std::nullopt;
}

// Malformed JSON and valid JSON that is not an object both come back as none, so callers need a
// single test.
std::optional<Json> parsedObject(std::string_view text) {
  try {
    Json parsed = parseJson(text, JsonPath("body"));
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// "root" and "root/" with the path "key" both give "root/key". The path must come without a
// leading slash, or the slash is doubled.
std::string OpenRouterAccount::address(std::string_view endpoint, std::string_view path) {
  std::string url(endpoint);
  if (!url.ends_with('/')) url += '/';
  return url + std::string(path);
}

std::optional<OpenRouterError> OpenRouterAccount::checkKey(std::string_view key, std::string_view endpoint,
                                                           const std::string& caFile, const std::stop_token& stop,
                                                           const std::function<bool()>& hasNetworkRoute) {
  HttpResponse response;
  try {
    response = performHttp(accountRequest(address(endpoint, "key"), keyCheckIdle, key, caFile), stop);
  } catch (const std::exception& error) {
    const auto* failure = dynamic_cast<const HttpError*>(&error);
    // The route is looked up only after a failure, so a wrong routing answer cannot block a
    // connection that works.
    const bool routed = hasNetworkRoute ? hasNetworkRoute() : OpenRouterTransport::defaultRouteExists();
    const bool unanswered = failure && (failure->kind() == HttpFailureKind::unreachable ||
                                        failure->kind() == HttpFailureKind::timeout);
    // Both conditions must hold. A timeout while a route exists is reported as unreachable, and so
    // is a failure of another kind, such as one that is not an HttpError, even without a route.
    if (unanswered && !routed) {
      return OpenRouterError::offline(std::chrono::duration_cast<std::chrono::minutes>(queryLimit).count());
    }
    // The text comes from the failed exchange, so the key is scrubbed from it before a caller can
    // show or log it.
    return OpenRouterError::unreachable(OpenRouterRefusal::scrubbed(error.what(), key));
  }
  if (response.status == 200) return std::nullopt;
  return OpenRouterRefusal::statusError(response.status, response.body, key);
}

std::optional<double> OpenRouterAccount::remainingCredits(std::string_view key, std::string_view endpoint,
                                                          const std::string& caFile, const std::stop_token& stop) {
  try {
    const HttpResponse response = performHttp(accountRequest(address(endpoint, "credits"), listingIdle, key, caFile), stop);
    if (response.status != 200) return std::nullopt;
    const std::optional<Json> body = parsedObject(response.body);
    if (!body) return std::nullopt;
    const auto data = body->find("data");
    if (data == body->end() || !data->is_object()) return std::nullopt;
    const auto credits = data->find("total_credits");
    const auto usage = data->find("total_usage");
    // A missing usage is not taken as 0, which would overstate the credit left.
    if (credits == data->end() || usage == data->end() || !credits->is_number() || !usage->is_number()) {
      return std::nullopt;
    }
    // 25 in credits less 27.5 in usage gives -2.5.
    return credits->get<double>() - usage->get<double>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

OpenRouterBalanceRefresher::~OpenRouterBalanceRefresher() {
  std::lock_guard lock(mutex_);
  // The stop is requested before the join, so that the reading can end early. Joining under the
  // mutex cannot deadlock, because the thread's function does not take it.
  if (reading_.joinable()) {
    reading_.request_stop();
    reading_.join();
  }
}

void OpenRouterBalanceRefresher::refresh(std::string key, std::string endpoint, std::string caFile) {
  std::lock_guard lock(mutex_);
  if (readingEnded_ && !readingEnded_->load()) return;  // one is under way
  if (reading_.joinable()) reading_.join();              // ended: nothing to wait for
  // Each reading gets its own flag, shared with its thread, which holds no pointer to the
  // refresher itself.
  readingEnded_ = std::make_shared<std::atomic<bool>>(false);
  reading_ = std::jthread([key = std::move(key), endpoint = std::move(endpoint), caFile = std::move(caFile),
                           ended = readingEnded_](std::stop_token stop) {
    try {
      if (const std::optional<double> balance = OpenRouterAccount::remainingCredits(key, endpoint, caFile, stop)) {
        // Tested again because a stop may arrive after the reply; the balance is then dropped.
        if (!stop.stop_requested()) OpenRouterBalance::post(*balance);
      }
    } catch (...) {
      // A balance that cannot be shown is simply not shown.
    }
    // Has to be reached after failures too, hence the catch-all above: a flag left false would
    // make refresh drop every later request.
    ended->store(true);
  });
}

std::optional<ListPrice> OpenRouterAccount::listPrice(std::string_view endpointsJSON, std::string_view provider) {
  const std::optional<Json> body = parsedObject(endpointsJSON);
  if (!body) return std::nullopt;
  const auto data = body->find("data");
  if (data == body->end() || !data->is_object()) return std::nullopt;
  const auto endpoints = data->find("endpoints");
  if (endpoints == data->end() || !endpoints->is_array()) return std::nullopt;
  // One entry that is not an object spoils the whole listing, even when it stands after the wanted
  // endpoint.
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_object()) return std::nullopt;
  }
  const std::string wanted = unicode_text::lowercased(provider);
  for (const Json& endpoint : *endpoints) {
    const std::optional<std::string> piece = firstTagPiece(endpoint);
    if (!piece || unicode_text::lowercased(*piece) != wanted) continue;
    const auto pricing = endpoint.find("pricing");
    // The first match decides: if its pricing cannot be read the search ends, rather than quoting
    // another endpoint's price.
    if (pricing == endpoint.end() || !pricing->is_object()) return std::nullopt;
    const std::optional<double> prompt = decimalNumber(*pricing, "prompt");
    const std::optional<double> completion = decimalNumber(*pricing, "completion");
    if (!prompt || !completion) return std::nullopt;
    return ListPrice{*prompt, *completion};
  }
  return std::nullopt;
}

std::optional<ListPrice> OpenRouterAccount::fetchListPrice(const AuditedRemoteModel& model, const std::string& caFile,
                                                           const std::stop_token& stop) {
  try {
    const std::string path = "models/" + model.apiModel + "/endpoints";
    const HttpResponse response = performHttp(accountRequest(address(model.endpoint, path), listingIdle, std::nullopt, caFile), stop);
    if (response.status != 200) return std::nullopt;
    return listPrice(response.body, model.provider);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ListPrice> OpenRouterListPriceCache::listPrice(const std::stop_token& stop) {
  {
    std::lock_guard lock(mutex_);
    if (cached_) return cached_;
  }
  // Asked outside the lock: two overlapping calls may both ask, and each
  // found price is the same one.
  std::optional<ListPrice> price = OpenRouterAccount::fetchListPrice(model_, caFile_, stop);
  std::lock_guard lock(mutex_);
  if (price && !cached_) cached_ = price;
  // A call whose own query failed still returns the price that an overlapping call stored
  // meanwhile. If neither found one, nothing is kept and the next call asks again.
  return cached_ ? cached_ : price;
}

}  // namespace dedava
