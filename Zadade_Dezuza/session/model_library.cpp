// The open session's folder in the library: the texts for a folder that has
// gone, lifting that failure when it is back, and refusing to reopen a
// session whose unfinished work another AI setup made.
#include "session/model.h"

#include "look/dezuza_branding.h"
#include "project/project_package.h"

namespace dedava::dezuza {

// Shown by fail when the package was open but its work hadn't finished;
// settleIfSessionFolderCameBack doesn't lift that case, so the text offers only the way back to
// the library.
const std::string DezuzaModel::sessionFolderWentMessage =
    "This session's folder was moved or deleted outside " + std::string(DezuzaBranding::productName) +
    ", so nothing more can be saved into it. Click Back to Library.";

// Shown for a finished session, whose failure is lifted once the folder is back, hence the advice
// to put it back.
const std::string DezuzaModel::settledSessionFolderWentMessage =
    "This session's folder was moved or deleted outside " + std::string(DezuzaBranding::productName) +
    ", so nothing can be saved into it until it's back. Put it back where it was, or click Back to Library; an edit "
    "not saved yet is then lost.";

// Undoes a folder-gone failure by restoring the complete phase and the status text from before. It
// acts only if fail saved that text, so a session that was still working when its folder went
// stays failed, as does one with a different failure.
void DezuzaModel::settleIfSessionFolderCameBack() {
  const std::shared_ptr<DezuzaFlow> current = flow.get();
  if (!current) return;
  const auto& failure = current->failure.get();
  // A copy, not a reference: the field is cleared below before the text is used.
  const auto saved = current->settledStatusBeforeFolderWent.get();
  if (!failure || failure->stage != DezuzaFailure::Stage::sessionGone || !saved) return;
  if (packageFolderWent(*current)) return;
  current->settledStatusBeforeFolderWent.set(std::nullopt);
  current->failure.set(std::nullopt);
  current->setPhase(DezuzaFlow::Phase::complete);
  current->statusDetail.set(*saved);
}

// Chooses the text by provenance, with owed naming the unfinished work in brackets. The order
// matters: a qaMock package is answered first, then active mocks, and only then is the real AI
// setup told apart. A user package with mocks active therefore gets the mock text, not the one
// about OpenRouter.
std::string DezuzaModel::mismatchedOpenMessage(Project::PackageProvenance package,
                                               std::optional<Project::PackageProvenance> active,
                                               const std::string& owed) {
  using Provenance = Project::PackageProvenance;
  if (package == Provenance::qaMock) {
    return "This QA session can't open while real services are active, because its generated work is incomplete (" +
           owed + "). Reopen it with the matching QA transport to see and resume it; no artifacts were changed.";
  }
  if (active == Provenance::qaMock) {
    return "This session was made by real models and can't open while mock services are active, because its "
           "generated work is incomplete (" +
           owed +
           ") and mock results are never written into it. Reopen it without mocks to see and resume it; no artifacts "
           "were changed.";
  }
  if (package == Provenance::user) {
    return "This session was started with the AI on this computer and can't open while the AI runs on OpenRouter, "
           "because its generated work is incomplete (" +
           owed +
           "). Switch Run the AI on to This Computer in Settings, then reopen it to see and continue it; no artifacts "
           "were changed.";
  }
  // Reached by packages that are neither qaMock nor user, when mocks aren't active; a missing
  // active value can end here too.
  return "This session was started with the AI on OpenRouter and can't open while the AI runs on this computer, "
         "because its generated work is incomplete (" +
         owed +
         "). Switch Run the AI on to OpenRouter in Settings, then reopen it to see and continue it; no artifacts were "
         "changed.";
}

}  // namespace dedava::dezuza
