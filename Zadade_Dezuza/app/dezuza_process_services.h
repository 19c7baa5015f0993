// The services the whole process shares, owned by one object: the program's
// entry makes it before anything that uses them (and so does each developer
// program that opens a session), and it ends them after everything that used
// them has gone, in the reverse order of their start:
//   1. the picture detectors' worker threads (OpenCV's scheduler), which
//      end last, once no thread that ran a detector is left: the analyses
//      have ended with their owners, and the detectors they left behind
//      (stopped, or past their time limit) are waited for first, at most
//      `pictureWorkLimit`; the wait says in the log how it went. One still
//      running then is named in the log, and the workers stay, as OpenCV's
//      and TBB's state does under it: that decision is recorded
//      (leftPictureWorkRunning), and the process then ends without tearing
//      those down (endProcess);
//   2. the desktop's openers still waiting for the browser or the file
//      manager to take what they were given (DezuzaDesktopOpener::shared())
//      and their threads, after the library posters' queue
//      (DezuzaLibraryThumbnailQueue::shared()) and its thread, which runs
//      the detectors' library;
//   3. the relaunch hook, which asks for the program's quit.
// One per process; main thread.
#pragma once

#include "app/dezuza_quit_controller.h"
#include "async/executor.h"

#include <chrono>
#include <functional>
#include <memory>

namespace dedava::dezuza {

class DezuzaProcessServices {
 public:
  // How long the end waits for the picture detectors still running.
  static constexpr std::chrono::milliseconds defaultPictureWorkLimit{5000};

  // Installs the relaunch hook.
  explicit DezuzaProcessServices(std::chrono::milliseconds pictureWorkLimit = defaultPictureWorkLimit);
  // Removes the relaunch hook, closes the posters' queue and the desktop's
  // openers, waits for the picture detectors still running and ends the
  // detectors' worker threads, or records that it left them running.
  ~DezuzaProcessServices();
  DezuzaProcessServices(const DezuzaProcessServices&) = delete;
  DezuzaProcessServices& operator=(const DezuzaProcessServices&) = delete;

  // The program's quit, which the relaunch (the person's) and the scripted
  // quit (the system's) ask for: set once the program's quit path exists,
  // and set empty before it goes. Until then, and after, they ask nothing.
  void setQuitRequest(std::function<void(DezuzaQuitSource)> quitRequest);
  // Asks for the program's quit, as `source` asks it, from any thread: the
  // request set then runs on `main`, in a job of its own. Safe to keep past
  // this object (not past `main`).
  std::function<void()> quitRequestOn(MainExecutor& main, DezuzaQuitSource source) const;

  // Whether the services' end left the picture detectors' worker threads
  // running under a detector that outlasted the wait (it is named in the
  // log). Decided once, by the end, and kept: a detector that ends later
  // does not make OpenCV's and TBB's state safe to tear down.
  static bool leftPictureWorkRunning();

  // Ends the process with `status`, once the services have gone; the one end
  // of every program that makes them. When their end left the picture
  // detectors' worker threads running, the process ends at once
  // (std::quick_exit): the handlers registered for that run (the children
  // killed, unfinished export staging and scratch folders removed), and no
  // static object of those libraries is destroyed under their threads.
  // Otherwise it exits as a return from main does.
  [[noreturn]] static void endProcess(int status);

 private:
  struct QuitRoute;
  std::shared_ptr<QuitRoute> quitRoute_;
  std::chrono::milliseconds pictureWorkLimit_;
};

}  // namespace dedava::dezuza
