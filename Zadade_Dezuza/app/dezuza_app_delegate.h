// Recordings opened from outside (the command line, a second launch handing
// its paths over) on their way to the session model. Until the first-run
// gate has been passed there is no session model: they wait, in arrival
// order, however many requests come. Setting the navigation target (at the
// end of start-up) delivers them all in one navigation request; later ones
// go at once. Either way the main window is brought forward first.
// Main thread only.
#pragma once

#include "session/model.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace dedava::dezuza {

class DezuzaAppDelegate {
 public:
  using Navigate = std::function<void(const DezuzaModel::NavigationDestination&)>;

  // The session model's navigation request; set once, when start-up has
  // passed the gate. Delivers what waits.
  void setNavigate(Navigate navigate);
  bool hasNavigate() const { return static_cast<bool>(navigate_); }
  // Brings the main window forward; set when the window first shows.
  void setShowMainWindow(std::function<void()> show) { showMainWindow_ = std::move(show); }

  // Files asked to be opened, in order.
  void open(const std::vector<std::filesystem::path>& urls);
  // What waits for the session model.
  const std::vector<std::filesystem::path>& openedRecordings() const { return openedRecordings_; }

 private:
  // Whether anything was delivered.
  bool deliver();

  Navigate navigate_;
  std::function<void()> showMainWindow_;
  std::vector<std::filesystem::path> openedRecordings_;
};

}  // namespace dedava::dezuza
