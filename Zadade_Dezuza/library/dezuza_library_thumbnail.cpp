/*
 * Produces a session's poster JPEG and hands it out through a queue that works off one request at
 * a time. A queued job first reads and decodes the file already in the session folder, and takes a
 * video frame only when that gives no picture, either in process or through ffmpeg. Every libjpeg
 * call goes through one wrapper that turns a fault into a plain false. A request and its queued
 * job share one state object, whose stop source is fired by cancelling the request or by closing
 * the queue.
 */
#include "library/dezuza_library_thumbnail.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "foundation/uuid.h"
#include "media/media_inspection.h"
#include "media/preview_copies.h"
#include "media/video_frames.h"
#include "runtime/package_folder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which names FILE
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// libjpeg reports a fault by calling error_exit, which must not return: it
// jumps back to the setjmp of the call under way. Warnings (a file cut short,
// say) are not faults: such a picture still shows.
struct JpegErrors {
  // Must stay the first member: error_exit gets only a pointer to this manager and casts it to the
  // whole JpegErrors to reach `jump`.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};

  JpegErrors() {
    jpeg_std_error(&manager);
    manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); };
    // Silences libjpeg, whose default handler prints warnings to stderr.
    manager.output_message = [](j_common_ptr) {};
  }
};

// Runs libjpeg's steps on a compressor or decompressor and destroys it after
// them; false where libjpeg reported a fault. A fault jumps out of the steps
// past their frames, so they create nothing that needs its destructor, and
// what they keep lives outside them.
template <class Codec, class Steps>
bool ranWhole(Codec& codec, void (*destroy)(Codec*), Steps&& steps) {
  JpegErrors errors;
  // Set before the steps run, because creating the codec can already fault and would then go
  // through this pointer.
  codec.err = &errors.manager;
  // Returns 0 when first called and 1 when error_exit jumps back, so the branch runs only after a
  // fault. The jump target is valid only while this call is active, which is why the steps run
  // inside it.
  if (setjmp(errors.jump) != 0) {
    destroy(&codec);  // also where creating it failed: a zeroed struct is left alone
    return false;
  }
  steps();
  destroy(&codec);
  return true;
}

// The picture's size when the bytes decode whole as a JPEG; none otherwise.
std::optional<DezuzaLibraryThumbnailImage> decoded(std::string bytes) {
  if (bytes.empty()) return std::nullopt;
  // make_unique zeroes the struct, so destroying it is harmless even when creation faulted before
  // libjpeg had set up its memory.
  auto info = std::make_unique<jpeg_decompress_struct>();
  int width = 0, height = 0;
  const bool whole = ranWhole(*info, jpeg_destroy_decompress, [&] {
    jpeg_create_decompress(info.get());
    // libjpeg reads straight from `bytes` without copying, so the string may be moved away only
    // after the decompressor is destroyed.
    jpeg_mem_src(info.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info.get(), TRUE);
    jpeg_start_decompress(info.get());
    // From libjpeg's own pool, freed with the decompressor.
    JSAMPARRAY row =
        (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info.get()), JPOOL_IMAGE,
                                   info->output_width * static_cast<JDIMENSION>(info->output_components), 1);
    while (info->output_scanline < info->output_height) jpeg_read_scanlines(info.get(), row, 1);
    // Faults unless all rows were read, hence the loop that decodes every row and throws the
    // pixels away. The size is stored after it, so a fault in any step leaves both numbers 0.
    jpeg_finish_decompress(info.get());
    width = static_cast<int>(info->output_width);
    height = static_cast<int>(info->output_height);
  });
  if (!whole || width <= 0 || height <= 0) return std::nullopt;
  return DezuzaLibraryThumbnailImage{std::move(bytes), width, height};
}

