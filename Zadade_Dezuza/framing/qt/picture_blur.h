// The blur of the framing preview's pictures: a downscale and three box-blur
// passes, close to a Gaussian; and the soft shadow a layer of caption text
// casts, and caption colours as Qt's.
#pragma once

#include "rendering/caption_style.h"

#include <QColor>
#include <QImage>

class QPainter;

namespace dedava::dezuza {

// `radius` in the source's pixels; the source itself when it is not above 0.
// The result is the small picture; draw it scaled back to the original's
// rectangle.
QImage blurredPicture(const QImage& source, double radius);

// Draws the shadow of a transparent layer (the painter's size): its shape in
// `color`, blurred by `radius` and moved down by `offsetY`. Nothing for a
// colour with no opacity.
void drawShadow(QPainter& painter, const QImage& layer, const QColor& color, double radius, double offsetY);

// An sRGB caption colour with its opacity.
QColor captionColor(const CaptionStyle::RGBA& rgba);

}  // namespace dedava::dezuza
