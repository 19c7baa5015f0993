// An X server of the test's own: Xvfb on a display it chooses (-displayfd),
// one screen of 1600 × 1000 × 24 (or the size asked for) at 96 dots per inch, no TCP, a fresh
// MIT-MAGIC-COOKIE-1 in an authority file of its own. It ends with this
// object, when its last client leaves (-terminate), or with this process
// (the child-process reaper kills it on a crash): it is never left running.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

class QWidget;

namespace dedava::dezuza::testing {

class PrivateXServer {
 public:
  static constexpr int screenWidth = 1600;
  static constexpr int screenHeight = 1000;

  // Starts the server and waits (up to 30 s) until it takes clients. Throws
  // std::runtime_error naming what to install when it cannot start.
  explicit PrivateXServer(QSize screen = {screenWidth, screenHeight});
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N".
  const std::string& display() const;
  const std::filesystem::path& authorityFile() const;
  QSize screenSize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole screen as the X server shows it (QScreen::grabWindow(0)).
QImage grabScreen();

// The widget's rectangle on the screen, in the screen picture's pixels.
QRect screenRectangle(const QWidget* widget);

// Adds a test failure unless the widget's rectangle on the grabbed screen
// shows more than one colour; returns that part of the picture.
QImage expectPainted(const QImage& screen, const QWidget* widget);

// The colour at a point of the widget (its own coordinates) on the picture.
QColor sampledColor(const QImage& screen, const QWidget* widget, const QPoint& point);

}  // namespace dedava::dezuza::testing