// Encodes a frame held as rows of 4-byte BGRA pixels; none for an empty frame or when libjpeg
// faults.
std::optional<std::string> jpegOf(const VideoFrame& frame) {
  if (frame.isEmpty()) return std::nullopt;
  auto info = std::make_unique<jpeg_compress_struct>();
  unsigned char* written = nullptr;  // libjpeg grows it as it writes; freed here
  unsigned long size = 0;
  const bool whole = ranWhole(*info, jpeg_destroy_compress, [&] {
    jpeg_create_compress(info.get());
    jpeg_mem_dest(info.get(), &written, &size);
    info->image_width = static_cast<JDIMENSION>(frame.width);
    info->image_height = static_cast<JDIMENSION>(frame.height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRA;
    // Needs in_color_space set beforehand, since it derives the JPEG's own colour space from it.
    // It also resets the quality, so jpeg_set_quality has to follow.
    jpeg_set_defaults(info.get());
    jpeg_set_quality(info.get(), DezuzaLibraryThumbnail::jpegQuality, TRUE);
    jpeg_start_compress(info.get(), TRUE);
    // Bytes from one row to the next, with no padding: a frame 480 wide has a stride of 1920, so
    // row 2 starts at byte 3840. libjpeg advances next_scanline itself with each row written.
    const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
    while (info->next_scanline < info->image_height) {
      JSAMPROW line = const_cast<JSAMPLE*>(frame.bgra.data() + info->next_scanline * stride);
      jpeg_write_scanlines(info.get(), &line, 1);
    }
    jpeg_finish_compress(info.get());
  });
  std::optional<std::string> result;
  // Bytes written before a fault are dropped, so a half-encoded picture never reaches the caller.
  if (whole && written && size > 0) result.emplace(reinterpret_cast<const char*>(written), size);
  std::free(written);
  return result;
}

fs::path thumbnailFile(const fs::path& containerURL) { return containerURL / DezuzaLibraryThumbnail::filename; }

std::optional<DezuzaLibraryThumbnailImage> generateInProcess(const fs::path& recording, double time,
                                                             const fs::path& containerURL,
                                                             const std::stop_token& stopToken) {
  try {
    VideoFrame frame = VideoFrameReader(recording, stopToken).frameAt(time, DezuzaLibraryThumbnail::maxEdge);
    // Checked again after the decode, which may have taken a while: a request cancelled meanwhile
    // must leave no file behind.
    if (stopToken.stop_requested() || frame.isEmpty()) return std::nullopt;
    auto jpeg = jpegOf(frame);
    if (!jpeg) return std::nullopt;
    // Throws when the file cannot be written, so a picture is returned only once its file is in
    // place.
    writeInsidePackage(thumbnailFile(containerURL), *jpeg, containerURL);
    return DezuzaLibraryThumbnailImage{std::move(*jpeg), frame.width, frame.height};
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable, cancelled or not written: the next request tries again
  }
}

std::optional<DezuzaLibraryThumbnailImage> generateWithFFmpeg(const fs::path& recording, double time,
                                                              const fs::path& containerURL,
                                                              const std::stop_token& stopToken) {
  // Lies in the same folder as the final file, so the move into place stays within one file
  // system. The random part keeps two runs for the same session from writing to the same file.
  const fs::path partial =
      containerURL / ("." + std::string(DezuzaLibraryThumbnail::filename) + "." + Uuid::random().text() + ".partial");
  std::optional<DezuzaLibraryThumbnailImage> result;
  try {
    FFmpegTool::posterFrame(recording, time, DezuzaLibraryThumbnail::maxEdge, partial, stopToken);
    // ffmpeg's output must decode before it takes the poster's name; otherwise an existing poster
    // stays as it was.
    if (auto picture = decoded(DurableFile::read(partial, {.limit = DezuzaLibraryThumbnail::largestFileBytes}))) {
      createDirectoryInsidePackage(containerURL, containerURL)
          .moveInto(partial.filename(), std::string(DezuzaLibraryThumbnail::filename));
      result = std::move(picture);
    }
  } catch (const CancelledError&) {
  } catch (const std::exception& error) {
    // A failure after a stop request is most likely its consequence, so it is not logged.
    if (!stopToken.stop_requested()) {
      CoreLog::error("Library thumbnail: ffmpeg could not decode a frame from " + recording.filename().string() + ": " +
                     error.what());
    }
  }
  // Reached on success and after the failures caught above, so a rejected or half-written partial
  // does not stay in the session folder.
  HeldFolder::removeFilePath(partial);
  return result;
}

}  // namespace

