// The rectangle, size and point of reframing. Reframing decides a great deal
// by "null or empty" tests on intersections, so the semantics are exact:
//  - a rectangle with a negative width or height is read in its standardised
//    form (origin moved to the smaller edge, size made positive);
//  - the intersection of rectangles that lie apart is the null rectangle;
//    rectangles that only touch give an empty one (zero width or height);
//  - the union ignores null rectangles;
//  - a point lies inside when it is on or right of the left edge and on or
//    below the top edge, but left of the right edge and above the bottom one.
#pragma once

#include "foundation/json_value.h"

namespace dedava {

struct FramePoint {
  double x = 0;
  double y = 0;
  bool operator==(const FramePoint&) const = default;
};

struct FrameSize {
  double width = 0;
  double height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct FrameRect {
  FramePoint origin;
  FrameSize size;

  FrameRect() = default;
  FrameRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  // The rectangle of no place at all, the result of intersecting rectangles
  // that lie apart.
  static FrameRect null();
  // (0, 0, 1, 1): the whole of a normalised frame.
  static FrameRect unit() { return FrameRect(0, 0, 1, 1); }

  bool isNull() const;
  // Null, or zero wide or high.
  bool isEmpty() const;
  FrameRect standardized() const;

  double minX() const;
  double midX() const;
  double maxX() const;
  double minY() const;
  double midY() const;
  double maxY() const;
  double width() const;
  double height() const;
  double area() const { return width() * height(); }

  FrameRect intersection(const FrameRect& other) const;
  FrameRect united(const FrameRect& other) const;
  // Moves every edge inward by dx and dy (outward when negative); a rectangle
  // that would turn inside out becomes null.
  FrameRect insetBy(double dx, double dy) const;
  FrameRect offsetBy(double dx, double dy) const;
  // Whether the intersection is not null (touching rectangles intersect).
  bool intersects(const FrameRect& other) const;
  bool contains(FramePoint point) const;
  // Whether `other` lies wholly inside, edges included.
  bool contains(const FrameRect& other) const;

  // Member-wise: origin and size as stored.
  bool operator==(const FrameRect&) const = default;
};

// JSON: a size is [width, height]; a rectangle is [[x, y], [width, height]].
template <>
struct JsonCodec<FrameSize> {
  static Json encode(const FrameSize& value);
  static FrameSize decode(const Json& json, const JsonPath& path);
};

template <>
struct JsonCodec<FrameRect> {
  static Json encode(const FrameRect& value);
  static FrameRect decode(const Json& json, const JsonPath& path);
};

}  // namespace dedava
