/*
 * Makes launch keys, holds the endpoint and key that clients read, and records which model was
 * launched on which endpoint. The launcher writes to the target and the spawn record; clients read
 * copies made under a lock. The two have separate mutexes, so an update of one is not atomic with
 * the other. The spawn record is matched by endpoint key and pid, which lets a late removal pass
 * by a newer server on the same port.
 */
#include "llmserving/llama_server_target.h"

#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/secure_random.h"

#include <algorithm>
#include <array>

namespace dedava {

std::string LlamaServerAPIKey::generate() {
  std::array<std::uint8_t, 32> bytes{};
  try {
    fillSecureRandom(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    // Thrown instead of returning a weaker key; startLocked() asks for the key before it opens the
    // log or spawns, so the launch stops there.
    throw LlamaServerKeyError();
  }
  return hexString(std::span<const std::uint8_t>(bytes));
}

LlamaServerTarget::LlamaServerTarget(std::string endpoint, std::optional<std::string> apiKey)
    : current_{std::move(endpoint), std::move(apiKey)} {}

std::shared_ptr<LlamaServerTarget> LlamaServerTarget::unstarted() {
  return std::make_shared<LlamaServerTarget>("http://127.0.0.1:0", std::nullopt);
}

LlamaServerTarget::Current LlamaServerTarget::current() const {
  // Use this when endpoint and key must belong together: separate calls to endpoint() and apiKey()
  // can straddle a setLaunched() and mix two launches.
  std::lock_guard lock(mutex_);
  return current_;
}

std::string LlamaServerTarget::endpoint() const {
  std::lock_guard lock(mutex_);
  return current_.endpoint;
}

std::optional<std::string> LlamaServerTarget::apiKey() const {
  std::lock_guard lock(mutex_);
  return current_.apiKey;
}

std::optional<std::pair<std::string, std::string>> LlamaServerTarget::authorizationHeader() const {
  // apiKey() locks for itself; holding mutex_ here as well would deadlock, since it is not
  // recursive.
  auto key = apiKey();
  if (!key) return std::nullopt;
  return std::pair<std::string, std::string>("Authorization", "Bearer " + *key);
}

void LlamaServerTarget::setLaunched(std::string endpoint, std::string apiKey) {
  std::lock_guard lock(mutex_);
  current_ = {std::move(endpoint), std::move(apiKey)};
}

void LlamaServerTarget::clearKey() {
  std::lock_guard lock(mutex_);
  current_.apiKey.reset();
}

// ---- spawn binding ---------------------------------------------------------

namespace {

struct SpawnState {
  std::mutex mutex;
  std::map<std::string, LauncherSpawnBinding::Capture> captures;
  // Raised by every insert, even of an equal capture, but by a remove only when something was
  // erased.
  std::int64_t changeCounter = 0;
};

SpawnState& spawnState() {
  // Built on first use, which the language makes safe between threads and independent of the order
  // in which other statics are initialized.
  static SpawnState state;
  return state;
}

}  // namespace

std::string LauncherSpawnBinding::endpointKey(const std::string& url) {
  std::string scheme;
  std::string_view rest = url;
  if (auto separator = rest.find("://"); separator != std::string_view::npos) {
    scheme = asciiLowercased(std::string(rest.substr(0, separator)));
    rest.remove_prefix(separator + 3);
  } else {
    // A bare "localhost:8080" thus loses host and port alike and yields ":80".
    rest = {};  // no scheme, no host
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view portText;
  // An IPv6 host holds colons itself, so the port is sought after the bracket: "[::1]:8080" gives
  // "::1:8080". Without a closing bracket the whole rest counts as host.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':')) {
      portText = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }

  std::optional<std::int64_t> port;
  // The digit check turns away signs and stray letters, so ":+80" or ":80x" falls back to the
  // scheme's default port.
  if (!portText.empty() && portText.find_first_not_of("0123456789") == std::string_view::npos) {
    port = parseInteger(portText);
  }
  if (!port) port = scheme == "https" ? 443 : 80;
  return asciiLowercased(std::string(host)) + ":" + formatInteger(*port);
}

std::optional<LauncherSpawnBinding::Capture> LauncherSpawnBinding::capture(const std::string& endpointURL) {
  // Takes a URL and derives the key, whereas problem() and remove() expect a finished key.
  const auto key = endpointKey(endpointURL);
  auto& state = spawnState();
  std::lock_guard lock(state.mutex);
  auto it = state.captures.find(key);
  if (it == state.captures.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> LauncherSpawnBinding::problem(const std::string& endpointKey, const std::string& modelPath) {
  std::optional<Capture> launched;
  {
    auto& state = spawnState();
    std::lock_guard lock(state.mutex);
    // Copied out so that the fingerprint below is taken with the lock released.
    if (auto it = state.captures.find(endpointKey); it != state.captures.end()) launched = it->second;
  }
  if (!launched) return std::nullopt;
  // An exact text comparison: the same file reached by a differently spelled path counts as a
  // mismatch.
  if (launched->modelPath != modelPath) {
    return "this process launched the server at " + endpointKey + " with model '" + launched->modelPath +
           "', but /props reports '" + modelPath + "' — the two cannot describe one served model";
  }
  auto now = ModelBytes::Fingerprint::ofPath(modelPath);
  if (!now) return "the model this process launched with is no longer readable at " + modelPath;
  if (*now == launched->modelFingerprint) return std::nullopt;
  return "the model at " + modelPath +
         " changed since this process launched the server — the running server is still serving the bytes it "
         "loaded, so its identity cannot be measured from disk";
}

void LauncherSpawnBinding::insert(Capture capture) {
  auto& state = spawnState();
  std::lock_guard lock(state.mutex);
  // Copied first, because the capture that holds it is moved in the next statement.
  auto key = capture.endpointKey;
  state.captures.insert_or_assign(std::move(key), std::move(capture));
  ++state.changeCounter;
}

void LauncherSpawnBinding::remove(const std::string& endpointKey, std::int32_t serverPID) {
  auto& state = spawnState();
  std::lock_guard lock(state.mutex);
  auto it = state.captures.find(endpointKey);
  // If pid 100 ended and 200 was launched on the same endpoint, a late removal for 100 finds 200
  // here and leaves it alone.
  if (it == state.captures.end() || it->second.serverPID != serverPID) return;
  state.captures.erase(it);
  ++state.changeCounter;
}

std::int64_t LauncherSpawnBinding::changeCounter() {
  auto& state = spawnState();
  // The value never goes down, so a reader can compare it with one kept earlier to learn whether
  // captures changed in between; an insert followed by its removal counts as two.
  std::lock_guard lock(state.mutex);
  return state.changeCounter;
}

}  // namespace dedava
