// The clip view's line about its edits, under the trim card: a red line
// without an edit store, a secondary "Loading saved edits…" line, or a
// failure box (a red title, the failure's selectable message and one
// recovery button, on a faint red rounded panel). Empty and hidden while the
// edits are loaded and saved. It draws the status it is given and forwards
// the button. A new status of the same form updates the texts in place; the
// line or box is made anew only when the form changes.
#pragma once

// The model's header first: Qt's keyword macros (slots) would change it.
#include "clipdetail/dezuza_edit_store_status.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaEditStoreStatusRow final : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaEditStoreStatusRow(std::function<void()> action, QWidget* parent = nullptr);

  // Shows the status: in place when its form is the one shown.
  void setStatus(const DezuzaEditStoreStatus& status);
  // The failure box's button, while a box is shown.
  QPushButton* actionButton() const { return actionButton_; }

 private:
  std::function<void()> action_;
  QVBoxLayout* layout_;
  enum class Form { line, problemLine, failureBox };
  static std::optional<Form> formOf(const DezuzaEditStoreStatus& status);
  void build(Form form);

  QWidget* content_ = nullptr;
  std::optional<Form> form_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* actionButton_ = nullptr;
  std::optional<DezuzaEditStoreStatus> shown_;
};

}  // namespace dedava::dezuza
