// The shared hand-off controls of a finished export. "Share…" opens a menu
// built from the files still on disk when it opens: Copy (the files as
// text/uri-list on the clipboard), Send by Email… (xdg-email with each file
// attached) and Open With… (the desktop portal's application chooser for the
// first file). "Post to…" hands one exported movie to a posting site.
#pragma once

#include <QToolButton>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

class DezuzaShareButton : public QToolButton {
 public:
  explicit DezuzaShareButton(std::vector<std::filesystem::path> urls, QWidget* parent = nullptr);
  void setURLs(std::vector<std::filesystem::path> urls) { urls_ = std::move(urls); }
  // The menu's entries for the files as they are now; a missing-file alert
  // and no menu when none is left.
  void rebuildMenu();
  // The files the menu offers.
  const std::vector<std::filesystem::path>& offered() const { return offered_; }

  // Each is a child process given its arguments directly, never a shell.
  static void copyToClipboard(const std::vector<std::filesystem::path>& files);
  static bool sendByEmail(const std::vector<std::filesystem::path>& files);
  static bool openWith(const std::filesystem::path& file);

 private:
  std::vector<std::filesystem::path> urls_;
  std::vector<std::filesystem::path> offered_;
};

class DezuzaPostMenu : public QToolButton {
 public:
  DezuzaPostMenu(std::filesystem::path mediaURL, std::optional<std::string> title, QWidget* parent = nullptr);

 private:
  std::filesystem::path mediaURL_;
  std::optional<std::string> title_;
};

}  // namespace dedava
