#include "speechkit/replayed_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace dedava::replayed_sound {

namespace {

// A copy is this many consecutive frames long at least (0.2 s): long enough
// that speech of one voice never repeats itself this closely by chance.
constexpr std::size_t copyFrames = 20;
// Candidate copies are found by the mean of their first few compared values
// over copyFrames, on grids of this step (in spreads), two grids half a step
// apart, so that two copies a few hundredths apart rarely fall in different
// cells of both.
constexpr std::size_t hashedValues = 6;
constexpr double gridStep = 0.6;
// Of the earlier stretches in a cell, only the latest this many are
// compared: a cell holding more is steady sound (a hum), and a stretch
// replayed many times links to its copies through the latest of them.
constexpr std::size_t comparedPerCell = 32;
// Speech changes within a few frames: a copy matches at its own offset and
// at least this many times worse shifted by shiftFrames (50 ms) either way.
// Steady sound (a hum, a held tone) matches itself at any shift, and is not
// taken for a copy.
constexpr double sharpness = 4;
constexpr std::size_t shiftFrames = 5;
// A copy found is followed frame by frame beyond its first 0.2 s while the
// next followFrames sounding frames of both copies stay within the nearness
// on average, across pauses of both copies of up to mostQuietFrames.
constexpr std::size_t followFrames = 5;
constexpr std::size_t mostQuietFrames = 30;

class Joins {
 public:
  explicit Joins(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
  std::size_t root(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = root(a), b = root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

std::vector<int> replayedStretches(std::span<const float> rows, std::size_t dimensions, std::size_t compared,
                                   std::span<const std::size_t> frames, double nearness) {
  const std::size_t n = frames.size();
  std::vector<int> stretch(n, -1);
  if (n < 2 * copyFrames || compared == 0 || rows.size() < n * dimensions) return stretch;
  // The compared values in units of their spread over all rows.
  std::vector<double> mean(compared, 0.0), spread(compared, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t d = 0; d < compared; ++d) mean[d] += rows[r * dimensions + d];
  }
  for (double& m : mean) m /= static_cast<double>(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t d = 0; d < compared; ++d) {
      const double x = rows[r * dimensions + d] - mean[d];
      spread[d] += x * x;
    }
  }
  std::vector<float> z(n * compared);
  for (std::size_t d = 0; d < compared; ++d) {
    const double scale = 1 / std::sqrt(std::max(spread[d] / static_cast<double>(n), 1e-12));
    for (std::size_t r = 0; r < n; ++r) {
      z[r * compared + d] = static_cast<float>((rows[r * dimensions + d] - mean[d]) * scale);
    }
  }
  const std::size_t hashed = std::min(hashedValues, compared);
  // Prefix sums of the hashed values, for the means over copyFrames rows.
  std::vector<double> prefix((n + 1) * hashed, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t d = 0; d < hashed; ++d)
      prefix[(r + 1) * hashed + d] = prefix[r * hashed + d] + z[r * compared + d];
  }
  auto isWhole = [&](std::size_t r) {
    return r + copyFrames <= n && frames[r + copyFrames - 1] - frames[r] == copyFrames - 1;
  };
  auto cellOf = [&](std::size_t r, int grid) {
    std::uint64_t key = static_cast<std::uint64_t>(grid);
    for (std::size_t d = 0; d < hashed; ++d) {
      const double meanValue = (prefix[(r + copyFrames) * hashed + d] - prefix[r * hashed + d]) / copyFrames;
      const auto cell = static_cast<std::int64_t>(std::floor(meanValue / gridStep + 0.5 * grid));
      key = key * 1000003u + static_cast<std::uint64_t>(cell + (1 << 20));
    }
    return key;
  };
  auto distance = [&](std::size_t a, std::size_t b) {
    double sum = 0;
    for (std::size_t t = 0; t < copyFrames; ++t) {
      const float* x = z.data() + (a + t) * compared;
      const float* y = z.data() + (b + t) * compared;
      for (std::size_t d = 0; d < compared; ++d) sum += (x[d] - y[d]) * (x[d] - y[d]);
    }
    return sum / static_cast<double>(copyFrames * compared);
  };
  auto rowDistance = [&](std::size_t a, std::size_t b) {
    double sum = 0;
    const float* x = z.data() + a * compared;
    const float* y = z.data() + b * compared;
    for (std::size_t d = 0; d < compared; ++d) sum += (x[d] - y[d]) * (x[d] - y[d]);
    return sum / static_cast<double>(compared);
  };
  const std::size_t frameCount = frames.back() + 1;
  std::vector<std::ptrdiff_t> rowOfFrame(frameCount, -1);
  for (std::size_t r = 0; r < n; ++r) rowOfFrame[frames[r]] = static_cast<std::ptrdiff_t>(r);
  Joins joins(n);
  std::vector<bool> isCopy(n, false);
  // Per row, the frame offsets it is already known to repeat at.
  std::vector<std::vector<std::size_t>> knownOffsets(n);
  auto link = [&](std::size_t later, std::size_t earlier, std::size_t offset) {
    joins.join(later, earlier);
    isCopy[later] = isCopy[earlier] = true;
    knownOffsets[later].push_back(offset);
  };
  // Follows a copy at `offset` frames from its row `later` (and the row
  // offset frames before it) one frame at a time, forwards or backwards,
  // while the two sound or pause together and the next followFrames
  // sounding frames of each (up to a pause) stay near on average.
  auto follow = [&](std::size_t later, std::size_t offset, int step) {
    const auto limit = static_cast<std::ptrdiff_t>(frameCount);
    auto previous = static_cast<std::ptrdiff_t>(later);
    auto previousEarlier = rowOfFrame[frames[later] - offset];
    auto frame = static_cast<std::ptrdiff_t>(frames[later]);
    std::vector<std::pair<std::size_t, std::size_t>> ahead;
    while (true) {
      ahead.clear();
      std::ptrdiff_t next = frame, at = frame;
      std::size_t quiet = 0;
      while (ahead.size() < followFrames) {
        at += step;
        if (at < static_cast<std::ptrdiff_t>(offset) || at >= limit) break;
        const auto a = rowOfFrame[static_cast<std::size_t>(at)];
        const auto b = rowOfFrame[static_cast<std::size_t>(at) - offset];
        if (a < 0 && b < 0 && !ahead.empty()) break;
        if (a < 0 && b < 0 && ++quiet <= mostQuietFrames) continue;
        if (a < 0 || b < 0) break;
        quiet = 0;
        if (ahead.empty()) next = at;
        ahead.emplace_back(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
      }
      if (ahead.empty()) break;
      double sum = 0;
      for (auto [a, b] : ahead) sum += rowDistance(a, b);
      if (!(sum / static_cast<double>(ahead.size()) < nearness)) break;
      const auto [a, b] = ahead.front();
      link(a, b, offset);
      joins.join(a, static_cast<std::size_t>(previous));
      joins.join(b, static_cast<std::size_t>(previousEarlier));
      previous = static_cast<std::ptrdiff_t>(a), previousEarlier = static_cast<std::ptrdiff_t>(b);
      frame = next;
    }
  };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;
  for (std::size_t r = 0; r < n; ++r) {
    if (!isWhole(r)) continue;
    for (int grid = 0; grid < 2; ++grid) {
      auto& cell = cells[cellOf(r, grid)];
      const std::size_t first = cell.size() > comparedPerCell ? cell.size() - comparedPerCell : 0;
      for (std::size_t c = cell.size(); c-- > first;) {
        const std::size_t earlier = cell[c];
        if (earlier + copyFrames > r) continue;  // overlapping: one stretch, not two
        const std::size_t offset = frames[r] - frames[earlier];
        const auto& known = knownOffsets[r];
        if (std::find(known.begin(), known.end(), offset) != known.end()) continue;
        const double near = distance(r, earlier);
        if (!(near < nearness)) continue;
        const double shiftedBack =
            earlier >= shiftFrames ? distance(r, earlier - shiftFrames) : std::numeric_limits<double>::infinity();
        const double shiftedOn = distance(r, earlier + shiftFrames);
        if (!(std::min(shiftedBack, shiftedOn) > sharpness * near)) continue;
        for (std::size_t t = 0; t < copyFrames; ++t) {
          link(r + t, earlier + t, offset);
          if (t + 1 < copyFrames) joins.join(r + t, r + t + 1), joins.join(earlier + t, earlier + t + 1);
        }
        follow(r, offset, -1);
        follow(r + copyFrames - 1, offset, 1);
      }
      cell.push_back(r);
    }
  }
  std::vector<int> numberOfRoot(n, -1);
  int next = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!isCopy[r]) continue;
    int& number = numberOfRoot[joins.root(r)];
    if (number < 0) number = next++;
    stretch[r] = number;
  }
  return stretch;
}

std::vector<int> alternatingHalves(std::span<const int> voice, std::span<const int> replayed) {
  std::vector<int> half(voice.size(), 0);
  std::vector<int> stretchesOfVoice;
  std::unordered_map<std::int64_t, int> halfOfStretch;  // replayed stretches from 0, runs below 0
  std::int64_t run = 0;
  int previous = -1;
  for (std::size_t r = 0; r < voice.size(); ++r) {
    const int label = voice[r];
    if (label < 0) continue;
    if (label != previous) ++run;
    previous = label;
    const std::int64_t key = r < replayed.size() && replayed[r] >= 0 ? replayed[r] : -run;
    auto [found, isNew] = halfOfStretch.try_emplace(key, 0);
    if (isNew) {
      if (stretchesOfVoice.size() <= static_cast<std::size_t>(label)) stretchesOfVoice.resize(label + 1, 0);
      found->second = ++stretchesOfVoice[static_cast<std::size_t>(label)] % 2;
    }
    half[r] = found->second;
  }
  return half;
}

}  // namespace dedava::replayed_sound
