// The one way the program quits. Every source of a quit (the Quit command,
// closing the main window, SIGTERM and SIGINT, logout, the scripted quit and
// the relaunch) asks requestQuit(); the attempt saves the open session within
// 10 seconds and then stops the helper processes the application model owns
// within 2.5 seconds before the program may end. Each request says who asked:
// when the person asked (the Quit command, closing the main window, the
// relaunch), a save that fails or is overdue cancels the attempt with a
// message and the program keeps running. When the system or a script asked
// (SIGTERM, SIGINT, the desktop session ending, the scripted quit), the
// program ends all the same: a session manager kills a program that outlives
// its logout with nothing recorded, so the save's failure goes into the log
// and the failure record instead (through `unsavedAtExit`), once the ending
// has tried the save again. A system request made while a person's attempt
// saves makes that attempt the system's.
//
// Once the save has succeeded (or, for the system, has ended or overrun)
// the attempt has passed its point of no return
// (told once, through `pointOfNoReturn`): the program will end. The helpers
// are stopped once, and the ending runs the save once more (2 seconds), on
// the event loop like everything else, so that an edit made meanwhile can
// actually be saved; a last save that fails or is still unfinished then is
// never dropped: it is reported through `unsavedAtExit`.
//
// A save left running by an overdue attempt is never started a second time:
// the next attempt, and the ending, wait on that same save (with their own
// fresh deadline), so an older save can never land after a newer one.
//
// Main executor only.
#pragma once

#include "async/executor.h"
#include "async/job.h"
#include "async/task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dedava::dezuza {

// Who asked for a quit: the person (a failed save cancels it) or the system
// or a script (it always ends the program).
enum class DezuzaQuitSource { person, system };

class DezuzaQuitController : public std::enable_shared_from_this<DezuzaQuitController> {
 public:
  static constexpr double saveDeadlineSeconds = 10.0;
  static constexpr double helperStopDeadlineSeconds = 2.5;
  static constexpr double exitSaveDeadlineSeconds = 2.0;

  // What the controller uses of the models and the loop; each is neutral when
  // empty. The session and application model exist only once the first-run
  // gate has been passed, so the hooks look them up at each call.
  struct Hooks {
    // The save of the open session to wait for; none when there is nothing to save.
    std::function<std::optional<Job<void>>()> prepareSave;
    // The program will end (the save succeeded, or the system asked): its
    // work stops. Told once, before the helpers are stopped.
    std::function<void()> pointOfNoReturn;
    // Stops the helper processes the application model owns; empty without
    // any. Asked once, past the point of no return.
    std::function<std::function<Task<void>()>()> helperStopper;
    // The attempt was cancelled: show the message (the session model's
    // failed-save report).
    std::function<void(const std::string& message)> quitCancelled;
    // The ending's last save failed, or was still running when the program
    // ended (for a quit the system asked, also when the first save failed and
    // nothing was saved since): log it and keep it in the failure record.
    std::function<void(const std::string& message)> unsavedAtExit;
    // Ends the event loop.
    std::function<void()> terminate;
  };

  enum class Phase { idle, saving, stoppingHelpers, ending, ended };

  static std::shared_ptr<DezuzaQuitController> make(MainExecutor& main, Hooks hooks);
  DezuzaQuitController(const DezuzaQuitController&) = delete;
  DezuzaQuitController& operator=(const DezuzaQuitController&) = delete;

  // Starts an attempt; while one runs (or the program is ending) a request
  // changes nothing, except that the system's makes a saving attempt one the
  // save's failure does not cancel. Main thread.
  void requestQuit(DezuzaQuitSource source = DezuzaQuitSource::person);
  Phase phase() const { return phase_; }

  // "the save did not finish in 10 seconds"
  static std::string overdueReason(double seconds);
  // "Quit was cancelled — saving the session failed (<reason>). Nothing has
  // been lost from the screen; fix the disk or retry quitting."
  static std::string cancelledMessage(const std::string& reason);
  // What is logged when the save had not finished as the program ended.
  static std::string unfinishedAtExitMessage(double seconds);
  // What is logged when the ending's last save failed with `reason`.
  static std::string failedAtExitMessage(const std::string& reason);

 private:
  DezuzaQuitController(MainExecutor& main, Hooks hooks);

  static Task<void> attempt(std::shared_ptr<DezuzaQuitController> self);
  static Task<void> end(std::shared_ptr<DezuzaQuitController> self);
  // The save still running from an earlier attempt, else a new one.
  std::optional<Job<void>> currentSave();
  // Waits for the save up to the deadline; whether it ended in time, and its
  // error's text when it failed.
  static Task<bool> waitForSave(Job<void> save, double seconds, std::shared_ptr<std::optional<std::string>> failure);
  static Task<void> stopHelpers(std::shared_ptr<DezuzaQuitController> self);

  MainExecutor& main_;
  Hooks hooks_;
  Phase phase_ = Phase::idle;
  DezuzaQuitSource source_ = DezuzaQuitSource::person;  // of the attempt under way
  // What a system quit found unsaved before its point of no return; the
  // ending's save replaces it with its own outcome.
  std::optional<std::string> unsaved_;
  std::optional<Job<void>> save_;  // the latest save this controller waited on
};

std::string_view toString(DezuzaQuitController::Phase phase);

}  // namespace dedava::dezuza
