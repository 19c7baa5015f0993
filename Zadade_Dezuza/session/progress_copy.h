// The texts of the session's progress: what the status line says while the
// run works.
#pragma once

#include "remotellm/openrouter_notices.h"

#include <string>

namespace dedava {

struct DezuzaProgressCopy {
  DezuzaProgressCopy() = delete;

  // "Waiting for the internet connection to reach OpenRouter…", or the
  // resend's reason with a capital first letter, then "; trying again in 8 s
  // (2 of 5)…".
  static std::string connectionNotice(const OpenRouterConnectionNotice& notice);
};

}  // namespace dedava
