/*
 * Turns a file's picture samples into one sorted list of exact times and lets cursors step along
 * it. Reading scales the shown samples by the first track's time base; cursors share the constant
 * list, so one can outlive the index that made it.
 */
#include "preview/video_sample_index.h"

#include "preview/media_facts.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza::preview {

namespace {

class IndexCursor final : public SampleCursor {
 public:
  IndexCursor(std::shared_ptr<const std::vector<MediaTime>> times, std::size_t at)
      : times_(std::move(times)), at_(at) {}
  MediaTime presentationTime() const override { return (*times_)[at_]; }
  std::int64_t stepInPresentationOrder(std::int64_t count) override {
    auto last = static_cast<std::int64_t>(times_->size()) - 1;
    auto from = static_cast<std::int64_t>(at_);
    // Testing a forward count against the remaining distance first keeps `from + count` from
    // overflowing. With 10 samples at index 7, a count of 5 stops at 9 and answers 2.
    std::int64_t to = std::clamp(count > 0 && count > last - from ? last : from + count, std::int64_t{0}, last);
    at_ = static_cast<std::size_t>(to);
    return to - from;
  }

 private:
  std::shared_ptr<const std::vector<MediaTime>> times_;
  std::size_t at_;
};

}  // namespace

VideoSampleIndex::VideoSampleIndex(std::vector<MediaTime> times) {
  // `std::unique` drops only neighbouring repeats, so the sort has to come first.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  times_ = std::make_shared<const std::vector<MediaTime>>(std::move(times));
}

std::shared_ptr<const VideoSampleIndex> VideoSampleIndex::read(const std::filesystem::path& file) {
  MediaFacts facts = readMediaFacts(file);
  if (facts.videoTracks.empty()) return nullptr;
  const MediaFacts::VideoTrack& track = facts.videoTracks.front();
  VideoFrameReader reader(file);
  std::vector<MediaTime> times;
  double tick = static_cast<double>(track.timeBaseNumerator) / track.timeBaseDenominator;
  for (const auto& sample : reader.sampleTimes()) {
    if (!sample.shown) continue;
    // Rounding recovers the whole tick: 0.0333667 in a 1/30000 base becomes 1001, kept as
    // 1001/30000.
    auto stamp = static_cast<std::int64_t>(std::llround(sample.time / tick));
    times.push_back(MediaTime{stamp * track.timeBaseNumerator, track.timeBaseDenominator});
  }
  return std::make_shared<const VideoSampleIndex>(std::move(times));
}

std::unique_ptr<SampleCursor> VideoSampleIndex::makeSampleCursor(MediaTime time) const {
  if (times_->empty()) return nullptr;
  auto after = std::upper_bound(times_->begin(), times_->end(), time);
  // The last sample at or before `time`; an earlier time gets the first sample.
  std::size_t at = after == times_->begin() ? 0 : static_cast<std::size_t>(after - times_->begin() - 1);
  return std::make_unique<IndexCursor>(times_, at);
}

}  // namespace dedava::dezuza::preview
