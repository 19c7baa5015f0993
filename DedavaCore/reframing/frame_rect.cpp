/*
 * Works out edges, overlaps, unions and shifts of rectangles and turns rectangles and sizes into
 * JSON lists and back. Edges are read through standardized, so a negative size behaves like its
 * positive twin while the stored values stay as they are. The null rectangle is marked by an
 * infinite origin, and the operations test for it before calculating, as arithmetic on infinities
 * can give NaN. Each operation returns a new rectangle.
 */
#include "reframing/frame_rect.h"

#include "foundation/json_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

FrameRect FrameRect::null() {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  return FrameRect(infinity, infinity, 0, 0);
}

// One infinite coordinate of either sign is enough; the size plays no part.
bool FrameRect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

// Only an exact zero counts: a negative size is not empty, and neither is a very thin sliver.
bool FrameRect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

// For example (5, 0, -2, 3) becomes (3, 0, 2, 3), the same area named from its smaller edge.
FrameRect FrameRect::standardized() const {
  if (isNull()) return null();
  FrameRect result = *this;
  if (result.size.width < 0) {
    result.origin.x += result.size.width;
    result.size.width = -result.size.width;
  }
  if (result.size.height < 0) {
    result.origin.y += result.size.height;
    result.size.height = -result.size.height;
  }
  return result;
}

// For the null rectangle the edges and middles are infinite, so test isNull before calculating
// with them.
double FrameRect::minX() const { return standardized().origin.x; }
double FrameRect::maxX() const {
  auto s = standardized();
  return s.origin.x + s.size.width;
}
double FrameRect::midX() const {
  auto s = standardized();
  return s.origin.x + s.size.width / 2;
}
double FrameRect::minY() const { return standardized().origin.y; }
double FrameRect::maxY() const {
  auto s = standardized();
  return s.origin.y + s.size.height;
}
double FrameRect::midY() const {
  auto s = standardized();
  return s.origin.y + s.size.height / 2;
}
double FrameRect::width() const { return std::abs(size.width); }
double FrameRect::height() const { return std::abs(size.height); }

FrameRect FrameRect::intersection(const FrameRect& other) const {
  if (isNull() || other.isNull()) return null();
  // A rectangle inside the other comes back as it is, without the rounding
  // of recomputing its size from its edges.
  if (other.contains(*this)) return standardized();
  if (contains(other)) return other.standardized();
  double left = std::max(minX(), other.minX());
  double right = std::min(maxX(), other.maxX());
  double top = std::max(minY(), other.minY());
  double bottom = std::min(maxY(), other.maxY());
  // Strictly less, so a shared edge is not null: x ranges 0 to 1 and 1 to 2 give left 1, right 1
  // and width 0, which is empty but still counts for intersects.
  if (right < left || bottom < top) return null();
  return FrameRect(left, top, right - left, bottom - top);
}

// Only null is ignored. An empty rectangle still has a place and stretches the result: the unit
// rectangle with a zero-sized one at (3, 0) spans 0 to 3.
FrameRect FrameRect::united(const FrameRect& other) const {
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  double left = std::min(minX(), other.minX());
  double right = std::max(maxX(), other.maxX());
  double top = std::min(minY(), other.minY());
  double bottom = std::max(maxY(), other.maxY());
  return FrameRect(left, top, right - left, bottom - top);
}

FrameRect FrameRect::insetBy(double dx, double dy) const {
  if (isNull()) return null();
  auto s = standardized();
  FrameRect result(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
  // A size of exactly zero passes: 2 by 2 inset by 1 is an empty rectangle at its centre, inset by
  // 1.5 it is null.
  if (result.size.width < 0 || result.size.height < 0) return null();
  return result;
}

FrameRect FrameRect::offsetBy(double dx, double dy) const {
  if (isNull()) return null();
  auto s = standardized();
  return FrameRect(s.origin.x + dx, s.origin.y + dy, s.size.width, s.size.height);
}

bool FrameRect::intersects(const FrameRect& other) const { return !intersection(other).isNull(); }

// With the far edges left out, a point on the border between two adjoining rectangles belongs to
// just one of them.
bool FrameRect::contains(FramePoint point) const {
  if (isEmpty()) return false;
  return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

// Unlike a point, a rectangle may reach the far edges, so each rectangle that is not null contains
// itself. An empty one can be contained too.
bool FrameRect::contains(const FrameRect& other) const {
  if (isNull() || other.isNull()) return false;
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

namespace {

std::pair<double, double> decodePair(const Json& json, const JsonPath& path) {
  if (!json.is_array()) throwJsonTypeError(path, "a list of two numbers", json);
  // Asked after the array test, because a JSON object has a size as well and two members would
  // pass.
  if (json.size() != 2) throw JsonDecodeError(path.text(), "does not hold exactly two numbers");
  return {decodeJson<double>(json[0], path.index(0)), decodeJson<double>(json[1], path.index(1))};
}

}  // namespace

Json JsonCodec<FrameSize>::encode(const FrameSize& value) {
  return Json::array({encodeJson(value.width), encodeJson(value.height)});
}

FrameSize JsonCodec<FrameSize>::decode(const Json& json, const JsonPath& path) {
  auto [width, height] = decodePair(json, path);
  return FrameSize{width, height};
}

// Writes origin and size as stored, not standardised, so a negative size comes back from decode
// unchanged.
Json JsonCodec<FrameRect>::encode(const FrameRect& value) {
  return Json::array({Json::array({encodeJson(value.origin.x), encodeJson(value.origin.y)}),
                      encodeJson(value.size)});
}

FrameRect JsonCodec<FrameRect>::decode(const Json& json, const JsonPath& path) {
  if (!json.is_array()) throwJsonTypeError(path, "a rectangle [[x, y], [width, height]]", json);
  if (json.size() != 2) throw JsonDecodeError(path.text(), "is not a rectangle [[x, y], [width, height]]");
  // Each half is decoded with its own path, so an error names the inner list or number at fault
  // rather than the whole rectangle.
  auto [x, y] = decodePair(json[0], path.index(0));
  auto [width, height] = decodePair(json[1], path.index(1));
  return FrameRect(x, y, width, height);
}

}  // namespace dedava
