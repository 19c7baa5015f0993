// A failure that stopped a session run: the stage that failed and a message
// written for the user. The stage decides the banner's title and whether it
// offers an action (Retry, or Repair for a model that is damaged or could not
// be checked).
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dedava::dezuza {

struct DezuzaFailure {
  // Raw values equal the case names; they are also what the failure log holds.
  enum class Stage {
    systemRequirements,  // the machine is below the memory floor for the work
    importing,           // adding the recordings to the session failed
    nothingToImport,     // nothing in the drop could be imported
    libraryOpen,         // reopening a session from the library failed
    sessionGone,         // the session's folder was moved or deleted
    aiUnavailable,       // the language model could not be started
    damagedModel,        // a model file failed its check
    uncheckedModel,      // the check of the model files itself stopped
    analysis,            // the analysis of the recordings stopped
    clipping,            // putting the clips in strongest-first order failed
    persistence,         // saving the session failed
  };

  Uuid id = Uuid::random();  // fresh for every failure; not compared
  Stage stage = Stage::analysis;
  std::string message;  // the full sentence shown under the title

  DezuzaFailure(Stage stage, std::string message) : stage(stage), message(std::move(message)) {}

  std::string title() const { return title(stage); }
  bool offersRetry() const { return offersRetry(stage); }
  std::string_view actionTitle() const { return actionTitle(stage); }

  static std::string title(Stage stage);
  // False exactly for nothingToImport and sessionGone.
  static bool offersRetry(Stage stage);
  // "Repair" for damagedModel and uncheckedModel, "Retry" for every other stage.
  static std::string_view actionTitle(Stage stage);

  // Two failures are equal when stage and message are; the id is ignored.
  friend bool operator==(const DezuzaFailure& left, const DezuzaFailure& right) {
    return left.stage == right.stage && left.message == right.message;
  }
};

// The stage's case name, "damagedModel".
std::string_view rawValue(DezuzaFailure::Stage stage);
// The stage whose case name is exactly the text; none for any other text
// ("Persistence" included).
std::optional<DezuzaFailure::Stage> failureStageFromRawValue(std::string_view text);

}  // namespace dedava::dezuza

template <>
struct dedava::JsonEnumNames<dedava::dezuza::DezuzaFailure::Stage> {
  using S = dedava::dezuza::DezuzaFailure::Stage;
  static constexpr std::array<std::pair<S, std::string_view>, 11> cases{{
      {S::systemRequirements, "systemRequirements"},
      {S::importing, "importing"},
      {S::nothingToImport, "nothingToImport"},
      {S::libraryOpen, "libraryOpen"},
      {S::sessionGone, "sessionGone"},
      {S::aiUnavailable, "aiUnavailable"},
      {S::damagedModel, "damagedModel"},
      {S::uncheckedModel, "uncheckedModel"},
      {S::analysis, "analysis"},
      {S::clipping, "clipping"},
      {S::persistence, "persistence"},
  }};
};
