// The trim timeline under the player: a header with the owner's transport
// and precise-timing control and the scope picker ("dezuza.detail.timelineScope"),
// the strip ("dezuza.detail.timeline": window labels, the readout, the track
// painted with QPainter, the total), and a hint line. It draws what
// DezuzaTrimTimelineModel says and forwards presses, drags and the scope
// choice to it; the owner hears of trims and seeks through the callbacks and
// feeds the trim and the player's position back with setInputs().
#pragma once

#include "clipeditor/dezuza_trim_timeline_model.h"

#include <QWidget>

#include <memory>

class QBoxLayout;
class QLabel;
class QSpacerItem;

namespace dedava::dezuza {

class DezuzaSegmentedControl;
class DezuzaTrimTimelineTrack;

class DezuzaTrimTimeline : public QWidget {
  Q_OBJECT
 public:
  using Inputs = DezuzaTrimTimelineModel::Inputs;
  using Callbacks = DezuzaTrimTimelineModel::Callbacks;

  // `transport` and `timingControls` (either may be null) are shown in the
  // header; the timeline takes them as children.
  DezuzaTrimTimeline(SettingsStore& settings, Callbacks callbacks, QWidget* transport, QWidget* timingControls,
                     QWidget* parent = nullptr);
  ~DezuzaTrimTimeline() override;

  void setInputs(Inputs inputs);
  const DezuzaTrimTimelineModel& model() const { return *model_; }
  // The track, in whose coordinates drags are made.
  QWidget* track() const;

  // Shows everything the model says now.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrangeHeader();
  void chooseScope(int index);

  std::unique_ptr<DezuzaTrimTimelineModel> model_;
  QWidget* transport_;
  QWidget* timingControls_;
  QBoxLayout* header_;
  QBoxLayout* controls_;
  QSpacerItem* headerSpace_;
  DezuzaSegmentedControl* scopePicker_;
  QWidget* strip_;
  QLabel* windowStart_;
  QLabel* readout_;
  DezuzaTrimTimelineTrack* track_;
  QLabel* windowEnd_;
  QLabel* total_;
  QLabel* hint_;
};

}  // namespace dedava::dezuza
