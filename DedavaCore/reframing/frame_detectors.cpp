/*
 * Finds faces, upper bodies and whole bodies on a resized grey copy of a frame and returns them as
 * shares of the picture, so callers need not know the working size. detect runs the passes for one
 * sample: faces, a stop check, people, then text if asked. faces and withCamFaces look again
 * inside a crop, through the same faceBoxes. The cascades and the store of searched pictures are
 * shared by the whole process, each behind its own lock. endWorkerThreads belongs after the last
 * detection, since it also turns OpenCV's parallel loops off.
 */
#include "reframing/frame_detectors.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/digest.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/reframe_planner.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace dedava::ReframeAnalyzer {

namespace {

constexpr const char* cascadeFolder = "/usr/share/opencv4/haarcascades/";

// A Haar cascade loaded once per process; the outcome, loaded or not, is kept.
// Detection is serialised because a cascade is not safe to share between
// threads while it runs.
class Cascade {
 public:
  // A load that answers false and one that throws end in the same failure text. Nothing leaves the
  // constructor for them, so the static instance counts as built and the file is not tried again
  // on the next call.
  explicit Cascade(const std::string& file) {
    try {
      loaded_ = classifier_.load(cascadeFolder + file);
    } catch (const cv::Exception&) {
      loaded_ = false;
    }
    if (!loaded_) {
      failure_ = "Couldn't load the detector " + file + " from " + cascadeFolder +
                 "; install Debian's opencv-data package.";
    }
  }

  // A failed load is reported here, on each call, as a DetectorError. minimumSide is in pixels of
  // the picture passed in, not of the original frame.
  std::vector<cv::Rect> detect(const cv::Mat& grey, int minimumSide) {
    if (!loaded_) throw DetectorError(failure_);
    std::vector<cv::Rect> found;
    std::lock_guard lock(mutex_);
    // The search window grows by 10 % a step, and a hit needs five neighbouring hits to count.
    // More neighbours means fewer false faces but more missed ones.
    classifier_.detectMultiScale(grey, found, 1.1, 5, 0, cv::Size(minimumSide, minimumSide));
    return found;
  }

