// One caption cue of the live caption preview drawn over the picture the way
// the export burns it: the style's face at the cue's line height, the spoken
// word in the highlight colour, eight outline copies, plates, and one shadow
// cast by the whole block. It covers its parent and lets the mouse through.
#pragma once

#include "framing/dezuza_framed_scene.h"

#include <QFont>
#include <QWidget>

#include <optional>
#include <string>

namespace dedava::dezuza {

class DezuzaCaptionCueView final : public QWidget {
  Q_OBJECT

 public:
  explicit DezuzaCaptionCueView(QWidget* parent = nullptr);

  // The cue to draw, none for nothing; `frame` is in this widget's coordinates.
  void setCaption(std::optional<DezuzaFramedScene::Caption> caption);
  const std::optional<DezuzaFramedScene::Caption>& caption() const { return caption_; }

  // The face a caption style names at a size in points: the face the burner
  // draws with, made known to Qt once; Qt's default face when none is installed.
  static QFont captionFont(const std::string& postScriptName, double pointSize);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<DezuzaFramedScene::Caption> caption_;
};

}  // namespace dedava::dezuza
