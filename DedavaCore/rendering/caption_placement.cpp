/*
 * Picks the bottom edge of each phrase's caption block by testing candidate positions against the
 * marked regions, grown by a padding. The phrases are grouped first, one block geometry is
 * measured from the tallest of them, and each phrase gets the obstacles near its time on screen.
 * Phrases that start on a panel seam and the remaining ones are then placed as separate groups
 * with their own preferred position. A group looks for one position that serves many phrases and
 * falls back to shorter runs. No state is kept between calls, and the anchors come back in phrase
 * order.
 */
#include "rendering/caption_placement.h"

#include "rendering/caption_layout.h"

#include <algorithm>
#include <cmath>

namespace dedava::CaptionBurner {

namespace {

using Obstacle = ReframePlan::CaptionObstacle;
using Faces = std::vector<FrameRect>;

// Together with kLowestAnchor this limits the block to 0.72 of the picture's height; a taller
// block has no safe band.
constexpr double kTopClearance = 0.08;   // least space above the caption block
constexpr double kLowestAnchor = 0.8;    // lowest bottom edge of the block
// Candidates are built to touch a grown face exactly, so rounding can leave a tiny overlap where
// the true one is zero.
constexpr double kClearOverlap = 1e-6;   // a searched candidate counts as clear below this
constexpr double kSearchStep = 0.01;

// The caption geometry shared by every call within one group.
struct Geometry {
  // Fractions of the picture, not pixels. The struct is filled by position, so the order of the
  // three fields matters.
  double height = 0;   // h
  double margin = 0;   // m
  double padding = 0;  // p

  // Must hold before clamped() is called, since std::clamp needs a lower bound that is not above
  // the upper one. A height of 0.1 gives the band 0.18 to 0.8.
  bool hasSafeBand() const { return height > 0 && !(height + kTopClearance > kLowestAnchor); }
  double clamped(double anchor) const { return std::clamp(anchor, height + kTopClearance, kLowestAnchor); }

  // The summed area of the grown faces under the caption block at `anchor`.
  double overlap(double anchor, const Faces& faces) const {
    const double left = margin, right = margin + std::max(1 - 2 * margin, 0.0);
    const double top = anchor - height, bottom = anchor;
    double total = 0;
    for (const auto& face : faces) {
      // Faces that overlap each other are counted once each, so the sum can exceed the block's own
      // area. It serves to compare anchors and to test for zero.
      const double width = std::min(right, face.maxX() + padding) - std::max(left, face.minX() - padding);
      const double tall = std::min(bottom, face.maxY() + padding) - std::max(top, face.minY() - padding);
      if (width > 0 && tall > 0) total += width * tall;
    }
    return total;
  }

