// Every user text that depends on where the language model runs: on this
// computer (LLMBackend::local) or on OpenRouter with the user's own key
// (LLMBackend::openRouter), so that the privacy promise reads the same on the
// first-run screen, the mode chooser, the key form and the drop zone. With
// OpenRouter, transcript text (with speaker names) leaves the computer; audio
// and video never do.
#pragma once

#include "look/symbol_name.h"
#include "remotellm/llm_backend.h"

#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaAIModeCopy {
  DezuzaAIModeCopy() = delete;

  static std::string_view label(LLMBackend backend);
  static std::string_view summary(LLMBackend backend);
  static std::string_view firstRunFooter(LLMBackend backend);
  static std::string_view dropZoneFooter(LLMBackend backend);
  // The symbol beside the footers: a name, not a text for display.
  static SymbolName footerSymbol(LLMBackend backend);

  // The mode's first sentence, and when models still have to be downloaded
  // the sentence that asks for them, after one space.
  static std::string firstRunIntro(LLMBackend backend, bool owesDownload);

  static constexpr std::string_view disclosure =
      "With OpenRouter, the transcript text of your recordings, with any speaker names (not the audio or video), is "
      "sent to OpenRouter and its provider, Parasail, to find and order clips, and usage is billed to your OpenRouter "
      "account. Speech recognition, speaker identification and rendering stay on this computer.";
  static constexpr std::string_view keyGuidance =
      "You need an OpenRouter account with credits. Create a key on OpenRouter, add credits, then paste the key here.";

  // The product name, then " switches when it reopens. …"; made once, shared.
  static const std::string& relaunchNotice();

  // The service's pages for creating keys and for buying credits (https).
  static const std::string& keysURL();
  static const std::string& creditsURL();
};

}  // namespace dedava::dezuza
