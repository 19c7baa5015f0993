// The clip screen's picture: the preview's picture of the recording and, live,
// how the export frames it, shot by shot. Exported only: the exported frame
// with its panels over a veiled blurred fill, and the caption. Full frame: the
// whole recording with the crop guide and, with a drag handler, the boxes.
// All surfaces paint the engine's one current frame; while the preview plays a
// 33 ms timer redraws from the engine's clock, and it stops while paused.
#pragma once

#include "framing/dezuza_framed_scene.h"
#include "preview/preview_engine.h"

#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

namespace dedava::dezuza {

class DezuzaVideoSurface;
class DezuzaCroppedVideoSurface;
class DezuzaCaptionCueView;
class DezuzaCropGuide;
class DezuzaFramingBoxes;

class DezuzaFramedPlayer final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaFramedPlayer(preview::PreviewEngine& engine, QWidget* parent = nullptr);
  ~DezuzaFramedPlayer() override;

  // Everything but the drag handler; `hasDrag` is ignored (the handler decides).
  void setInputs(DezuzaFramedScene::Inputs inputs);
  // None: the regions cannot be dragged.
  void setFramingDrag(std::optional<DezuzaFramingDrag> drag);

  const DezuzaFramedScene& scene() const { return scene_; }
  bool isTicking() const { return timer_.isActive(); }
  // Draws the scene of the engine's current time now (the timer's tick).
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  DezuzaCroppedVideoSurface* panel(std::size_t index);

  preview::PreviewEngine& engine_;
  DezuzaFramedScene::Inputs inputs_;
  std::optional<DezuzaFramingDrag> drag_;
  DezuzaFramedScene scene_;
  QTimer timer_;
  DezuzaVideoSurface* plain_;
  DezuzaCroppedVideoSurface* background_;
  QWidget* veil_;
  std::vector<DezuzaCroppedVideoSurface*> panels_;
  DezuzaCropGuide* guide_;
  DezuzaFramingBoxes* boxes_;
  DezuzaCaptionCueView* cue_;
};

}  // namespace dedava::dezuza