 private:
  cv::CascadeClassifier classifier_;
  bool loaded_ = false;
  std::string failure_;
  std::mutex mutex_;
};

// Built on the first call; the language makes other threads that arrive meanwhile wait until the
// load is over.
Cascade& frontalFaces() {
  static Cascade cascade("haarcascade_frontalface_default.xml");
  return cascade;
}

Cascade& upperBodies() {
  static Cascade cascade("haarcascade_upperbody.xml");
  return cascade;
}

// The faces of the grey pictures searched lately, by their digest. The
// cascade's answer depends on the picture's pixels alone, and the same
// picture comes back: the speaker finder searches every frame of a shot whose
// sampled frames the analysis searched before it, and a still picture or a
// slow recording repeats its frames. The oldest go first.
class SearchedPictures {
 public:
  // The key covers the size as well as the pixels: a 2 by 8 and a 4 by 4 picture can hold the same
  // 16 bytes, yet their boxes differ.
  static Sha256Digest digest(const cv::Mat& grey) {
    Sha256 hash;
    const int size[2] = {grey.cols, grey.rows};
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(size), sizeof size));
    for (int row = 0; row < grey.rows; ++row) {
      // Row by row, because a matrix may have padding after each row, whose bytes must not reach
      // the key.
      hash.update(std::span(grey.ptr<std::uint8_t>(row), std::size_t(grey.cols)));
    }
    return hash.finish();
  }

  // Nothing means the picture is not in the store; an empty list means it was searched and showed
  // no face. The list is copied under the lock, as another thread may drop the entry right after.
  std::optional<std::vector<FrameRect>> find(const Sha256Digest& key) {
    std::lock_guard lock(mutex_);
    auto found = faces_.find(key);
    if (found == faces_.end()) return std::nullopt;
    return found->second;
  }

  void keep(const Sha256Digest& key, const std::vector<FrameRect>& faces) {
    std::lock_guard lock(mutex_);
    // Two threads can miss the same picture and both search it. The second one stops here, so
    // order_ holds a key once and its length matches the map's.
    if (!faces_.emplace(key, faces).second) return;
    order_.push_back(key);
    // The 8193rd picture pushes out the first. Map and queue must lose the same key together.
    if (order_.size() > capacity) {
      faces_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  // A few minutes of frames at 25 a second; an entry is a few dozen bytes.
  static constexpr std::size_t capacity = 8192;
  std::mutex mutex_;
  std::map<Sha256Digest, std::vector<FrameRect>> faces_;
  // Keys in the order they were stored. A hit in find does not move its key, so age counts and not
  // use.
  std::deque<Sha256Digest> order_;
};

SearchedPictures& searchedFaces() {
  static SearchedPictures pictures;
  return pictures;
}

// A view without a copy: it must not outlive the frame, and nothing may write through it, since
// the cast drops const only because the matrix wants a plain pointer. Rows are taken as packed,
// four bytes a pixel.
cv::Mat bgraView(const VideoFrame& frame) {
  return cv::Mat(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
}

// A grey copy whose longer side is at most `longest` and at least `shortest`
// pixels, with the factor that maps it back to the frame.
struct Working {
  cv::Mat image;
  double scale = 1;  // working pixels per frame pixel
};

// With limits 960 and 320, a 1920 by 1080 frame gets scale 0.5 and becomes 960 by 540; a 200 by
// 100 one gets 1.6 and becomes 320 by 160. A longer side between the limits keeps its size.
Working greyWorking(const VideoFrame& frame, double longest, double shortest) {
  cv::Mat grey;
  cv::cvtColor(bgraView(frame), grey, cv::COLOR_BGRA2GRAY);
  double side = std::max(frame.width, frame.height);
  double scale = side > longest ? longest / side : side < shortest ? shortest / side : 1.0;
  Working working{grey, 1.0};
  if (scale != 1.0) {
    // Area averaging keeps fine detail from turning into false edges when shrinking; enlarging
    // needs interpolation instead.
    cv::resize(grey, working.image, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    working.scale = scale;
  }
  return working;
}

// Dividing by the working picture's own size gives shares that hold for the frame too: x 240 of
// 960 is 0.25 in both. Boxes that reach over the border are cut to it, and those with nothing left
// are dropped.
std::vector<FrameRect> normalised(const std::vector<cv::Rect>& boxes, const cv::Mat& image) {
  std::vector<FrameRect> out;
  for (const cv::Rect& box : boxes) {
    FrameRect rect(double(box.x) / image.cols, double(box.y) / image.rows, double(box.width) / image.cols,
                   double(box.height) / image.rows);
    FrameRect inside = rect.intersection(FrameRect::unit());
    if (!inside.isEmpty()) out.push_back(inside);
  }
  return out;
}

}  // namespace

bool endWorkerThreads() {
  // OpenCV's task arena holds the scheduler while it is set up: with the
  // arena gone the scheduler can let its workers go, and finalizing waits
  // until they have.
  cv::setNumThreads(0);
  oneapi::tbb::task_scheduler_handle scheduler{oneapi::tbb::attach{}};
  // With nothrow, workers that are still busy give false here instead of an exception, so the
  // program's end can go on.
  const bool ended = oneapi::tbb::finalize(scheduler, std::nothrow);
  if (!ended) CoreLog::error("The picture detectors' worker threads were still busy as the program ended.");
  return ended;
}

void leaveADetectorInItsLoop(std::string name, std::function<bool()> released) {
  // Shared, because the loop may still run and write to it after this function has returned.
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto work = [entered, released = std::move(released)](std::stop_token) {
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range&) {
      entered->store(true);
      while (!released || !released()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    return 0;
  };
  // Its caller has stopped already: it is left behind at once, whatever its limit.
  std::stop_source caller;
  caller.request_stop();
  try {
    answered<int>(60, std::move(work), caller.get_token(), std::move(name));
  } catch (const CancelledError&) {
  }
  // The wait is bounded, so a loop that never starts cannot hang the caller.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!entered->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// From 0 to 2 s this gives 0.1, 0.6, 1.1, 1.6 and 1.9. A stretch shorter than about 0.45 s gives
// its middle alone, so the list is never empty.
std::vector<double> sampleTimes(double start, double end) {
  double first = start + 0.1, last = end - 0.1;
  if (!(last - first >= 0.25)) return {(start + end) * 0.5};
  std::vector<double> times = {first};
  // Stopping 0.25 s early keeps the last two samples from nearly coinciding: from 0 to 1.3 s the
  // times are 0.1, 0.6 and 1.2, without 1.1.
  for (double t = first + 0.5; t < last - 0.25; t += 0.5) times.push_back(t);
  times.push_back(last);
  return times;
}

// The key is taken from the grey working picture, which is all the cascade sees. Since the stored
// boxes are shares, they fit any frame that shrinks to the same picture. A search that throws
// stores nothing.
std::vector<FrameRect> faceBoxes(const VideoFrame& frame) {
  if (frame.isEmpty()) return {};
  Working working = greyWorking(frame, 960, 320);
  const Sha256Digest key = SearchedPictures::digest(working.image);
  if (auto known = searchedFaces().find(key)) return *known;
  // Twenty working pixels are 40 pixels of a 1920-wide frame; smaller faces are not looked for.
  std::vector<FrameRect> found = normalised(frontalFaces().detect(working.image, 20), working.image);
  searchedFaces().keep(key, found);
  return found;
}

std::vector<FrameRect> upperBodyBoxes(const VideoFrame& frame) {
  if (frame.isEmpty()) return {};
  Working working = greyWorking(frame, 640, 320);
  // Spreads the contrast for dim pictures. It may write in place because the grey copy has its own
  // memory, apart from the frame's.
  cv::equalizeHist(working.image, working.image);
  return normalised(upperBodies().detect(working.image, 40), working.image);
}

std::vector<FrameRect> wholeBodyBoxes(const VideoFrame& frame) {
  if (frame.isEmpty()) return {};
  Working working = greyWorking(frame, 960, 256);
  static std::once_flag prepared;
  static std::unique_ptr<cv::HOGDescriptor> descriptor;
  // Run once for all threads; if the setup throws, the next caller tries again.
  std::call_once(prepared, [] {
    descriptor = std::make_unique<cv::HOGDescriptor>();
    descriptor->setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  });
  std::vector<cv::Rect> found;
  std::vector<double> weights;
  descriptor->detectMultiScale(working.image, found, weights, 0, cv::Size(8, 8), cv::Size(8, 8), 1.05, 2.0);
  std::vector<cv::Rect> confident;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Weak hits are dropped. The index check comes first, as the weights are a separate list.
    if (i < weights.size() && weights[i] >= 0.5) confident.push_back(found[i]);
  }
  return normalised(confident, working.image);
}

std::vector<FrameRect> mergedPeople(const std::vector<FrameRect>& wholeBodies, const std::vector<FrameRect>& upperBodies) {
  std::vector<FrameRect> people = wholeBodies;
  for (const FrameRect& upper : upperBodies) {
    // Compared with the whole bodies only, so two upper bodies that overlap each other both stay.
    bool covered = std::any_of(wholeBodies.begin(), wholeBodies.end(),
                               [&](const FrameRect& whole) { return ReframePlanner::overlap(whole, upper) > 0.6; });
    if (!covered) people.push_back(upper);
  }
  return people;
}

std::vector<TextLine> readLinesRetrying(const std::function<std::vector<TextLine>()>& attempt,
                                        const std::stop_token& stopToken) {
  for (int n = 1;; ++n) {
    try {
      return attempt();
    } catch (const CancelledError&) {
      // This clause must stand before the catch-all, which would treat a stop as a failure and try
      // again.
      throw CancelledError();
    } catch (...) {
      // The third failure leaves with its own type and text, and this is what ends the loop. A
      // failure after a stop is not retried either.
      if (n >= 3 || stopToken.stop_requested()) throw;
    }
    if (!cancellableSleep(std::chrono::milliseconds(400 * n), stopToken)) throw CancelledError();
  }
}

Sample detect(const VideoFrame& frame, double time, bool readText, const std::stop_token& stopToken) {
  Sample sample;
  sample.time = time;
  sample.faces = faceBoxes(frame);
  // The face and body searches take no token, so a stop is noticed only between them.
  if (stopToken.stop_requested()) throw CancelledError();
  sample.people = mergedPeople(wholeBodyBoxes(frame), upperBodyBoxes(frame));
  if (!readText) return sample;
  sample.text = readLines(frame, stopToken);
  // Tells a frame that was read and held no text from one that was not read.
  sample.readText = true;
  sample.screenLike = screenLikeness(frame, sample.text);
  return sample;
}

// The crop is what finds small faces: a 30-pixel face in a 1920-wide frame shrinks to 15, under
// the minimum of 20, but keeps its 30 in a 400-wide crop.
std::vector<FrameRect> faces(const FrameRect& rect, const VideoFrame& frame) {
  FrameRect grown = rect.insetBy(-0.1 * rect.width(), -0.1 * rect.height()).intersection(FrameRect::unit());
  if (grown.isNull() || frame.isEmpty()) return {};
  auto pixel = [](double value) { return static_cast<int>(std::lround(value)); };
  int x = pixel(grown.minX() * frame.width), y = pixel(grown.minY() * frame.height);
  int width = pixel(grown.width() * frame.width), height = pixel(grown.height() * frame.height);
  x = std::clamp(x, 0, frame.width);
  y = std::clamp(y, 0, frame.height);
  // Position and size are rounded apart and can pass the edge together: half of a 5-pixel width
  // gives x 3 and width 3, cut here to 2. Without this the copy would read beyond the row.
  width = std::min(width, frame.width - x);
  height = std::min(height, frame.height - y);
  if (width <= 0 || height <= 0) return {};
  VideoFrame crop;
  crop.width = width;
  crop.height = height;
  crop.bgra.resize(std::size_t(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* from = frame.bgra.data() + (std::size_t(y + row) * frame.width + x) * 4;
    std::copy(from, from + std::size_t(width) * 4, crop.bgra.data() + std::size_t(row) * width * 4);
  }
  std::vector<FrameRect> found;
  for (const FrameRect& box : faceBoxes(crop)) {
    // Shares of the crop become shares of the frame: with the crop at 0.68 and 0.24 wide, 0.5
    // turns into 0.8.
    found.emplace_back(grown.minX() + box.minX() * grown.width(), grown.minY() + box.minY() * grown.height(),
                       box.width() * grown.width(), box.height() * grown.height());
  }
  return found;
}

std::vector<ReframeAnalysis::Shot> withCamFaces(const std::vector<ReframeAnalysis::Shot>& shots, const FrameRect& cam,
                                                const std::function<VideoFrame(double)>& fetch, double start,
                                                const std::stop_token& stopToken) {
  auto centredIn = [&](const FrameRect& face) { return cam.contains(FramePoint{face.midX(), face.midY()}); };
  std::vector<ReframeAnalysis::Shot> out = shots;
  for (ReframeAnalysis::Shot& shot : out) {
    for (Sample& sample : shot.samples) {
      if (stopToken.stop_requested()) throw CancelledError();
      // A sample that already has a face centred in the overlay costs no fetch and gets no second
      // box for that face.
      if (std::any_of(sample.faces.begin(), sample.faces.end(), centredIn)) continue;
      try {
        // Sample times run on the clip's clock; adding start gives the time in the source.
        VideoFrame frame = fetch(sample.time + start);
        for (const FrameRect& face : faces(cam, frame)) {
          // The search covers a margin around the overlay, so faces centred in that margin are
          // left out.
          if (centredIn(face)) sample.faces.push_back(face);
        }
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception&) {
        // This sample keeps what it had.
      }
    }
  }
  return out;
}

// The estimate is the middle 40 % of the person's width and the top quarter of the height: (0.2,
// 0.4, 0.5, 0.4) gives (0.35, 0.4, 0.2, 0.1). A face that merely touches the person's box is
// enough to prevent it.
std::vector<FrameRect> camAnchors(const Sample& sample) {
  std::vector<FrameRect> anchors = sample.faces;
  for (const FrameRect& person : sample.people) {
    bool hasFace = std::any_of(sample.faces.begin(), sample.faces.end(),
                               [&](const FrameRect& face) { return person.intersects(face); });
    if (hasFace) continue;
    anchors.emplace_back(person.midX() - 0.2 * person.width(), person.minY(), 0.4 * person.width(),
                         0.25 * person.height());
  }
  return anchors;
}

}  // namespace dedava::ReframeAnalyzer