  std::optional<double> clear(double preferred, std::optional<double> keeping, const Faces& faces) const {
    return clearAnchor(preferred, keeping, height, margin, padding, faces);
  }
  double least(double preferred, const Faces& faces) const {
    return leastCoveredAnchor(preferred, height, margin, padding, faces);
  }
};

// The first of equally near candidates wins.
std::optional<double> nearest(const std::vector<double>& candidates, double preferred) {
  std::optional<double> best;
  for (double candidate : candidates) {
    if (!best || std::abs(candidate - preferred) < std::abs(*best - preferred)) best = candidate;
  }
  return best;
}

Faces boundsOf(const std::vector<Obstacle>& obstacles, bool withPictures = true) {
  Faces faces;
  for (const auto& obstacle : obstacles) {
    if (withPictures || !obstacle.picture) faces.push_back(obstacle.bounds);
  }
  return faces;
}

// The faces to keep clear of: picture regions are given up when nothing
// clear of them remains.
Faces facesToAvoid(const std::vector<Obstacle>& obstacles, double preferred, const Geometry& g) {
  Faces faces = boundsOf(obstacles);
  const bool hasPicture = std::any_of(obstacles.begin(), obstacles.end(), [](const Obstacle& o) { return o.picture; });
  // Dropping the pictures may still leave no clear anchor; the callers handle that case
  // themselves.
  if (hasPicture && !g.clear(preferred, std::nullopt, faces)) return boundsOf(obstacles, false);
  return faces;
}

// Groups are opened at a clear (or least covered) anchor and kept while the
// anchor stays clear of every face the group has seen.
std::vector<double> greedyAnchors(const std::vector<Faces>& faces, double preferred, const Geometry& g) {
  std::vector<double> result;
  std::optional<double> previous;
  for (std::size_t j = 0; j < faces.size();) {
    // Passing `previous` matters mostly after a least covered group, because a group at a clear
    // anchor ends when the next faces touch it. Without a safe band clear() finds nothing and
    // least() returns `preferred`, so each phrase forms its own group there.
    const double anchor = g.clear(preferred, previous, faces[j]).value_or(g.least(preferred, faces[j]));
    Faces seen = faces[j];
    std::size_t k = j + 1;
    for (; k < faces.size(); ++k) {
      Faces joined = seen;
      joined.insert(joined.end(), faces[k].begin(), faces[k].end());
      // Tested against the faces of the whole group, so one anchor holds for all its phrases. The
      // exact comparison works because clearAnchor returns the kept value itself when nothing
      // touches it.
      const auto kept = g.clear(preferred, anchor, joined);
      if (!kept || *kept != anchor) break;
      seen = std::move(joined);
    }
    result.insert(result.end(), k - j, anchor);
    previous = anchor;
    j = k;
  }
  return result;
}

// Places phrases that share one preferred anchor. If few must move, the others stay put and the
// movers are handled run by run; otherwise one anchor for the whole group is tried before the
// greedy split.
std::vector<double> placeGroup(const std::vector<std::vector<Obstacle>>& seen, double preferred,
                               const std::vector<Obstacle>& everything, const Geometry& g) {
  const std::size_t n = seen.size();
  std::vector<Faces> faces;
  std::vector<bool> moves;
  for (const auto& obstacles : seen) {
    faces.push_back(facesToAvoid(obstacles, preferred, g));
    const auto clear = g.clear(preferred, std::nullopt, faces.back());
    // A phrase without any clear anchor counts as a mover too.
    moves.push_back(!clear || *clear != preferred);
  }
  const auto movers = static_cast<std::size_t>(std::count(moves.begin(), moves.end(), true));
  // Fewer than a quarter must move. With 9 phrases, 2 movers take this path (8 < 9); with 8
  // phrases they do not (8 < 8).
  if (4 * movers < n) {
    std::vector<double> result(n, preferred);
    for (std::size_t start = 0; start < n;) {
      if (!moves[start]) {
        ++start;
        continue;
      }
      std::size_t end = start;
      while (end < n && moves[end]) ++end;
      std::vector<Faces> run(faces.begin() + start, faces.begin() + end);
      // Neighbouring movers share one anchor if it clears all their faces, so the caption does not
      // jump inside the run.
      Faces all;
      for (const auto& f : run) all.insert(all.end(), f.begin(), f.end());
      if (const auto common = g.clear(preferred, std::nullopt, all)) {
        std::fill(result.begin() + start, result.begin() + end, *common);
      } else {
        const auto placed = greedyAnchors(run, preferred, g);
        std::copy(placed.begin(), placed.end(), result.begin() + start);
      }
      start = end;
    }
    return result;
  }
  const Faces common = facesToAvoid(everything, preferred, g);
  if (const auto shared = g.clear(preferred, std::nullopt, common)) {
    // The shared anchor may have been found with the picture regions given up, while a phrase that
    // had room still avoids its own. It is therefore checked against each phrase's list before it
    // is used.
    const bool accepted = std::all_of(faces.begin(), faces.end(), [&](const Faces& f) {
      const auto kept = g.clear(preferred, *shared, f);
      return kept && *kept == *shared;
    });
    if (accepted) return std::vector<double>(n, *shared);
  }
  return greedyAnchors(faces, preferred, g);
}

Geometry geometryFor(const CaptionStyle& style, const std::vector<CaptionPhrase>& phrases,
                     const FFmpegTool::PictureSize& renderSize) {
  const double scale = captionScale(renderSize);
  const double width = std::max(renderSize.width, 1.0), height = std::max(renderSize.height, 1.0);
  Geometry g;
  g.margin = std::max(style.horizontalMargin * scale, 12.0) / width;
  // Sizes are scaled to pixels, held to at least 12, then turned into fractions. At scale 1 a font
  // size of 64 gives 16 pixels of padding, and 40 gives 12 instead of 10.
  g.padding = std::max(scale * style.fontSize * 0.25, 12.0) / height;
  // The tallest phrase sets the height for all, so an anchor found clear for one phrase can be
  // compared with and reused for another.
  for (const auto& phrase : phrases) g.height = std::max(g.height, captionLayout(phrase, style, renderSize).height);
  g.height /= height;
  return g;
}

// The obstacles one phrase sees: those of its framing segment around the
// time it is shown, else the nearest one within a second of its start.
std::vector<Obstacle> phraseObstacles(const CaptionPhrase& phrase, const std::vector<Obstacle>& obstacles,
                                      const std::vector<double>& breaks, double preferred, const Geometry& g) {
  const double mid = (phrase.displayStart + phrase.displayEnd) / 2;
  double segmentStart = -INFINITY, segmentEnd = INFINITY;
  // Relies on ascending breaks, as it stops at the first cut after the middle. A cut exactly at
  // the middle starts the phrase's segment.
  for (double cut : breaks) {
    if (cut <= mid) segmentStart = cut;
    if (cut > mid) {
      segmentEnd = cut;
      break;
    }
  }
  // For a phrase shown from 2.0 to 3.0 with a cut at 1.8 the window is 1.8 to 3.5: the half second
  // before the phrase is cut short by the segment.
  const double from = std::max(segmentStart, phrase.displayStart - 0.5), until = phrase.displayEnd + 0.5;
  std::vector<Obstacle> list;
  for (const auto& o : obstacles) {
    if (o.time >= segmentStart && o.time < segmentEnd && o.time >= from && o.time <= until) list.push_back(o);
  }
  if (list.empty() && !obstacles.empty()) {
    const Obstacle* closest = nullptr;
    // The fallback searches all obstacles, whatever their segment, and measures from the phrase's
    // appearance, not its middle.
    for (const auto& o : obstacles) {
      if (!closest || std::abs(o.time - phrase.displayStart) < std::abs(closest->time - phrase.displayStart)) {
        closest = &o;
      }
    }
    if (std::abs(closest->time - phrase.displayStart) <= 1) list.push_back(*closest);
  }
  if (list.empty()) return list;
  std::vector<Obstacle> during;
  for (const auto& o : list) {
    if (o.time >= phrase.displayStart && o.time <= phrase.displayEnd) during.push_back(o);
  }
  // What is on screen while the phrase shows wins over what surrounds it
  // when only the former leaves room.
  if (!during.empty() && !g.clear(preferred, std::nullopt, boundsOf(list)) &&
      g.clear(preferred, std::nullopt, boundsOf(during))) {
    return during;
  }
  return list;
}

}  // namespace

std::optional<double> clearAnchor(double preferred, std::optional<double> keeping, double captionHeight,
                                  double horizontalMargin, double facePadding, const Faces& faceBounds) {
  const Geometry g{captionHeight, horizontalMargin, facePadding};
  if (!g.hasSafeBand()) return std::nullopt;
  // An untouched `keeping` wins even when `preferred` is untouched too, which holds captions
  // still. Both are returned as given, without clamping to the band.
  if (keeping && g.overlap(*keeping, faceBounds) == 0) return keeping;
  if (g.overlap(preferred, faceBounds) == 0) return preferred;
  // Example: height 0.1, padding 0.02, `preferred` 0.8 and a face from 0.6 to 0.75 in the
  // caption's way. The block at 0.8 is covered; resting on the grown face gives 0.58, going below
  // it gives 0.87, clamped to the covered 0.8. Of the clear 0.18 and 0.58 the nearer 0.58 is
  // taken.
  std::vector<double> candidates{preferred, captionHeight + kTopClearance, kLowestAnchor};
  for (const auto& face : faceBounds) {
    candidates.push_back(face.minY() - facePadding);
    candidates.push_back(face.maxY() + facePadding + captionHeight);
  }
  std::vector<double> clear;
  for (double candidate : candidates) {
    // Clamping can push a candidate back onto a face, so the overlap is measured afterwards.
    const double anchor = g.clamped(candidate);
    if (g.overlap(anchor, faceBounds) < kClearOverlap) clear.push_back(anchor);
  }
  return nearest(clear, preferred);
}

double leastCoveredAnchor(double preferred, double captionHeight, double horizontalMargin, double facePadding,
                          const Faces& faceBounds) {
  const Geometry g{captionHeight, horizontalMargin, facePadding};
  if (!g.hasSafeBand()) return preferred;
  std::vector<double> candidates{preferred};
  for (int i = 0;; ++i) {
    // Multiplying the index keeps rounding errors from adding up along the search.
    const double anchor = captionHeight + kTopClearance + i * kSearchStep;
    if (anchor > kLowestAnchor) break;
    candidates.push_back(anchor);
  }
  std::vector<double> overlaps;
  for (double candidate : candidates) overlaps.push_back(g.overlap(candidate, faceBounds));
  const double least = *std::min_element(overlaps.begin(), overlaps.end());
  std::vector<double> acceptable;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The slack trades a little coverage for staying near `preferred`: with a least overlap of
    // 0.01, anchors up to 0.017 qualify. The least covering anchor itself passes, also when its
    // overlap is 0.
    if (overlaps[i] <= least * 1.5 + 0.002) acceptable.push_back(candidates[i]);
  }
  return nearest(acceptable, preferred).value_or(preferred);
}

