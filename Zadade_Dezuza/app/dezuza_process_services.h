// The services the whole process shares, owned by one object: the program's
// entry makes it before anything that uses them (and so does each developer
// program that opens a session), and it ends them after everything that used
// them has gone, in the reverse order of their start:
//   1. the picture detectors' worker threads (OpenCV's scheduler), which
//      end last, once no thread that ran a detector is left;
//   2. the library posters' queue (DezuzaLibraryThumbnailQueue::shared())
//      and its thread, which runs the detectors' library;
//   3. the relaunch hook, which asks for the program's quit.
// One per process; main thread.
#pragma once

#include "async/executor.h"

#include <functional>
#include <memory>

namespace dedava::dezuza {

class DezuzaProcessServices {
 public:
  // Installs the relaunch hook.
  DezuzaProcessServices();
  // Removes the relaunch hook, closes the posters' queue and ends the
  // detectors' worker threads.
  ~DezuzaProcessServices();
  DezuzaProcessServices(const DezuzaProcessServices&) = delete;
  DezuzaProcessServices& operator=(const DezuzaProcessServices&) = delete;

  // The program's quit, which the relaunch and the scripted quit ask for:
  // set once the program's quit path exists, and set empty before it goes.
  // Until then, and after, they ask nothing.
  void setQuitRequest(std::function<void()> quitRequest);
  // Asks for the program's quit from any thread: the request set then runs
  // on `main`, in a job of its own. Safe to keep past this object (not past
  // `main`).
  std::function<void()> quitRequestOn(MainExecutor& main) const;

 private:
  struct QuitRoute;
  std::shared_ptr<QuitRoute> quitRoute_;
};

}  // namespace dedava::dezuza
