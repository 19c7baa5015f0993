/*
 * Sorts a failed request into final or retryable by rethrowing its exception and matching the
 * type. A missing error and an error of unknown type both count as retryable, so a new kind of
 * refusal needs its own handler here to be final.
 */
#include "llmserving/llm_serving_refusal.h"

#include "llmserving/audited_model.h"
#include "llmserving/llama_client_error.h"
#include "llmserving/llama_completing.h"
#include "llmserving/llm_serving_identity.h"

namespace dedava {

bool LLMServingRefusal::allowsAutomaticRetry(const std::exception_ptr& error) {
  if (!error) return true;
  if (LlamaTransportFailure::isCancellation(error)) return false;
  try {
    std::rethrow_exception(error);
  } catch (const LlamaExactPreflightError&) {
    return false;
  } catch (const LLMServingIdentityUnavailable&) {
    return false;
  } catch (const LLMServingIdentityValidationError&) {
    return false;
  } catch (const AuditedModelResolutionError&) {
    return false;
  } catch (const AutomaticRetryClassified& classified) {
    // Handlers are tried in order, so an error that classifies itself decides before the kinds
    // below are looked at.
    return classified.allowsAutomaticRetry();
  } catch (const LlamaServerClientError& e) {
    using K = LlamaServerClientError::Kind;
    switch (e.kind()) {
      // Only 400 to 499 is final: 404 gives false, 503 gives true.
      case K::http: return e.status() < 400 || e.status() > 499;
      case K::decode: return true;
      case K::unreachable:
      case K::timeout:
      case K::stalled:
      case K::progressUnobservable: return false;
      // The wrapped error is tested too, since a stop can arrive as a transport failure.
      case K::transport: return !LlamaTransportFailure::isCancellation(e.underlying());
      case K::truncated: return true;
      case K::servedModelUnresolvable: return false;
      case K::stochasticFailurePersisted: return true;
      case K::servedPromptUsageRefused:
      case K::drawGenerationRefused:
      case K::schemaUnrenderable:
      case K::schemaWithoutUserTurn: return false;
    }
    return true;
  } catch (...) {
    return true;
  }
}

}  // namespace dedava