std::vector<double> anchors(const std::vector<std::vector<Obstacle>>& seen, double preferred,
                            const std::vector<Obstacle>& everything, double captionHeight, double margin,
                            double padding) {
  return placeGroup(seen, preferred, everything, Geometry{captionHeight, margin, padding});
}

std::vector<double> faceAvoidingAnchors(const CaptionStyle& style, const std::vector<CaptionPhrase::Word>& words,
                                        const FFmpegTool::PictureSize& renderSize,
                                        const std::vector<Obstacle>& obstacles, const std::vector<double>& breaks,
                                        const std::vector<ReframePlan::Join>& joins) {
  // Anchors belong to phrases by index, so whoever uses them must group the same words with the
  // same cap and breaks.
  const auto phrases = CaptionPhraseGrouper::group(words, style.maxWordsPerPhrase, breaks);
  if (phrases.empty()) return {};
  if (obstacles.empty() && joins.empty()) return std::vector<double>(phrases.size(), style.verticalAnchor);
  const Geometry g = geometryFor(style, phrases, renderSize);

  std::vector<std::vector<Obstacle>> seen;
  std::vector<std::optional<double>> seams;
  for (const auto& phrase : phrases) {
    seen.push_back(phraseObstacles(phrase, obstacles, breaks, style.verticalAnchor, g));
    const auto join = std::find_if(joins.begin(), joins.end(), [&](const ReframePlan::Join& j) {
      // The end is exclusive: a phrase that appears just as a join ends is not on its seam.
      return j.start <= phrase.displayStart && phrase.displayStart < j.end;
    });
    seams.push_back(join == joins.end() ? std::nullopt : std::optional<double>(join->y));
  }
  const bool anyOnSeam = std::any_of(seams.begin(), seams.end(), [](const auto& s) { return s.has_value(); });
  std::vector<double> result(phrases.size(), style.verticalAnchor);
  for (const bool onSeam : {false, true}) {
    std::vector<std::size_t> members;
    std::optional<double> highestSeam;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
      if (seams[i].has_value() != onSeam) continue;
      members.push_back(i);
      // With y pointing down, the smallest value is the topmost seam; it serves all phrases of the
      // seam group.
      if (seams[i]) highestSeam = std::min(highestSeam.value_or(*seams[i]), *seams[i]);
    }
    if (members.empty()) continue;
    // Centres the block on the seam: a seam at 0.5 and a height of 0.1 give the anchor 0.55, so
    // the block spans 0.45 to 0.55.
    const double preferred = onSeam ? *highestSeam + g.height / 2 : style.verticalAnchor;
    std::vector<std::vector<Obstacle>> groupSeen;
    // When some phrase sits on a seam, each group's common list holds just what its own members
    // see, so obstacles seen only by the other group cannot move it.
    std::vector<Obstacle> everything = anyOnSeam ? std::vector<Obstacle>{} : obstacles;
    for (std::size_t i : members) {
      groupSeen.push_back(seen[i]);
      if (anyOnSeam) everything.insert(everything.end(), seen[i].begin(), seen[i].end());
    }
    const auto placed = placeGroup(groupSeen, preferred, everything, g);
    for (std::size_t k = 0; k < members.size(); ++k) result[members[k]] = placed[k];
  }
  return result;
}

ReframedCaptions reframeCaptions(const ReframePlan& plan, const CaptionStyle& style,
                                 const std::vector<CaptionPhrase::Word>& words,
                                 const std::optional<std::vector<double>>& breaks) {
  double total = 0, split = 0;
  for (const auto& shot : plan.shots) {
    total += shot.end - shot.start;
    if (shot.kind == ReframePlan::Kind::split) split += shot.end - shot.start;
  }
  ReframedCaptions result{style, std::nullopt};
  // Split bands are half as tall: fewer, smaller words fit them.
  if (total > 0 && 2 * split > total) {
    // A cap of 5 becomes 3, 2 stays 2, and 0 becomes 1.
    result.style.maxWordsPerPhrase = std::min(std::max(style.maxWordsPerPhrase, 1), 3);
    result.style.fontSize = std::min(style.fontSize, 56.0);
  }
  // The anchors are computed with the capped style, so they match only phrases grouped with the
  // returned style, not with the one passed in.
  result.anchors = faceAvoidingAnchors(result.style, words, {plan.outputSize.width, plan.outputSize.height},
                                       plan.captionObstacles, breaks.value_or(plan.captionCuts()), plan.joins());
  return result;
}

}  // namespace dedava::CaptionBurner
