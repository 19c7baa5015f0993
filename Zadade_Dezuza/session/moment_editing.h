// What the session model needs of the edit session of the clip on screen:
// which clip it edits, whether its latest edit is only in memory, one more
// save, the follow-up of every successful save, and letting go of the window.
// The clip editor implements it; the clip detail view hands the editor it
// keeps to DezuzaModel::adoptMomentEditor. Main thread only.
#pragma once

#include "foundation/uuid.h"
#include "ordering/moment_edit.h"

#include <functional>
#include <optional>
#include <string>

namespace dedava::dezuza {

class DezuzaMomentEditing {
 public:
  using PersistedCallback = std::function<void(const DezuzaMomentEdit&)>;

  virtual ~DezuzaMomentEditing() = default;

  virtual Uuid momentID() const = 0;
  // The latest save attempt failed: the edit lives only in memory.
  virtual bool saveFailed() const = 0;
  // The edit is loaded and editable (a load still running or failed is not).
  virtual bool isReady() const = 0;
  // Why the clip can't be exported now, as a sentence; none when it can.
  virtual std::optional<std::string> exportBlockedReason() const = 0;
  // Writes the current edit synchronously; afterwards saveFailed() tells
  // how it went, and a success calls the persisted callback.
  virtual void persistCurrentRevision() = 0;
  // Called with the saved edit after every successful save.
  virtual PersistedCallback persistedCallback() const = 0;
  virtual void setPersistedCallback(PersistedCallback callback) = 0;
  // Drops the editor's undo actions and window callbacks; the edit and its
  // saved state stay.
  virtual void detachFromWindow() = 0;
};

}  // namespace dedava::dezuza
