/*
 * Turns a failure's stage into the banner's wording, the decision whether to offer an action and
 * that action's label, and converts stages to and from their case names through the name table
 * specialised in the header.
 */
#include "shell/dezuza_failure.h"

#include "look/dezuza_branding.h"

namespace dedava::dezuza {

std::string DezuzaFailure::title(Stage stage) {
  switch (stage) {
    case Stage::systemRequirements: return "This computer can't run " + std::string(DezuzaBranding::productName);
    case Stage::importing: return "Couldn't import the recording";
    case Stage::nothingToImport: return "Nothing to import";
    case Stage::libraryOpen: return "Couldn't open this recording";
    case Stage::sessionGone: return "This session is no longer in the Library";
    case Stage::aiUnavailable: return "The AI couldn't start";
    case Stage::damagedModel: return "The AI model is damaged";
    case Stage::uncheckedModel: return "The AI model couldn't be checked";
    case Stage::analysis: return "Couldn't read the recording";
    case Stage::clipping: return "Couldn't put the strongest clips first";
    case Stage::persistence: return "Couldn't save";
  }
  // Reached only by a value outside the enumeration, such as a cast integer; without a default
  // case, compilers can warn when a new stage lacks a title.
  return "Couldn't save";
}

bool DezuzaFailure::offersRetry(Stage stage) { return stage != Stage::nothingToImport && stage != Stage::sessionGone; }

// Gives "Retry" even for nothingToImport and sessionGone, so offersRetry() has to decide first
// whether an action appears.
std::string_view DezuzaFailure::actionTitle(Stage stage) {
  return stage == Stage::damagedModel || stage == Stage::uncheckedModel ? "Repair" : "Retry";
}

std::string_view rawValue(DezuzaFailure::Stage stage) { return enumName(stage); }

std::optional<DezuzaFailure::Stage> failureStageFromRawValue(std::string_view text) {
  return enumFromName<DezuzaFailure::Stage>(text);
}

}  // namespace dedava::dezuza
