// The blur of the framing preview's pictures: a downscale and three box-blur
// passes, close to a Gaussian. The result is the small picture; draw it
// scaled back to the original's rectangle.
#pragma once

#include <QImage>

namespace dedava {

// `radius` in the source's pixels; the source itself when it is not above 0.
QImage blurredPicture(const QImage& source, double radius);

}  // namespace dedava
