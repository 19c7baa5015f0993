// The served identity and budget, read from the server's own "/props".
#include "foundation/digest.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_launch_config.h"
#include "foundation/core_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace dedava {

LlamaServerClient::LlamaServerClient(LlamaServerClientConfig config)
    : LlamaServerClient(std::move(config), AuditedModel::live()) {}

LlamaServerClient::LlamaServerClient(LlamaServerClientConfig config, std::vector<AuditedModel> registry)
    : config_(std::move(config)), registry_(std::move(registry)) {
  // exchange dereferences the target without a check, so a config that brings none is given an
  // unstarted one.
  if (!config_.target) config_.target = LlamaServerTarget::unstarted();
}

HttpResponse LlamaServerClient::exchange(const TaskContext& task, const std::string& method, std::string_view path,
                                         double timeoutSeconds, const std::optional<std::string>& body) const {
  // Using this one copy keeps the endpoint and the key from the same moment, even if the target
  // changes while the request is being built.
  const auto current = config_.target->current();  // endpoint and key read once, under the target's lock
  HttpRequest request;
  request.method = method;
  request.url = current.endpoint;
  // The callers pass paths without a leading slash, such as "props", so exactly one is ensured
  // here.
  if (request.url.empty() || request.url.back() != '/') request.url += '/';
  request.url += path;
  if (current.apiKey) request.headers.emplace_back("Authorization", "Bearer " + *current.apiKey);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  // An infinite, NaN or very large timeout leaves the request's own defaults in place, which also
  // keeps such values out of the integer cast.
  if (std::isfinite(timeoutSeconds) && timeoutSeconds < noTransportTimeoutSeconds) {
    // 0.25 seconds becomes 250 ms. Anything that would truncate to 0, such as 0.0004 seconds, is
    // raised to 1 ms, and so is a negative value.
    const auto ms = std::max<std::int64_t>(1, static_cast<std::int64_t>(timeoutSeconds * 1000));
    request.totalTimeout = std::chrono::milliseconds(ms);
    // Connecting may not be allowed more time than the whole exchange.
    request.connectTimeout = std::min(request.connectTimeout, request.totalTimeout);
  }
  return performHttp(request, task.stopToken);
}

// ---- props failures ----------------------------------------------------------

LlamaServerClient::PropsReadFailure::PropsReadFailure(Kind kind, std::int64_t code, std::exception_ptr error,
                                                      const std::string& text)
    : std::runtime_error(text), kind_(kind), code_(code), error_(std::move(error)) {}

// Only this kind and malformedJSON carry the original exception. servedModelName rethrows error()
// for exactly these two, so a new kind without an exception must not join that branch.
LlamaServerClient::PropsReadFailure LlamaServerClient::PropsReadFailure::transport(std::exception_ptr error) {
  return {Kind::transport, 0, error, "GET /props failed: " + LlamaTransportFailure::describe(error)};
}
// Carries the HTTP code and no exception; readProps passes -1 when the response holds no positive
// status.
LlamaServerClient::PropsReadFailure LlamaServerClient::PropsReadFailure::status(std::int64_t code) {
  return {Kind::status, code, nullptr, "GET /props returned HTTP " + formatInteger(code)};
}
LlamaServerClient::PropsReadFailure LlamaServerClient::PropsReadFailure::malformedJSON(std::exception_ptr error) {
  return {Kind::malformedJSON, 0, error, "GET /props returned no JSON: " + LlamaTransportFailure::describe(error)};
}
LlamaServerClient::PropsReadFailure LlamaServerClient::PropsReadFailure::notAnObject() {
  return {Kind::notAnObject, 0, nullptr, "GET /props returned JSON that is not an object"};
}

// ---- searching the server's JSON -----------------------------------------------

std::vector<const Json*> LlamaServerClient::orderedChildren(const Json& object) {
  // The pointers refer into the given object, so they and the returned children are valid only
  // while it lives unmodified.
  std::vector<std::pair<const std::string*, const Json*>> members;
  if (!object.is_object()) return {};
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
  // Byte order of UTF-8 keys is the order of their Unicode scalars.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::vector<const Json*> children;
  for (const auto& member : members) children.push_back(member.second);
  return children;
}

