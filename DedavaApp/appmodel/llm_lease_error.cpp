/*
 * Builds the errors for a refused language-model lease. Each named function fixes a kind and fills
 * either the text or the HTTP status, leaving the other empty or zero. The private constructor
 * passes all three to describe, whose sentence becomes the text of what(), while the parts stay
 * readable for code that branches on the kind.
 */
#include "appmodel/llm_lease_error.h"

#include "llmserving/llama_server_launch_config.h"

#include <utility>

namespace dedava {

namespace {

// Written into the two loading texts as a fixed number, whatever the patience.
constexpr const char* kLoadingMinutes = "15";

}  // namespace

// The base class is initialized first, so describe reads detail before it is moved into detail_.
// Moving it any earlier would leave the sentence without its payload.
LLMLeaseError::LLMLeaseError(Kind kind, std::string detail, std::int64_t status)
    : std::runtime_error(describe(kind, detail, status)), kind_(kind), detail_(std::move(detail)), status_(status) {}

LLMLeaseError LLMLeaseError::misconfigured(std::string message) {
  return LLMLeaseError(Kind::misconfigured, std::move(message), 0);
}
LLMLeaseError LLMLeaseError::unauthorizedModelServed(std::string reason) {
  return LLMLeaseError(Kind::unauthorizedModelServed, std::move(reason), 0);
}
LLMLeaseError LLMLeaseError::unwatchableServer(std::string reason) {
  return LLMLeaseError(Kind::unwatchableServer, std::move(reason), 0);
}
LLMLeaseError LLMLeaseError::endpointNotReady(std::int64_t status) {
  return LLMLeaseError(Kind::endpointNotReady, {}, status);
}
LLMLeaseError LLMLeaseError::startupFailed(std::string detail) {
  return LLMLeaseError(Kind::startupFailed, std::move(detail), 0);
}
LLMLeaseError LLMLeaseError::startupTimedOut(std::string logPath) {
  return LLMLeaseError(Kind::startupTimedOut, std::move(logPath), 0);
}
LLMLeaseError LLMLeaseError::remoteUnavailable(std::string message) {
  return LLMLeaseError(Kind::remoteUnavailable, std::move(message), 0);
}
LLMLeaseError LLMLeaseError::damagedReaderPack(std::string message) {
  return LLMLeaseError(Kind::damagedReaderPack, std::move(message), 0);
}
// The folder is looked up when the error is made and stored as text, so the sentence and detail()
// name the same place.
LLMLeaseError LLMLeaseError::notConfigured() {
  return LLMLeaseError(Kind::notConfigured, LlamaServerLaunchConfig::modelInstallDirectory().string(), 0);
}

// Depends only on its arguments and the fixed minutes text, so equal kind, detail and status give
// equal sentences. Which argument matters depends on the kind: endpointNotReady ignores detail,
// and the others ignore status.
std::string LLMLeaseError::describe(Kind kind, const std::string& detail, std::int64_t status) {
  switch (kind) {
    case Kind::misconfigured:
      return "The LLM isn't available: " + detail;
    case Kind::unauthorizedModelServed:
      return "A llama-server is running on the LLM endpoint, but its served model could not be authorized: " + detail;
    case Kind::unwatchableServer:
      return "A llama-server is running on the LLM endpoint, but its progress cannot be watched: " + detail +
             ". Serve it with --slots on the pinned llama-server build.";
    case Kind::endpointNotReady:
      // 503 is taken as a server still loading, so the advice is to wait and retry. Another
      // status, say 404, gives "answers HTTP 404" and the advice to stop it or change the port.
      if (status == 503) {
        return std::string("A llama-server on the LLM endpoint was still loading its model (HTTP 503) after ") +
               kLoadingMinutes + " minutes. It was left running and not replaced; retry once it has loaded.";
      }
      return "Something on the LLM endpoint answers HTTP " + std::to_string(status) +
             " and is not a usable llama-server, so the app cannot use it. Stop it or choose another port, then retry.";
    case Kind::startupFailed:
      return "The LLM failed to start: " + detail;
    case Kind::startupTimedOut:
      return std::string("The local AI model was still loading after ") + kLoadingMinutes +
             " minutes, so it was stopped. Check " + detail + ", then retry.";
    // These two kinds bring their whole sentence, so nothing is put around it; an empty detail
    // would give the user an empty message.
    case Kind::remoteUnavailable:
    case Kind::damagedReaderPack:
      return detail;
    case Kind::notConfigured:
      return "The LLM isn't available: no llama model was found. Install a GGUF model in " + detail +
             ", or set DEDAVA_LLAMA_MODEL / LlamaServerModelPath. If you run llama-server yourself, it must serve "
             "that same model identity.";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler that
  // checks enum switches can report a new kind that has no text.
  return "The LLM isn't available.";
}

}  // namespace dedava
