/*
 * Carries a changed AI mode through to the relaunch, and works out what the reopen controls show
 * on the way. The model's content() maps the gate's current state to a value, while its reopen()
 * spawns the DezuzaModeSwitch routine on the gate's main executor. The two meet only in the gate:
 * the routine moves it on, and observe tells the widget to read content() again.
 */
#include "firstrun/dezuza_mode_switch.h"

#include "async/job.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "look/ai_mode_copy.h"

#include <utility>

namespace dedava::dezuza {

namespace {
using Kind = DezuzaFirstRunModel::State::Kind;
}

// The parameters are taken by value because the coroutine outlives the call: its frame then owns
// the gate and the callback across each co_await.
Task<void> DezuzaModeSwitch::reopen(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running,
                                    std::function<void()> relaunch) {
  // Files put in place by hand are looked for; a download is never started from here.
  if (gate->state().kind == Kind::installByHand) co_await gate->check();
  // Reads the state afresh: a check that has just found the files leaves the gate ready, and the
  // download step is skipped.
  if (gate->state().kind != Kind::ready) {
    gate->startDownload();
    // Its end, not its success, ends the wait; the state is read again below.
    co_await gate->downloadFinished();
  }
  if (gate->state().kind != Kind::ready) co_return;
  // The readiness must be the chosen mode's, and that mode a different one.
  if (gate->backend() != gate->chosenBackend()) co_return;
  // For example, a user running local picks OpenRouter and then goes back to local: gate and
  // choice agree on local, which equals running, so nothing is reopened.
  if (gate->backend() == running) co_return;
  CoreLog::info("[mode-switch] reopening to run the AI on " + std::string(rawValue(gate->backend())));
  // Calling an empty std::function would throw, hence the test.
  if (relaunch) relaunch();
}

std::string DezuzaReopenControlsContent::downloadTitle(std::int64_t bytes) {
  return "Download (about " + formatFileSize(bytes) + ") and Reopen";
}

// A case that leaves buttonTitle unset shows no button, as while checking, downloading or refused.
DezuzaReopenControlsContent DezuzaReopenControlsContent::of(const DezuzaFirstRunModel::State& state, bool canStart) {
  DezuzaReopenControlsContent controls;
  controls.notice = DezuzaAIModeCopy::relaunchNotice();
  switch (state.kind) {
    case Kind::checking: controls.showsSpinner = true; break;
    case Kind::confirmingDownload:
      if (!canStart) controls.keyNote = std::string(keyNoteText);
      // A total of 0 gives "Reopen Now", as nothing has to be fetched first; from 1 byte up the
      // title names the size.
      controls.buttonTitle = state.totalBytes < 1 ? std::string(reopenNowTitle) : downloadTitle(state.totalBytes);
      controls.buttonEnabled = canStart;
      break;
    case Kind::downloading:
      controls.showsBar = state.totalBytes > 0;
      // Exactly one of bar and spinner shows during a download, and the bar takes over once the
      // total is known.
      controls.showsSpinner = !controls.showsBar;
      controls.completedBytes = state.completedBytes;
      controls.totalBytes = state.totalBytes;
      controls.statusText = state.text;
      break;
    case Kind::refused: controls.errorText = state.text; break;
    case Kind::belowMemoryFloor:
      // The Settings window shows the advice and its override in a section of its own.
      controls.buttonTitle = std::string(reopenNowTitle);
      controls.buttonEnabled = false;
      break;
    case Kind::failed:
      controls.errorText = state.text;
      controls.buttonTitle = std::string(retryTitle);
      // Retry runs the same routine, which asks for the download again, so it is tied to the same
      // permission as the first start.
      controls.buttonEnabled = canStart;
      break;
    case Kind::installByHand:
      controls.handText = state.text;
      controls.buttonTitle = std::string(checkAgainTitle);
      controls.buttonEnabled = true;
      break;
    case Kind::ready:
      controls.buttonTitle = std::string(reopenNowTitle);
      controls.buttonEnabled = true;
      break;
  }
  return controls;
}

DezuzaReopenControlsModel::DezuzaReopenControlsModel(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running,
                                                     std::function<void()> relaunch)
    : gate_(std::move(gate)), running_(running), relaunch_(std::move(relaunch)) {}

DezuzaReopenControlsContent DezuzaReopenControlsModel::content() const {
  return DezuzaReopenControlsContent::of(gate_->state(), gate_->canStart());
}

ObservationToken DezuzaReopenControlsModel::observe(std::function<void()> listener) {
  return gate_->observe([listener = std::move(listener)](ObservedChange change) {
    if (change == ObservedChange::didChange) listener();
  });
}

void DezuzaReopenControlsModel::reopen() {
  // The routine gets the gate, the mode and the callback, not this model, so it doesn't rely on
  // the model staying alive. Nothing here keeps the job, and each press spawns another.
  spawn(gate_->mainExecutor(), DezuzaModeSwitch::reopen(gate_, running_, relaunch_));
}

}  // namespace dedava::dezuza