namespace {

// Looks at an object's own member of that name before going deeper, then visits children in key
// order and array elements in index order, so the same document gives the same hit. A member that
// accept turns down does not end the search: for {"n_ctx":"big","x":{"n_ctx":4096}} findInt passes
// over "big" and returns 4096.
template <typename Accept>
auto searchMember(std::string_view name, const Json& value, const Accept& accept, int depth)
    -> decltype(accept(value)) {
  // The root has depth 0. The limit bounds the recursion, because the nesting is decided by the
  // server's answer.
  if (depth > LlamaServerClient::maximumSearchDepth) return std::nullopt;
  if (value.is_object()) {
    if (auto it = value.find(name); it != value.end()) {
      if (auto hit = accept(*it)) return hit;
    }
    for (const Json* child : LlamaServerClient::orderedChildren(value)) {
      if (auto hit = searchMember(name, *child, accept, depth + 1)) return hit;
    }
  } else if (value.is_array()) {
    for (const Json& element : value) {
      if (auto hit = searchMember(name, element, accept, depth + 1)) return hit;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& value) {
  constexpr double twoTo63 = 9223372036854775808.0;
  // Must come before the is_number_integer test, which is also true for unsigned values; a number
  // above the int64 maximum would otherwise be converted without a range check.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // The upper bound is strict because 2^63 itself does not fit an int64, while -2^63 does.
    // Fractions are cut toward zero, so 4096.9 gives 4096.
    if (std::isfinite(truncated) && truncated >= -twoTo63 && truncated < twoTo63) {
      return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
  }
  // Numbers sent as text count as well: "4096" and "+4096" give 4096 and "-5" gives -5, while
  // "4k", "+" and the empty text give nothing.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // A leading plus is removed before parsing, and a minus is kept.
    return parseInteger(text.front() == '+' ? std::string_view(text).substr(1) : std::string_view(text));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LlamaServerClient::findString(std::string_view name, const Json& value) {
  auto accept = [](const Json& member) -> std::optional<std::string> {
    // An empty string is treated as no answer, so the search moves on to a later member of the
    // same name.
    if (member.is_string() && !member.get_ref<const std::string&>().empty()) return member.get<std::string>();
    return std::nullopt;
  };
  return searchMember(name, value, accept, 0);
}

std::optional<std::int64_t> LlamaServerClient::findInt(std::string_view name, const Json& value) {
  return searchMember(name, value, integerMember, 0);
}

std::optional<LlamaServerClient::ReportedModel> LlamaServerClient::propsReportedModel(const Json& props) {
  // The order of the keys outranks depth: a "model_path" nested far down wins over a "model" at
  // the top level. "general.name" is one literal key, not a path through two objects.
  for (const char* key : {"model_path", "model", "model_name", "name", "general.name"}) {
    if (auto value = findString(key, props)) return ReportedModel{key, *value};
  }
  return std::nullopt;
}

// Needs an object, which parseProps makes sure of. Missing values stay empty instead of throwing,
// and each caller decides which ones it cannot do without.
LlamaServerClient::PropsSnapshot LlamaServerClient::snapshotOf(const Json& props) {
  PropsSnapshot s;
  const auto reported = propsReportedModel(props);
  s.contextTokens = findInt("n_ctx", props);
  s.build = findString("build_info", props);
  // The template and the model path are taken only from the top level, unlike n_ctx and
  // build_info, which may sit anywhere within the search depth.
  if (auto it = props.find("chat_template"); it != props.end() && it->is_string()) {
    s.chatTemplateSHA256 = hexString(Sha256::of(it->get_ref<const std::string&>()));
  }
  if (auto it = props.find("model_path"); it != props.end() && it->is_string()) s.modelPath = it->get<std::string>();
  if (reported) {
    s.reportedModelReference = reported->value;
    // A path is cut to its last component, so "/models/a.gguf" is reported as "a.gguf"; names
    // found under the other keys are kept whole.
    s.reportedModelName = reported->key == "model_path" ? lastPathComponent(reported->value) : reported->value;
  }
  return s;
}

std::string LlamaServerClient::canonical(const std::string& reference) {
  return LlamaServerLaunchConfig::servedModelName(reference);
}

std::string LlamaServerClient::servedModelFileURL(const std::string& reportedReference) {
  // A relative path would be looked up from this process's working directory, which need not be
  // the server's. What is returned is the same absolute path, without a URL scheme.
  if (!reportedReference.starts_with('/')) {
    throw LlamaServerClientError::servedModelUnresolvable("server reported a relative model path ('" +
                                                          reportedReference + "'); cannot attest bytes");
  }
  struct stat status {};
  if (::stat(reportedReference.c_str(), &status) != 0) {
    throw LlamaServerClientError::servedModelUnresolvable("served model '" + reportedReference +
                                                          "' is not a readable file on this machine");
  }
  return reportedReference;
}

// Names at most one cause, the build before the model file. A change in another field of the
// generation, such as the context size, gives the general sentence alone.
std::string LlamaServerClient::compositionRaceProblem(
    const std::optional<std::pair<ServerGeneration, ServerGeneration>>& observed) {
  std::string text = "server changed during identity composition";
  if (observed) {
    const auto& [before, after] = *observed;
    if (before.build != after.build) {
      text += " (build '" + before.build.value_or("none") + "' became '" + after.build.value_or("none") + "')";
    } else if (before.modelFileFingerprint != after.modelFileFingerprint) {
      text += " (the served model file changed while it was being hashed)";
    }
  }
  return text + "; nothing may be stamped with an identity the stack no longer has";
}

// ---- reading /props ----------------------------------------------------------------

LlamaServerClient::PropsSnapshot LlamaServerClient::readProps(const TaskContext& task, double timeoutSeconds) {
  HttpResponse response;
  try {
    response = exchange(task, "GET", "props", timeoutSeconds, std::nullopt);
  } catch (...) {
    // The original exception is kept inside the failure, so callers can rethrow it or test it for
    // cancellation.
    throw PropsReadFailure::transport(std::current_exception());
  }
  // Only status 200 goes on to parsing; other success codes such as 204 are failures too.
  if (response.status <= 0) throw PropsReadFailure::status(-1);
  if (response.status != 200) throw PropsReadFailure::status(response.status);
  return parseProps(response.body);
}

LlamaServerClient::PropsSnapshot LlamaServerClient::parseProps(std::string_view body) {
  Json props;
  try {
    props = parseJson(body, JsonPath("props"));
  } catch (...) {
    // Text that does not parse and JSON that is not an object stay separate kinds, because
    // servedModelName rethrows the first and falls back to the model list for the second.
    throw PropsReadFailure::malformedJSON(std::current_exception());
  }
  if (!props.is_object()) throw PropsReadFailure::notAnObject();
  return snapshotOf(props);
}

// Translates the internal failure for callers: a transport error comes out as a transport error
// for this endpoint, and every other kind becomes serverIdentityUnavailable.
LlamaServerClient::PropsSnapshot LlamaServerClient::readPropsSnapshot(const TaskContext& task,
                                                                      double timeoutSeconds) {
  try {
    return readProps(task, timeoutSeconds);
  } catch (const PropsReadFailure& failure) {
    if (failure.kind() == PropsReadFailure::Kind::transport) {
      std::rethrow_exception(LlamaTransportFailure::transportError(failure.error(), config_.endpoint()));
    }
    throw LlamaExactPreflightError::serverIdentityUnavailable("GET /props returned no usable JSON");
  }
}

LlamaServerClient::BudgetIdentity LlamaServerClient::serverBudgetIdentity(const TaskContext& task) {
  std::optional<PropsSnapshot> snapshot;
  {
    // The lock covers only the copy, not the HTTP read below, so a slow server does not block
    // other users of the cache. Two callers that both find it empty may each read /props, and the
    // later store stays.
    std::lock_guard lock(cacheMutex_);
    snapshot = cachedPropsSnapshot_;
  }
  if (!snapshot) {
    snapshot = readPropsSnapshot(task, config_.timeoutSeconds);
    std::lock_guard lock(cacheMutex_);
    cachedPropsSnapshot_ = snapshot;
  }
  // Zero and negative sizes are refused along with a missing one, so the returned budget has at
  // least one token of context.
  if (!snapshot->contextTokens || *snapshot->contextTokens < 1) {
    throw LlamaExactPreflightError::serverIdentityUnavailable("/props reported no positive n_ctx");
  }
  if (!snapshot->build || snapshot->build->empty()) {
    throw LlamaExactPreflightError::serverIdentityUnavailable("/props reported no build_info");
  }
  return {*snapshot->contextTokens, *snapshot->build, *snapshot};
}

std::optional<std::string> LlamaServerClient::servedModelName(const TaskContext& task) {
  try {
    auto snapshot = readProps(task, probeTimeoutSeconds);
    // A reply without a model name is no error here: it goes on to the model list, as do an HTTP
    // error status and a reply that is not an object.
    if (snapshot.reportedModelReference) return snapshot.reportedModelReference;
  } catch (const PropsReadFailure& failure) {
    if (failure.kind() == PropsReadFailure::Kind::transport || failure.kind() == PropsReadFailure::Kind::malformedJSON) {
      std::rethrow_exception(failure.error());
    }
  }
  return modelsServedModelName(task);
}

std::optional<std::string> LlamaServerClient::modelsServedModelName(const TaskContext& task) {
  const auto response = exchange(task, "GET", "v1/models", probeTimeoutSeconds, std::nullopt);
  // An error status means no name, while a transport failure or a body that is not JSON reaches
  // the caller as an exception.
  if (response.status != 200) return std::nullopt;
  return parseModelsList(response.body);
}

std::optional<std::string> LlamaServerClient::parseModelsList(std::string_view body) {
  const Json models = parseJson(body, JsonPath("v1/models"));
  if (!models.is_object()) return std::nullopt;
  const auto data = models.find("data");
  if (data == models.end() || !data->is_array()) return std::nullopt;
  // One entry that is not an object voids the whole list: [{"id":"a"},3] gives nothing, although
  // its first entry has an id.
  if (!std::all_of(data->begin(), data->end(), [](const Json& e) { return e.is_object(); })) return std::nullopt;
  for (const auto& model : *data) {
    // Entries without a string id are skipped, so [{},{"id":"b"}] gives "b". An empty list gives
    // nothing.
    if (auto id = model.find("id"); id != model.end() && id->is_string()) return id->get<std::string>();
  }
  return std::nullopt;
}

// ---- effective config and identity ---------------------------------------------------

LlamaServerClientConfig LlamaServerClient::effectiveConfig(const TaskContext& task) {
  // Without the identity requirement the configured values are used as they are, and the server is
  // not contacted.
  if (!config_.requiresModelIdentity) return config_;
  {
    std::lock_guard lock(cacheMutex_);
    // The cached config holds until servingIdentity sees another generation and clears it.
    if (servedEffectiveConfig_) return *servedEffectiveConfig_;
  }
  const auto reported = servedModelName(task);
  if (!reported || reported->empty()) {
    throw LlamaServerClientError::servedModelUnresolvable("server at " + config_.endpoint() +
                                                          " did not report a model identity");
  }
  const auto path = servedModelFileURL(*reported);
  // Hashing here leaves the digest in the digest cache, so resolve() below answers from it.
  (void)ModelBytes::sha256Hex(path, task.stopToken);
  // The result of the hashing is ignored above, so a cancelled run has to be caught here, before
  // resolve is asked about the path.
  task.checkCancellation();
  const auto audited = AuditedModel::resolve(path, registry_);
  // Only the model name and the sampling profile are replaced; the target, timeouts and seed
  // settings remain the configured ones.
  LlamaServerClientConfig resolved = config_;
  resolved.modelName = canonical(path);
  resolved.sampling = audited.sampling;
  {
    std::lock_guard lock(cacheMutex_);
    servedEffectiveConfig_ = resolved;
  }
  CoreLog::info("LlamaServerClient: resolved audited sampling profile '" + CoreLog::escaped(audited.sampling.id) +
                "' from the SERVED model's bytes (" + CoreLog::escaped(resolved.modelName) + ")");
  return resolved;
}

// Collects the problems instead of stopping at the first, so that one exception lists them
// together. Only cancellation and errors thrown by the calls themselves leave early.
LLMServingIdentity LlamaServerClient::composeServingIdentity(const TaskContext& task, const PropsSnapshot& s) {
  std::vector<std::string> problems;
  std::optional<LlamaServerClientConfig> effective;
  try {
    effective = effectiveConfig(task);
  } catch (...) {
    const auto failure = std::current_exception();
    // Cancellation must not be recorded as a problem with the server. Any other failure is noted
    // and the checks go on; effective then stays empty.
    if (LlamaTransportFailure::isCancellation(failure) || task.isCancelled()) throw CancelledError();
    problems.push_back("sampling policy unresolvable — " + LlamaTransportFailure::describe(failure));
  }

  const std::string endpoint = config_.endpoint();
  std::optional<std::string> hash;
  std::optional<std::string> bindingProblem;
  std::optional<std::string> rejection;
  if (s.modelPath && s.modelPath->starts_with('/')) {
    // The launcher binding is checked before the file is hashed, so a mismatch is reported without
    // reading the model's bytes.
    bindingProblem = LauncherSpawnBinding::problem(LauncherSpawnBinding::endpointKey(endpoint), *s.modelPath);
    if (!bindingProblem) {
      hash = ModelBytes::sha256Hex(*s.modelPath, task.stopToken);
      if (!hash) {
        // A missing hash can simply mean that the task was cancelled, so that is ruled out before
        // a reason is sought in the file.
        task.checkCancellation();
        rejection = ModelBytes::rejection(*s.modelPath);
      }
    }
  }

  if (!s.contextTokens || *s.contextTokens < 1) problems.push_back("/props reported no positive n_ctx");
  if (!s.build || s.build->empty()) problems.push_back("/props reported no build_info");
  if (!s.chatTemplateSHA256) problems.push_back("/props reported no chat_template");
  if (!s.reportedModelName || s.reportedModelName->empty()) problems.push_back("/props named no served model");
  // These branches give at most one reason about the path. The last one is reached only for an
  // absolute path without a hash, and it prefers the binding problem, then the file's rejection,
  // then the general text.
  if (!s.modelPath) {
    problems.push_back("/props reported no model_path, so the served model could not be hashed");
  } else if (!s.modelPath->starts_with('/')) {
    problems.push_back("server reported a relative model path ('" + *s.modelPath + "'); cannot attest bytes");
  } else if (!hash) {
    problems.push_back(bindingProblem ? *bindingProblem
                       : rejection    ? *rejection
                                      : "model file hashing did not complete (" + *s.modelPath + ")");
  }
  // Both sides go through canonical, since the path still has its directories while the reported
  // name may have lost them.
  if (s.modelPath && s.reportedModelName && canonical(*s.modelPath) != canonical(*s.reportedModelName)) {
    problems.push_back("/props named served model '" + *s.reportedModelName + "' but hashed model_path '" +
                       *s.modelPath + "' — one identity cannot describe two models");
  }
  // Past this line the optionals read below are set: an empty effective, hash, template, build,
  // context size or model name has each added a problem.
  if (!problems.empty()) throw LLMServingIdentityUnavailable(endpoint, problems);

  const auto capture = LauncherSpawnBinding::capture(endpoint);
  LLMServingIdentity::Fields fields;
  fields.servedModelName = *s.reportedModelName;
  fields.modelGGUFSHA256 = *hash;
  fields.tokenizerIdentity = LLMServingIdentity::embeddedTokenizerIdentity(*hash);
  fields.chatTemplateSHA256 = *s.chatTemplateSHA256;
  fields.serverBuild = *s.build;
  fields.servedContextTokens = *s.contextTokens;
  // The digest takes in the thinking flag, the configured seed and the derivation name besides the
  // profile, so a change in how seeds are derived is meant to show in the identity.
  fields.samplingProfileDigest = effective->sampling.canonicalPolicyDigest(
      effective->sendThinkingKwarg, effective->deterministicSeed, LlamaRequestEncoding::deterministicSeedDerivation);
  // A launcher capture decides the binding class, and the cache type is filled in only when there
  // is one.
  fields.bindingClass = std::string(capture ? LLMServingIdentity::BindingClass::launcherBound
                                            : LLMServingIdentity::BindingClass::pathAttested);
  if (capture) fields.kvCacheType = capture->kvCacheType;
  return LLMServingIdentity(std::move(fields));  // validates; throws LLMServingIdentityValidationError
}

LlamaServerClient::ServerGeneration LlamaServerClient::generationOf(const PropsSnapshot& snapshot) const {
  ServerGeneration generation;
  // The counter lets two generations differ even when /props reads the same both times.
  generation.launcherLifecycle = LauncherSpawnBinding::changeCounter();
  generation.build = snapshot.build;
  generation.modelPath = snapshot.modelPath;
  generation.contextTokens = snapshot.contextTokens;
  generation.chatTemplateSHA256 = snapshot.chatTemplateSHA256;
  // The fingerprint notices a file changed under an unchanged path. It is skipped for a relative
  // path, which composeServingIdentity refuses anyway.
  if (snapshot.modelPath && snapshot.modelPath->starts_with('/')) {
    generation.modelFileFingerprint = ModelBytes::Fingerprint::ofPath(*snapshot.modelPath);
  }
  return generation;
}

LLMServingIdentity LlamaServerClient::servingIdentity(const TaskContext& task) {
  std::optional<std::pair<ServerGeneration, ServerGeneration>> lastPass;
  // Each pass reads /props, composes the identity, then reads /props again, and the identity
  // counts only if both readings describe the same generation. A second pass lets a single change,
  // such as a restart during the first, settle.
  for (int pass = 0; pass < 2; ++pass) {
    const auto snapshot = readPropsSnapshot(task, probeTimeoutSeconds);
    const auto generation = generationOf(snapshot);
    {
      std::lock_guard lock(cacheMutex_);
      // The cache is consulted only after a fresh /props read, so a cached identity is returned
      // only for the generation just observed.
      if (cachedServingIdentity_ && cachedServingGeneration_ == generation) return *cachedServingIdentity_;
      cachedServingIdentity_.reset();
      cachedServingGeneration_.reset();
      cachedPropsSnapshot_ = snapshot;
      // Must be cleared before composing, because effectiveConfig would otherwise answer with the
      // profile of the earlier model. The lock is released first, since effectiveConfig takes the
      // same mutex.
      servedEffectiveConfig_.reset();
    }
    auto identity = composeServingIdentity(task, snapshot);
    const auto confirm = readPropsSnapshot(task, probeTimeoutSeconds);
    const auto after = generationOf(confirm);
    // Only a confirmed identity is cached. After a mismatch the loop starts over with a new
    // reading.
    if (after == generation) {
      std::lock_guard lock(cacheMutex_);
      cachedServingIdentity_ = identity;
      cachedServingGeneration_ = generation;
      return identity;
    }
    lastPass = std::make_pair(generation, after);
  }
  // Reached only after two mismatches, so lastPass is set and describes the second one.
  throw LLMServingIdentityUnavailable(config_.endpoint(), {compositionRaceProblem(lastPass)});
}

}  // namespace dedava
