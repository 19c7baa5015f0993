// A region of the preview's picture zoomed to fill the surface, optionally
// blurred as a fill. It paints the engine's one shared current frame (never a
// copy of its own, but for the blurred picture, which is made once per frame
// and size) aspect-fitted into the zoomed rectangle, clipped, on black.
#pragma once

#include "appmodel/observable.h"
#include "preview/preview_engine.h"
#include "reframing/frame_rect.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace dedava::dezuza {

class DezuzaCroppedVideoSurface final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaCroppedVideoSurface(preview::PreviewEngine& engine, QWidget* parent = nullptr);

  // Repaints only when either changes.
  void setCrop(const FrameRect& crop, bool blurred);
  const FrameRect& crop() const { return crop_; }
  bool blurred() const { return blurred_; }
  // How many blurred pictures were made (one per frame and size).
  int blurCount() const { return blurCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  preview::PreviewEngine& engine_;
  ObservationToken frameObservation_;
  FrameRect crop_ = FrameRect::unit();
  bool blurred_ = false;
  // The blurred picture of one frame at one radius.
  std::weak_ptr<const VideoFrame> blurredFrame_;
  double blurredRadius_ = 0;
  QImage blurredPicture_;
  int blurCount_ = 0;
};

}  // namespace dedava::dezuza