std::optional<std::string> DezuzaLibraryThumbnail::readFile(const fs::path& file) {
  return DurableFile::readIfReadable(file, {.limit = largestFileBytes}, "Library thumbnail: the poster",
                                     "it is made again");
}

std::optional<DezuzaLibraryThumbnailImage> DezuzaLibraryThumbnail::read(const fs::path& containerURL) {
  auto bytes = readFile(thumbnailFile(containerURL));
  return bytes ? decoded(std::move(*bytes)) : std::nullopt;
}

std::optional<DezuzaLibraryThumbnailImage> DezuzaLibraryThumbnail::generate(
    const DezuzaLibraryEntry::ThumbnailSource& source, const fs::path& containerURL, const std::stop_token& stopToken) {
  if (!source.mediaURL) return std::nullopt;
  // A negative time is taken as the start: -0.2 becomes 0.0.
  const double time = std::max(source.time, 0.0);
  if (FFmpegTool::needsFFmpeg(*source.mediaURL)) {
    return generateWithFFmpeg(*source.mediaURL, time, containerURL, stopToken);
  }
  return generateInProcess(*source.mediaURL, time, containerURL, stopToken);
}

// ---- the queue ---------------------------------------------------------------

struct DezuzaLibraryThumbnailQueue::Request::State {
  // A named type, so that State can hold the stop_callback as a member. The raw pointer stays
  // valid because a State lives in a shared_ptr and is not moved.
  struct StopRequest {
    std::stop_source* stop;
    void operator()() const { stop->request_stop(); }
  };

  std::mutex lock;
  std::condition_variable finished;
  std::stop_source stop;
  std::optional<std::stop_callback<StopRequest>> queueGoes;  // after `stop`: goes first
  // Kept apart from `result`, because none is also a valid outcome and could not tell wait() that
  // the job has ended.
  bool isFinished = false;
  std::optional<DezuzaLibraryThumbnailImage> result;
  Done done;

  // Runs once, at the end of the job, also for a cancelled one, or wait() would block forever.
  // `done` is called under the lock that cancel() takes, so cancel() either prevents the call or
  // waits until it has returned. Clearing `done` frees what it captured.
  void finish(std::optional<DezuzaLibraryThumbnailImage> picture) {
    std::lock_guard guard(lock);
    result = std::move(picture);
    isFinished = true;
    if (done && !stop.stop_requested()) done(result);
    done = nullptr;
    finished.notify_all();
  }
};

// The request held so far is cancelled before the other is taken over, just as if it had been
// destroyed.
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

// Leaves the result in place, so it can be called again. A moved-from request gives none at once.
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
    // Stop source and thread are swapped out together. A stop source cannot be reset once fired,
    // so later requests need a fresh one or they would be stopped from the start.
    std::lock_guard guard(lock_);
    stopping_.request_stop();
    stopping_ = std::stop_source();
    serial = std::move(serial_);
  }
  // Done outside lock_, so generate() is not held up while the old thread runs out.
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
  // Held until the job is submitted, so that close() sees a request either wholly, with its stop
  // callback and its job, or not at all.
  std::lock_guard guard(lock_);
  state->queueGoes.emplace(stopping_.get_token(), Request::State::StopRequest{&state->stop});
  if (!serial_) serial_ = std::make_unique<SerialQueue>();
  serial_->submit([state, source = std::move(source), containerURL = std::move(containerURL)] {
    const std::stop_token stopToken = state->stop.get_token();
    std::optional<DezuzaLibraryThumbnailImage> picture;
    try {
      if (!stopToken.stop_requested()) {
        // Read when the job runs, not when it is queued: of two requests for the same folder, the
        // second finds the poster the first has just made.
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
