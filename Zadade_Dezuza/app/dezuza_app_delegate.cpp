/*
 * Queues opened paths and hands them on in one batch through deliver(), which runs both when new
 * paths arrive and when the navigation target is set.
 */
#include "app/dezuza_app_delegate.h"

namespace dedava::dezuza {

void DezuzaAppDelegate::setNavigate(Navigate navigate) {
  navigate_ = std::move(navigate);
  deliver();
}

void DezuzaAppDelegate::open(const std::vector<std::filesystem::path>& urls) {
  openedRecordings_.insert(openedRecordings_.end(), urls.begin(), urls.end());
  // Waiting for the gate, the window still comes forward.
  if (!deliver() && showMainWindow_) showMainWindow_();
}

bool DezuzaAppDelegate::deliver() {
  if (!navigate_ || openedRecordings_.empty()) return false;
  // The queue is emptied before either callback runs, so an open() made from within one cannot
  // deliver these paths twice.
  auto urls = std::exchange(openedRecordings_, {});
  if (showMainWindow_) showMainWindow_();
  navigate_(DezuzaModel::NavigationDestination::recordings(std::move(urls)));
  return true;
}

}  // namespace dedava::dezuza
