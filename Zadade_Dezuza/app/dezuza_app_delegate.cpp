#include "app/dezuza_app_delegate.h"

namespace dedava {

void DezuzaAppDelegate::setNavigate(Navigate navigate) {
  navigate_ = std::move(navigate);
  deliver();
}

void DezuzaAppDelegate::open(const std::vector<std::filesystem::path>& urls) {
  openedRecordings_.insert(openedRecordings_.end(), urls.begin(), urls.end());
  deliver();
  if (showMainWindow_) showMainWindow_();
}

void DezuzaAppDelegate::deliver() {
  if (!navigate_ || openedRecordings_.empty()) return;
  auto urls = std::exchange(openedRecordings_, {});
  if (showMainWindow_) showMainWindow_();
  navigate_(DezuzaModel::NavigationDestination::recordings(std::move(urls)));
}

}  // namespace dedava
