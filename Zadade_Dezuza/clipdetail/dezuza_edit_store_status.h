// What the clip view says about its edits under the trim card: nothing while
// they are loaded and saved; a line while there is no edit store or the
// edits still load; a failure box with one recovery action when they could
// not be loaded, their saved trim has no length or the latest save failed.
// Recomputed from the editor each time; nothing is kept.
#pragma once

#include "clipeditor/dezuza_moment_editor.h"

#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaEditStoreStatus {
  enum class Kind { none, noContainer, loading, loadFailed, savedTrimUnplayable, saveFailed };
  // What the failure box's button does.
  enum class Action { none, reload, useOriginalCut, retrySave };

  static constexpr std::string_view noContainerText =
      "The edit store is unavailable because this session has no container.";
  static constexpr std::string_view loadingText = "Loading saved edits…";

  Kind kind = Kind::none;
  // The line's text, or the failure box's title.
  std::string title;
  // The failure box's message, shown as the editor gave it.
  std::string message;
  // The failure box's button.
  std::string actionTitle;
  Action action = Action::none;

  // The status of `editor` (none: not made yet) in a session with or
  // without a package.
  static DezuzaEditStoreStatus of(const DezuzaMomentEditor* editor, bool hasPackage);

  bool shown() const { return kind != Kind::none; }
  bool isFailureBox() const { return action != Action::none; }
  bool operator==(const DezuzaEditStoreStatus&) const = default;
};

}  // namespace dedava::dezuza
