#include "library/dezuza_library_thumbnail.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/uuid.h"
#include "media/media_inspection.h"
#include "media/preview_copies.h"
#include "media/video_frames.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

std::optional<DezuzaLibraryThumbnailImage> decoded(std::string bytes) {
  if (bytes.empty()) return std::nullopt;
  try {
    const cv::Mat data(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    const cv::Mat picture = cv::imdecode(data, cv::IMREAD_UNCHANGED);
    if (picture.empty()) return std::nullopt;
    return DezuzaLibraryThumbnailImage{std::move(bytes), picture.cols, picture.rows};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> jpegOf(const VideoFrame& frame) {
  cv::Mat bgra(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  std::vector<std::uint8_t> bytes;
  if (!cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, DezuzaLibraryThumbnail::jpegQuality}) ||
      bytes.empty()) {
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

fs::path thumbnailFile(const fs::path& containerURL) { return containerURL / DezuzaLibraryThumbnail::filename; }

std::optional<DezuzaLibraryThumbnailImage> generateInProcess(const fs::path& recording, double time,
                                                             const fs::path& containerURL,
                                                             const std::stop_token& stopToken) {
  try {
    VideoFrame frame = VideoFrameReader(recording, stopToken).frameAt(time, DezuzaLibraryThumbnail::maxEdge);
    if (stopToken.stop_requested() || frame.isEmpty()) return std::nullopt;
    auto jpeg = jpegOf(frame);
    if (!jpeg) return std::nullopt;
    DurableFile::write(*jpeg, thumbnailFile(containerURL));
    return DezuzaLibraryThumbnailImage{std::move(*jpeg), frame.width, frame.height};
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable, cancelled or not written: the next request tries again
  }
}

std::optional<DezuzaLibraryThumbnailImage> generateWithFFmpeg(const fs::path& recording, double time,
                                                              const fs::path& containerURL,
                                                              const std::stop_token& stopToken) {
  const fs::path partial =
      containerURL / ("." + std::string(DezuzaLibraryThumbnail::filename) + "." + Uuid::random().text() + ".partial");
  std::optional<DezuzaLibraryThumbnailImage> result;
  try {
    FFmpegTool::posterFrame(recording, time, DezuzaLibraryThumbnail::maxEdge, partial, stopToken);
    if (auto picture = decoded(DurableFile::read(partial))) {
      DurableFile::moveInto(partial, thumbnailFile(containerURL));
      result = std::move(picture);
    }
  } catch (const CancelledError&) {
  } catch (const std::exception& error) {
    if (!stopToken.stop_requested()) {
      CoreLog::error("Library thumbnail: ffmpeg could not decode a frame from " + recording.filename().string() + ": " +
                     error.what());
    }
  }
  std::error_code ignored;
  fs::remove(partial, ignored);
  return result;
}

}  // namespace

std::optional<DezuzaLibraryThumbnailImage> DezuzaLibraryThumbnail::read(const fs::path& containerURL) {
  auto bytes = DurableFile::readIfReadable(thumbnailFile(containerURL));
  return bytes ? decoded(std::move(*bytes)) : std::nullopt;
}

std::optional<DezuzaLibraryThumbnailImage> DezuzaLibraryThumbnail::generate(
    const DezuzaLibraryEntry::ThumbnailSource& source, const fs::path& containerURL, const std::stop_token& stopToken) {
  if (!source.mediaURL) return std::nullopt;
  const double time = std::max(source.time, 0.0);
  if (FFmpegTool::needsFFmpeg(*source.mediaURL)) {
    return generateWithFFmpeg(*source.mediaURL, time, containerURL, stopToken);
  }
  return generateInProcess(*source.mediaURL, time, containerURL, stopToken);
}

// ---- the queue ---------------------------------------------------------------

struct DezuzaLibraryThumbnailQueue::Request::State {
  struct StopRequest {
    std::stop_source* stop;
    void operator()() const { stop->request_stop(); }
  };

  std::mutex lock;
  std::condition_variable finished;
  std::stop_source stop;
  std::optional<std::stop_callback<StopRequest>> queueGoes;  // after `stop`: goes first
  bool isFinished = false;
  std::optional<DezuzaLibraryThumbnailImage> result;
  Done done;

  void finish(std::optional<DezuzaLibraryThumbnailImage> picture) {
    std::lock_guard guard(lock);
    result = std::move(picture);
    isFinished = true;
    if (done && !stop.stop_requested()) done(result);
    done = nullptr;
    finished.notify_all();
  }
};

DezuzaLibraryThumbnailQueue::Request& DezuzaLibraryThumbnailQueue::Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

DezuzaLibraryThumbnailQueue::Request::~Request() { cancel(); }

void DezuzaLibraryThumbnailQueue::Request::cancel() {
  if (!state_) return;
  std::lock_guard guard(state_->lock);
  state_->stop.request_stop();
  state_->done = nullptr;
}

std::optional<DezuzaLibraryThumbnailImage> DezuzaLibraryThumbnailQueue::Request::wait() {
  if (!state_) return std::nullopt;
  std::unique_lock guard(state_->lock);
  state_->finished.wait(guard, [&] { return state_->isFinished; });
  return state_->result;
}

DezuzaLibraryThumbnailQueue::DezuzaLibraryThumbnailQueue() = default;

DezuzaLibraryThumbnailQueue::~DezuzaLibraryThumbnailQueue() { close(); }

void DezuzaLibraryThumbnailQueue::close() {
  std::unique_ptr<SerialQueue> serial;
  {
    std::lock_guard guard(lock_);
    stopping_.request_stop();
    stopping_ = std::stop_source();
    serial = std::move(serial_);
  }
  serial.reset();  // joins the thread once the stopped requests have run out
}

DezuzaLibraryThumbnailQueue& DezuzaLibraryThumbnailQueue::shared() {
  static DezuzaLibraryThumbnailQueue queue;
  return queue;
}

DezuzaLibraryThumbnailQueue::Request DezuzaLibraryThumbnailQueue::generate(DezuzaLibraryEntry::ThumbnailSource source,
                                                                           fs::path containerURL, Done done) {
  auto state = std::make_shared<Request::State>();
  state->done = std::move(done);
  std::lock_guard guard(lock_);
  state->queueGoes.emplace(stopping_.get_token(), Request::State::StopRequest{&state->stop});
  if (!serial_) serial_ = std::make_unique<SerialQueue>();
  serial_->submit([state, source = std::move(source), containerURL = std::move(containerURL)] {
    const std::stop_token stopToken = state->stop.get_token();
    std::optional<DezuzaLibraryThumbnailImage> picture;
    try {
      if (!stopToken.stop_requested()) {
        picture = DezuzaLibraryThumbnail::read(containerURL);
        if (!picture) picture = DezuzaLibraryThumbnail::generate(source, containerURL, stopToken);
      }
    } catch (const std::exception& error) {
      CoreLog::error(std::string("Library thumbnail: ") + error.what());
    }
    state->finish(stopToken.stop_requested() ? std::nullopt : std::move(picture));
  });
  return Request(std::move(state));
}

}  // namespace dedava::dezuza
