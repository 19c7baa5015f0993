// Showing files to the user: the file manager opened on a file's folder with
// the file selected (org.freedesktop.FileManager1 on the session bus, else
// the folder opened), a file opened with its default application, a page in
// the default browser and a new message in the email program. The desktop's
// programs that open them (xdg-open, xdg-email) say whether they did only by
// their exit status, which the process's desktop opener waits for off the
// application's thread; a refusal is logged with what the program said and
// told to the caller's `refused` (or its answer to `answered`, either way),
// on the application's thread, which must run its event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaFileManager {
  // The desktop did not do what was asked; called on the application's thread.
  using Refused = std::function<void()>;
  // Whether the desktop did what was asked, once it has said; called on the
  // application's thread.
  using Answered = std::function<void(bool opened)>;

  // Asks the file manager to select the files; when none answers on the
  // session bus, opens the first file's folder instead, and `refused` hears
  // when that did not open either. False when no request could be made.
  static bool reveal(const std::vector<std::filesystem::path>& files, Refused refused = {});
  // reveal, telling `answered` whether the files or their folder showed.
  static bool revealAnswering(const std::vector<std::filesystem::path>& files, Answered answered);
  // Opens the file with the application the desktop chooses for it.
  static bool open(const std::filesystem::path& file, Refused refused = {});
  // Opens the page in the default browser.
  static void openPage(const std::string& address, Refused refused = {});
  // openPage, telling `answered` whether the browser took the page.
  static void openPageAnswering(const std::string& address, Answered answered);
  // A new message in the email program with the files attached.
  static void composeEmail(const std::vector<std::filesystem::path>& attachments, Refused refused = {});
  // Runs the desktop program's command line through the process's desktop
  // opener; `what` names what it was asked to open, for the log.
  static void runOnDesktop(std::vector<std::string> commandLine, std::string what, Refused refused);
  static void runOnDesktopAnswering(std::vector<std::string> commandLine, std::string what, Answered answered);
};

}  // namespace dedava::dezuza
