// The shared hand-off controls of a finished export. "Share…", clicked,
// opens a menu built from the files still on disk at that moment (with none
// left, the missing-file alert instead, and no menu): Copy (the files as
// text/uri-list on the clipboard), Send by Email… (xdg-email with each file
// attached) and Open With… (the desktop portal's application chooser for the
// first file). "Post to…" hands one exported movie to a posting site.
#pragma once

#include <QRect>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace dedava::dezuza {

class DezuzaShareButton : public QToolButton {
 public:
  explicit DezuzaShareButton(std::vector<std::filesystem::path> urls, QWidget* parent = nullptr);
  void setURLs(std::vector<std::filesystem::path> urls) { urls_ = std::move(urls); }
  // The menu's entries for the files as they are now; a missing-file alert
  // and no menu when none is left.
  void rebuildMenu();
  // The menu a click opens.
  QMenu* shareMenu() const { return menu_; }
  // The files the menu offers.
  const std::vector<std::filesystem::path>& offered() const { return offered_; }

  // Fills `menu` with the entries for the files still on disk, replacing what
  // it held; with none left, an alert and an empty menu. The files offered.
  static std::vector<std::filesystem::path> fillMenu(QMenu& menu, const std::vector<std::filesystem::path>& urls);
  // The same menu for the files, popped up under a rectangle of `anchor`
  // (nothing when none of them is left).
  static void popUp(const std::vector<std::filesystem::path>& urls, QWidget* anchor, const QRect& rectangle);

  // Each is a child process given its arguments directly, never a shell,
  // or a call on the session bus; when the email program or the chooser does
  // not come up, an alert says so once the desktop has answered.
  static void copyToClipboard(const std::vector<std::filesystem::path>& files);
  static void sendByEmail(const std::vector<std::filesystem::path>& files);
  static void openWith(const std::filesystem::path& file);

 private:
  std::vector<std::filesystem::path> urls_;
  std::vector<std::filesystem::path> offered_;
  QMenu* menu_ = nullptr;
};

class DezuzaPostMenu : public QToolButton {
 public:
  DezuzaPostMenu(std::filesystem::path mediaURL, std::optional<std::string> title, QWidget* parent = nullptr);

  // The menu of posting sites for one exported movie and its title.
  static QMenu* makeMenu(const std::filesystem::path& mediaURL, const std::optional<std::string>& title,
                         QWidget* parent);

 private:
  std::filesystem::path mediaURL_;
  std::optional<std::string> title_;
};

}  // namespace dedava::dezuza
