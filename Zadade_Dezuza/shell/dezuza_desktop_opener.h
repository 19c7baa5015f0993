// Handing an address (a web page, a folder, a file) or a new message to the
// desktop's own programs: xdg-open and xdg-email. Those tell whether a
// program took it only by their exit status, which may come seconds later (a
// browser that starts first), so each one runs through the process runner on
// a thread of its own, which waits for that status. The verdict goes to
// `done` on that thread: its caller posts it to its own thread. close() stops
// the ones still running (the runner's stop ladder) and joins their threads,
// so none outlives the program's end; the program's services call it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dedava::dezuza {

class DezuzaDesktopOpener {
 public:
  struct Verdict {
    bool opened = false;
    // On a failure, what the program said (the last line of its standard
    // error, else its exit status) or why it didn't start; for the log.
    std::string detail;
  };
  using Done = std::function<void(const Verdict&)>;

  DezuzaDesktopOpener() = default;
  // close()
  ~DezuzaDesktopOpener();
  DezuzaDesktopOpener(const DezuzaDesktopOpener&) = delete;
  DezuzaDesktopOpener& operator=(const DezuzaDesktopOpener&) = delete;

  // The one opener of the process.
  static DezuzaDesktopOpener& shared();

  // "xdg-open <address>": the page in the browser, the folder in the file
  // manager, the file in the application that opens files of its kind.
  static std::vector<std::string> openCommand(const std::string& address);
  // "xdg-email --attach <file> ...": a new message with the files attached.
  static std::vector<std::string> emailCommand(const std::vector<std::filesystem::path>& attachments);

  // Runs the command line (a program looked up on PATH, then its arguments)
  // and calls `done` with its verdict once it has ended. A run that close()
  // stopped calls nothing.
  void run(std::vector<std::string> commandLine, Done done);
  // Stops the programs still running, without calling their `done`, and
  // joins their threads. A later run starts again.
  void close();

 private:
  struct Runner {
    std::jthread thread;
    std::shared_ptr<bool> finished;  // written under lock_
  };
  // Joins the runners whose program has ended; lock_ held.
  void joinFinished();

  std::mutex lock_;
  std::stop_source stopping_;
  std::vector<Runner> runners_;
};

}  // namespace dedava::dezuza
