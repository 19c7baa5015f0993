// The framing strip under the clip's player: the preset, framing state and
// captions chips, the note line (at most two lines, selectable, the full
// text as help), Retry, the "Layout" menu with its two checkable sections and
// the button between Full Frame and Exported Frame Only. It draws what the
// view-model's strip content says, redrawn when the player surface or what
// the view loaded changes, and forwards the choices.
#pragma once

#include "appmodel/observable.h"
#include "clipdetail/dezuza_framing_strip.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QMenu;

namespace dedava::dezuza {
class DezuzaButton;
class DezuzaSelectableClampedLabel;
}  // namespace dedava::dezuza

namespace dedava::dezuza {

class DezuzaMomentDetailView;

class DezuzaFramingStripView final : public QWidget {
  Q_OBJECT

 public:
  DezuzaFramingStripView(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent = nullptr);

  // Follows the view's strip content; hidden without a live plan.
  void refresh();

  QMenu* layoutMenu() const { return menu_; }

 private:
  void rebuildChips(const DezuzaFramingStrip::Content& content);
  void rebuildMenu(const DezuzaFramingStrip::Content& content);

  std::shared_ptr<DezuzaMomentDetailView> view_;
  QHBoxLayout* chips_;
  DezuzaSelectableClampedLabel* note_;
  DezuzaButton* retry_;
  DezuzaButton* layout_;
  DezuzaButton* viewButton_;
  QMenu* menu_;
  std::optional<DezuzaFramingStrip::Chip> shownPreset_, shownState_, shownCaptions_;
  bool chipsBuilt_ = false;
  std::vector<ObservationToken> tokens_;
};

}  // namespace dedava::dezuza
