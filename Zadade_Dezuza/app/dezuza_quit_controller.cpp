#include "app/dezuza_quit_controller.h"

#include "appmodel/quit_teardown.h"
#include "foundation/format.h"

#include <cmath>
#include <exception>
#include <utility>

namespace dedava::dezuza {

std::shared_ptr<DezuzaQuitController> DezuzaQuitController::make(MainExecutor& main, Hooks hooks) {
  return std::shared_ptr<DezuzaQuitController>(new DezuzaQuitController(main, std::move(hooks)));
}

DezuzaQuitController::DezuzaQuitController(MainExecutor& main, Hooks hooks) : main_(main), hooks_(std::move(hooks)) {}

std::string DezuzaQuitController::overdueReason(double seconds) {
  return "the save did not finish in " + formatInteger(static_cast<std::int64_t>(std::lround(seconds))) + " seconds";
}

std::string DezuzaQuitController::cancelledMessage(const std::string& reason) {
  return "Quit was cancelled \u2014 saving the session failed (" + reason +
         "). Nothing has been lost from the screen; fix the disk or retry quitting.";
}

std::string DezuzaQuitController::unfinishedAtExitMessage(double seconds) {
  return "The program ended while the session was still being saved (" + overdueReason(seconds) +
         "); the latest changes may be missing from the session.";
}

std::string DezuzaQuitController::failedAtExitMessage(const std::string& reason) {
  return "The program ended after its last save of the session failed (" + reason +
         "); the latest changes are missing from the session.";
}

void DezuzaQuitController::requestQuit(DezuzaQuitSource source) {
  if (phase_ == Phase::saving && source == DezuzaQuitSource::system) source_ = source;
  if (phase_ != Phase::idle) return;
  phase_ = Phase::saving;
  source_ = source;
  // The attempt holds the controller; its handle is not needed to end it.
  spawn(main_, attempt(shared_from_this()));
}

std::optional<Job<void>> DezuzaQuitController::currentSave() {
  if (save_ && !save_->isDone()) return save_;
  save_ = hooks_.prepareSave ? hooks_.prepareSave() : std::nullopt;
  return save_;
}

namespace {

// The save's end; its error's text goes into `failure` (the first one only).
// A plain function: a coroutine's arguments live in its frame, a lambda's
// captures would not.
Task<void> awaitSave(Job<void> save, std::shared_ptr<std::optional<std::string>> failure) {
  try {
    co_await save.wait();
  } catch (const std::exception& error) {
    if (!*failure) *failure = error.what();
  }
}

}  // namespace

Task<bool> DezuzaQuitController::waitForSave(Job<void> save, double seconds,
                                             std::shared_ptr<std::optional<std::string>> failure) {
  // Named: GCC 12 would destroy an unnamed lambda of the co_await twice.
  QuitTeardown::Operation operation = [save, failure] { return awaitSave(save, failure); };
  co_return co_await QuitTeardown::runWithDeadline(seconds, std::move(operation));
}

Task<void> DezuzaQuitController::stopHelpers(std::shared_ptr<DezuzaQuitController> self) {
  QuitTeardown::Operation stopper = self->hooks_.helperStopper ? self->hooks_.helperStopper() : nullptr;
  // A stop that overruns does not hold the quit; it goes on in the background.
  if (stopper) co_await QuitTeardown::runWithDeadline(helperStopDeadlineSeconds, std::move(stopper));
}

Task<void> DezuzaQuitController::attempt(std::shared_ptr<DezuzaQuitController> self) {
  if (auto save = self->currentSave()) {
    auto failure = std::make_shared<std::optional<std::string>>();
    const bool inTime = co_await waitForSave(*save, saveDeadlineSeconds, failure);
    std::optional<std::string> reason;
    if (!inTime) {
      reason = overdueReason(saveDeadlineSeconds);  // the save goes on; a later attempt waits on it
      if (self->source_ == DezuzaQuitSource::system) self->unsaved_ = unfinishedAtExitMessage(saveDeadlineSeconds);
    } else if (*failure) {
      reason = **failure;
      if (self->source_ == DezuzaQuitSource::system) self->unsaved_ = failedAtExitMessage(**failure);
    }
    if (reason && self->source_ == DezuzaQuitSource::person) {
      self->phase_ = Phase::idle;
      if (self->hooks_.quitCancelled) self->hooks_.quitCancelled(cancelledMessage(*reason));
      co_return;
    }
  }
  self->phase_ = Phase::stoppingHelpers;
  if (self->hooks_.pointOfNoReturn) self->hooks_.pointOfNoReturn();
  co_await stopHelpers(self);
  co_await end(self);
}

Task<void> DezuzaQuitController::end(std::shared_ptr<DezuzaQuitController> self) {
  self->phase_ = Phase::ending;
  // The helpers have been stopped: only the save runs again, for an edit
  // made while the first save or the stop ran.
  if (auto save = self->currentSave()) {
    auto failure = std::make_shared<std::optional<std::string>>();
    const bool inTime = co_await waitForSave(*save, exitSaveDeadlineSeconds, failure);
    std::optional<std::string> unsaved;
    if (!inTime) {
      unsaved = unfinishedAtExitMessage(exitSaveDeadlineSeconds);
    } else if (*failure) {
      unsaved = failedAtExitMessage(**failure);
    }
    self->unsaved_ = unsaved;
  }
  // Without a save now, what the system's quit found unsaved stays unsaved.
  if (self->unsaved_ && self->hooks_.unsavedAtExit) self->hooks_.unsavedAtExit(*std::exchange(self->unsaved_, {}));
  self->phase_ = Phase::ended;
  if (self->hooks_.terminate) self->hooks_.terminate();
}

std::string_view toString(DezuzaQuitController::Phase phase) {
  switch (phase) {
    case DezuzaQuitController::Phase::idle: return "idle";
    case DezuzaQuitController::Phase::saving: return "saving";
    case DezuzaQuitController::Phase::stoppingHelpers: return "stoppingHelpers";
    case DezuzaQuitController::Phase::ending: return "ending";
    case DezuzaQuitController::Phase::ended: return "ended";
  }
  return "idle";
}

}  // namespace dedava::dezuza
