/*
 * Selects the texts by a single test, whether the backend is openRouter, so any other value reads
 * as local. Short texts are views of string literals and allocate nothing. Those that contain the
 * product name or the service's address are built as strings, the fixed ones once on first use.
 */
#include "look/ai_mode_copy.h"

#include "look/dezuza_branding.h"
#include "remotellm/openrouter_error.h"

namespace dedava::dezuza {
namespace {

// The local text comes first. Swapped arguments would still compile and show the wrong privacy
// promise. The result views the caller's text, which must outlive it, as literals do.
constexpr std::string_view choose(LLMBackend backend, std::string_view local, std::string_view openRouter) {
  return backend == LLMBackend::openRouter ? openRouter : local;
}

// Joined without a separator, so the path brings its own leading slash.
std::string servicePage(std::string_view path) {
  return std::string(OpenRouterError::serviceWebAddress) + std::string(path);
}

}  // namespace

std::string_view DezuzaAIModeCopy::label(LLMBackend backend) {
  return choose(backend, "This Computer", "OpenRouter (your API key)");
}

std::string_view DezuzaAIModeCopy::summary(LLMBackend backend) {
  return choose(backend, "Everything runs here. Nothing is uploaded.",
                "Clips are found on OpenRouter, billed to your key.");
}

std::string_view DezuzaAIModeCopy::firstRunFooter(LLMBackend backend) {
  return choose(backend, "Local AI. No uploads. All yours.",
                "Audio and video stay on this computer. Transcript text goes to OpenRouter.");
}

std::string_view DezuzaAIModeCopy::dropZoneFooter(LLMBackend backend) {
  return choose(backend, "Made on your computer. Your recordings stay yours.",
                "Your recordings stay on your computer. Their transcript text goes to OpenRouter to find clips.");
}

SymbolName DezuzaAIModeCopy::footerSymbol(LLMBackend backend) {
  return backend == LLMBackend::openRouter ? SymbolName("network") : SymbolName("desktopcomputer");
}

std::string DezuzaAIModeCopy::firstRunIntro(LLMBackend backend, bool owesDownload) {
  std::string text = backend == LLMBackend::openRouter
                         ? "Speech recognition runs on this computer; finding and ordering clips runs on OpenRouter "
                           "with your API key."
                         : std::string(DezuzaBranding::productName) + " runs entirely on this computer.";
  if (owesDownload) {
    // Each sentence carries the space before it, so a text without a download has none trailing.
    // OpenRouter mode asks for speech models only, as clips are found elsewhere.
    text += backend == LLMBackend::openRouter ? " Download the speech models to begin."
                                              : " Download its AI models to find clips and understand speech.";
  }
  return text;
}

const std::string& DezuzaAIModeCopy::relaunchNotice() {
  // Initialised once, even when threads race to the first call, so the returned reference stays
  // valid.
  static const std::string text = std::string(DezuzaBranding::productName) +
                                  " switches when it reopens. A session already started continues only in the mode "
                                  "that started it.";
  return text;
}

const std::string& DezuzaAIModeCopy::keysURL() {
  static const std::string address = servicePage("/settings/keys");
  return address;
}

const std::string& DezuzaAIModeCopy::creditsURL() {
  static const std::string address = servicePage("/settings/credits");
  return address;
}

}  // namespace dedava::dezuza
