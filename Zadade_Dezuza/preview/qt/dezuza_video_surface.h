// The picture of the preview: paints the engine's shared current frame
// upright, as large as fits, letter-boxed on black. It only draws: it holds
// the frame it paints (no copy) and repaints when the engine says a new
// picture is current.
#pragma once

#include "appmodel/observable.h"
#include "preview/preview_engine.h"

#include <QWidget>

#include <memory>

namespace dedava::dezuza {

class DezuzaVideoSurface final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaVideoSurface(preview::PreviewEngine& engine, QWidget* parent = nullptr);

  // Where the picture lies inside the widget.
  QRect pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  preview::PreviewEngine& engine_;
  ObservationToken frameObservation_;
};

}  // namespace dedava::dezuza
