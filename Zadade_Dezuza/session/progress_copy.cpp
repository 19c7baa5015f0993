#include "session/progress_copy.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"

namespace dedava {

std::string DezuzaProgressCopy::connectionNotice(const OpenRouterConnectionNotice& notice) {
  if (notice.kind == OpenRouterConnectionNotice::Kind::waitingForConnection) {
    return "Waiting for the internet connection to reach OpenRouter…";
  }
  std::string reason = notice.reason;
  if (!reason.empty()) {
    const std::size_t firstEnd = unicode_text::characterBoundaries(reason).at(1);
    reason = unicode_text::uppercased(reason.substr(0, firstEnd)) + reason.substr(firstEnd);
  }
  return reason + "; trying again in " + formatInteger(notice.afterSeconds) + " s (" + formatInteger(notice.resend) +
         " of " + formatInteger(notice.of) + ")…";
}

}  // namespace dedava
